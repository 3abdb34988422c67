#pragma once
// What a screen class does with the text of its configuration keys: which keys it resolves macros
// in, and what it reads each text as (a page, a URL, a script or plain text). A screen takes the
// keys of its definition as they are written; only the keys it reads through the macro engine
// (every key named "...Template", and a few more of some classes) resolve "$SETTINGS(...)" and
// the like. A value resolved into a key elsewhere (the context an action gives the screen it
// opens) goes in as the screen reads the key: escaped for its place in a page or a URL.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/macros/KXTextKind.h"
#include "platform/runtime/Class.h"

namespace kx {

// One key a class names in the table: what the class reads its text as, and whether it resolves
// macros in it. A key with a flag is read as a URL while the flag is YES (its default when the
// flag is set nowhere), else as its kind (a web screen's contentTemplate is a page when
// contentIsUrl is NO).
struct KXScreenKey {
    std::string_view key;
    KXTextKind kind = KXTextKind::Text;
    bool macros = false;
    std::string_view urlFlag = {};
    bool urlFlagDefault = false;
    // The screen reads the text, once its macros resolve, as a number (a timer's seconds).
    bool number = false;
};

// Whether the screen class (or one of its superclasses) resolves macros in the key's text.
bool KXScreenKeyResolvesMacros(const Class& screenClass, std::string_view key);
// Whether the screen class (or one of its superclasses) reads the key's text as a number.
bool KXScreenKeyReadsAsNumber(const Class& screenClass, std::string_view key);
// The keys the class itself (not its superclasses) names in the table.
const std::vector<KXScreenKey>& KXScreenKeysOf(std::string_view className);

// A flag's value where the screen's definition or context sets it; nothing where neither does.
using KXScreenFlagOf = std::function<std::optional<bool>(std::string_view flag)>;
// What the screen class reads the key's text as: the table's kind (for a key with a flag, a URL
// while the flag is YES), plain text for any other key the class has, nothing for a key it lacks.
std::optional<KXTextKind> KXScreenKeyKind(const Class& screenClass, std::string_view key,
                                          const KXScreenFlagOf& flagOf = {});

}  // namespace kx
