#pragma once
// The most attributes any element of an XML or HTML document has, read from the bytes before the
// system's XML reader sees them: that reader checks each attribute of an element against every
// other for duplicates, so one element of 100,000 attributes costs it a minute of processor.
// The bytes are read in the units the reader will read them in: UTF-8 and other sets that keep
// ASCII as it is, or UTF-16 and UTF-32 of either byte order (by their mark, or by the zero bytes
// around a first "<").
#include <cstddef>
#include <string_view>

namespace plat {

// Whether an element's start tag in `bytes` has more than `most` attributes. Comments, CDATA
// sections, processing instructions and end tags are passed over; a quoted value may hold
// any character, ">" included.
bool hasElementWithMoreAttributesThan(std::string_view bytes, std::size_t most);

// The most attributes an element of a document from elsewhere may have: far more than any
// feed's, map layer's or service's reply, and few enough that the reader's check of each
// against the others stays a small part of a parse.
inline constexpr std::size_t kMostAttributesPerElement = 1024;

}  // namespace plat
