#pragma once
// The language of a configured text that macros are resolved into, which decides how a value
// goes in: plain text takes it as it is; a URL, a script and a page each place it by where it
// lands in them (KXMacroUrl.h, KXMacroScript.h, KXMacroHtml.h), so that it stays data there.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace kx {

enum class KXTextKind : std::uint8_t { Text, Url, Script, Html };

struct KXMemberPlace;
// Where a dictionary's members go, key by key; nothing where nothing is known of the key.
using KXMemberKind = std::function<std::optional<KXMemberPlace>(std::string_view key)>;

// Where a dictionary's member goes, as far as something knows it (the key table of the screen a
// context goes to): the kind of text the place reads, and whether the place resolves macros in
// the text again, where a value that holds a macro would be read as one. A member that is itself
// a dictionary whose members go to known places (a screen's overrides, which hold keys of that
// screen) has them in `members`, at any depth.
struct KXMemberPlace {
    std::optional<KXTextKind> kind;
    bool readAgain = false;
    KXMemberKind members = {};
};

}  // namespace kx
