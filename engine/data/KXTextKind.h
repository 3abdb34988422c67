#pragma once
// The language of a configured text that macros are resolved into, which decides how a value
// goes in: plain text takes it as it is; a URL, a script and a page each place it by where it
// lands in them (KXMacroUrl.h, KXMacroScript.h, KXMacroHtml.h), so that it stays data there.
#include <cstdint>

namespace kx {

enum class KXTextKind : std::uint8_t { Text, Url, Script, Html };

}  // namespace kx
