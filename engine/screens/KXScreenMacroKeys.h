#pragma once
// Which configuration keys of a screen have their macros resolved. A screen takes the keys of
// its definition as they are written; only the keys it reads through the macro engine (every
// key named "...Template", and a few more of some classes) resolve "$SETTINGS(...)" and the like.
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/Class.h"

namespace kx {

// Whether the screen class (or one of its superclasses) resolves macros in the key's text.
bool KXScreenKeyResolvesMacros(const Class& screenClass, std::string_view key);
// The keys not named "...Template" that the class itself (not its superclasses) resolves.
const std::vector<std::string>& KXScreenMacroKeysOf(std::string_view className);

}  // namespace kx
