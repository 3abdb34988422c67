#pragma once
// The engine's string additions: emptiness and log-friendly descriptions, the file-name form
// of a URL that names cached files, display forms of identifiers, markup stripping, numeric
// character references, URL encodings and the rotation used for obfuscated values.
// Stateless; callable from any thread. Lengths and positions count UTF-16 units.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/runtime/Value.h"

namespace kx {

class Array;

namespace NSStringAdditions {

// Absent or the empty string. Anything else, white space and the null object included, is
// not empty.
bool isEmpty(const Value& string);
// "[nil]" for absent, "[null]" for the null object, "[empty]" for "", else the string (other
// values by their description).
std::string descriptiveString(const Value& string);
// The elements' texts joined without separator ("" for none); non-strings by description.
std::string stringByJoiningStringArray(const Array& strings);

// Case-sensitive; an empty argument never occurs.
bool hasSubstring(std::string_view receiver, std::string_view substring);
// Non-overlapping occurrences; 0 for an empty argument.
std::size_t countOfSubstring(std::string_view receiver, std::string_view substring);
// Without leading and trailing white space and line breaks.
std::string trimWhitespace(std::string_view receiver);

// The name under which a URL's resource is cached: scheme and "www." prefixes dropped, dots
// made "-" except the one before a short extension, at most the last 254 bytes (whole
// characters; the file system counts bytes), and "/" and ":" made "-".
std::string safeFileName(std::string_view receiver);
// Whether the file the absolute path names lies inside the folder once every link on the way
// is followed (for both of them): a link inside the folder that points elsewhere is not inside.
// A path with a NUL byte, a relative path or an empty folder never is. Touches the file system.
bool resolvedPathLiesInside(std::string_view path, std::string_view folder);
// "firstName_value" -> "First name value".
std::string prettify(std::string_view receiver);
// "firstName_value" -> "First Name Value".
std::string prettifyTitleCase(std::string_view receiver);

// Markup tags removed, except those whose name is listed ("b", "/b" is named "b" too; a
// self-closing "<br/>" is named "br/").
std::string stringByStrippingTagsWhilePreserving(std::string_view receiver, std::span<const std::string> preserved);
// Every span from delimiter1 through the next delimiter2 replaced by the new text, with the
// delimiters dropped or kept around it. A span without a closing delimiter stays.
std::string stringByReplacingCharactersBetweenDelimiter1AndDelimiter2WithStringRemoveDelimiters(
    std::string_view receiver, std::string_view delimiter1, std::string_view delimiter2,
    std::string_view replacement, bool removeDelimiters);
// Decimal character references ("&#65;") replaced by their character, whole even above
// U+FFFF, in one pass (a character produced is never read again); a reference whose text is
// not wholly a number, or that names no character, stays as written.
std::string stringByConvertingEntities(std::string_view receiver);

// Percent-escaped as UTF-8, reserved characters and "%#[]" included.
std::string stringByURLEncoding(std::string_view receiver);
// Every escape replaced as UTF-8; absent for a malformed escape or bytes that are not UTF-8.
std::optional<std::string> stringByURLDecoding(std::string_view receiver);
// stringByURLEncoding unless the text already holds escapes, all of them well formed (then
// unchanged, even when the bytes they spell are not UTF-8).
std::string stringByURLEncodingIfNeeded(std::string_view receiver);
// The same test, with the plain escaping that leaves reserved characters ("/", "?", "&",
// "=") alone.
std::string stringByProtectedURLEncodingIfNeeded(std::string_view receiver);

// One UTF-16 unit rotated: by 13 letters, by 5 digits, by 18 both, by anything else the
// printable ASCII range 33-126 by 47.
char16_t rotateCharBy(char16_t c, unsigned amount);
std::string rotateBy(std::string_view receiver, unsigned amount);
// UTF-16 units swapped in pairs (0 and 1, 2 and 3, ...); an odd last unit stays.
std::string scramble(std::string_view receiver);

// Text made safe inside HTML, in content and in quoted attributes: "&", "<", ">", '"' and "'"
// become entities.
std::string stringByEscapingHTML(std::string_view receiver);

}  // namespace NSStringAdditions

namespace URL {

// Percent-escaped as UTF-8, also escaping ";?:@&=+$,".
std::string stringByEscapingHTTPReserved(std::string_view receiver);

}  // namespace URL

}  // namespace kx
