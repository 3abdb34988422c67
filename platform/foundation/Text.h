#pragma once
// String operations on UTF-8 text with the platform's semantics: lengths, indexes and ranges
// count UTF-16 code units, as the platform's strings do, so a cut made here lands where the
// platform's would. Text that is not well-formed UTF-8 is read with U+FFFD for each bad byte.
// Each call walks the text from its start; to visit a string unit by unit, convert it once
// with toUTF16.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

inline constexpr std::size_t NotFound = static_cast<std::size_t>(-1);

// A span of UTF-16 code units; {NotFound, 0} when nothing was found.
struct Range {
    std::size_t location = NotFound;
    std::size_t length = 0;
    std::size_t end() const { return location + length; }
    bool found() const { return location != NotFound; }
    friend bool operator==(const Range&, const Range&) = default;
};

enum class ComparisonResult { Ascending = -1, Same = 0, Descending = 1 };

// --- UTF-16 view of UTF-8 text ---

std::size_t utf16Length(std::string_view s);
std::u16string toUTF16(std::string_view s);
// Unpaired surrogates (from a cut inside a pair) become U+FFFD.
std::string fromUTF16(std::u16string_view s);

// The unit at the index; throws kx::Exception NSRangeException past the end.
char16_t characterAtIndex(std::string_view s, std::size_t index);
// Throws NSRangeException when the range runs past the end. A range that splits a surrogate
// pair yields U+FFFD for the lone half, since UTF-8 cannot hold it.
std::string substringWithRange(std::string_view s, Range range);
std::string substringToIndex(std::string_view s, std::size_t index);
std::string substringFromIndex(std::string_view s, std::size_t index);

// The whole user-perceived character (grapheme cluster) holding the unit at the index: a
// base letter with its combining marks, a surrogate pair, an emoji sequence. Throws
// NSRangeException past the end.
Range rangeOfComposedCharacterSequenceAtIndex(std::string_view s, std::size_t index);
// The range widened at both ends to whole composed character sequences.
Range rangeOfComposedCharacterSequencesForRange(std::string_view s, Range range);

// --- UTF-8 ---

bool isValidUTF8(std::string_view bytes);
// Appends one code point in UTF-8.
void appendUTF8(std::string& out, char32_t codePoint);
// The bytes as text, or absent when they are not well-formed UTF-8 (overlong forms,
// surrogates and values above U+10FFFF included), as the platform's decoding refuses them.
std::optional<std::string> stringFromUTF8Bytes(std::string_view bytes);

// --- case ---

// Full Unicode case mappings, independent of the user's locale.
std::string lowercaseString(std::string_view s);
// Equal but for the case of ASCII letters (header names, element names).
bool equalsIgnoringASCIICase(std::string_view a, std::string_view b);
std::string uppercaseString(std::string_view s);
// The first character of every word upper-cased (title case) and the rest lower-cased; words
// are delimited by white space and line breaks.
std::string capitalizedString(std::string_view s);
// Compares case-folded UTF-16 units.
ComparisonResult caseInsensitiveCompare(std::string_view a, std::string_view b);

// --- searching, trimming, splitting ---

// The first occurrence, in UTF-16 units; an empty target is never found.
Range rangeOfString(std::string_view s, std::string_view target, bool caseInsensitive = false);
// Every occurrence of target replaced, scanning on from the end of each; an empty target
// changes nothing.
std::string replaceOccurrences(std::string_view s, std::string_view target, std::string_view replacement);
// The pieces between separators; "" for empty pieces, the whole string when the separator
// does not occur (or is empty).
std::vector<std::string> componentsSeparatedByString(std::string_view s, std::string_view separator);

// White space: tab and the space separators (Unicode Zs).
bool isWhitespace(char32_t c);
// Line breaks: U+000A-U+000D, U+0085, U+2028, U+2029.
bool isNewline(char32_t c);
std::string trimWhitespace(std::string_view s);
std::string trimWhitespaceAndNewlines(std::string_view s);

}  // namespace plat
