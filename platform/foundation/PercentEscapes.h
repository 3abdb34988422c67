#pragma once
// Percent escaping of text as UTF-8, with the platform's notion of which characters a URL may
// hold: letters, digits, the unreserved marks "-_.!~*'()" and the reserved ";/?:@&=+$,".
// Everything else (blanks, controls, "%", "#", "\"", "<", ">", brackets, braces, "|", "\\",
// "^", "`" and every non-ASCII character) is never legal and is always escaped.
#include <optional>
#include <string>
#include <string_view>

namespace plat {

// True for the characters a URL may hold unescaped.
bool isLegalURLCharacter(char c);

// Escapes every byte of the UTF-8 text that is never legal in a URL, and every legal ASCII
// character listed in `alsoEscape` ("%XX", upper-case hex).
std::string addPercentEscapes(std::string_view text, std::string_view alsoEscape = {});

// Replaces every "%XX" escape by its byte. Absent when an escape is malformed ("%" not
// followed by two hex digits) or the bytes are not well-formed UTF-8.
std::optional<std::string> replacePercentEscapes(std::string_view text);

}  // namespace plat
