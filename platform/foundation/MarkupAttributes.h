#pragma once
// The most attributes any element of an XML or HTML document has, read from the bytes before the
// system's XML reader sees them: that reader checks each attribute of an element against every
// other for duplicates, so one element of 100,000 attributes costs it a minute of processor.
// The bytes are read in the units the reader will read them in: UTF-8 and other sets that keep
// ASCII as it is, or UTF-16 and UTF-32 of either byte order (by their mark, or by the zero bytes
// around a first "<").
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

namespace plat {

// Which reader will read the bytes: the two take tags, raw text and stray quotes differently,
// and a look that reads them as the other would pass over elements the reader then makes.
enum class Markup { XML, HTML };

// Whether an element's start tag in `bytes` has more than `most` attributes, read as the
// reader of `markup` reads them. Comments, processing instructions and end tags are passed
// over (and in XML, CDATA sections); a quoted value may hold any character, ">" included (in
// XML, up to a "<", where the reader ends it).
bool hasElementWithMoreAttributesThan(std::string_view bytes, std::size_t most, Markup markup);

// The attributes a document's own declarations give each element, counted as the reader
// declares them: the reader adds each declared default to every start tag of the element and
// checks it against all the others there, so a hundred thousand declared defaults cost what a
// hundred thousand written attributes do, without one of them in the tag.
class DeclaredAttributes {
public:
    // Counts one more attribute declared for `element`; false once it has more than `most`.
    bool declare(std::string_view element, std::size_t most);

private:
    std::unordered_map<std::string, std::size_t> counts_;
};

// The most attributes an element of a document from elsewhere may have: far more than any
// feed's, map layer's or service's reply, and few enough that the reader's check of each
// against the others stays a small part of a parse.
inline constexpr std::size_t kMostAttributesPerElement = 1024;

}  // namespace plat
