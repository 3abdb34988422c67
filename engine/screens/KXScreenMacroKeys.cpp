#include "engine/screens/KXScreenMacroKeys.h"

#include <map>

namespace kx {

namespace {

// Never destroyed: screens are configured on threads the application detached as well.
const std::map<std::string, std::vector<std::string>, std::less<>>& macroKeys() {
    static const auto& keys = *new std::map<std::string, std::vector<std::string>, std::less<>>{
        {"KXViewController", {"timerInterval", "triggerInterval"}},
        {"KXImageViewController", {"imageUrl"}},
        {"KXMapViewController", {"locationQuery"}},
    };
    return keys;
}

}  // namespace

const std::vector<std::string>& KXScreenMacroKeysOf(std::string_view className) {
    static const auto& none = *new std::vector<std::string>;
    auto found = macroKeys().find(className);
    return found == macroKeys().end() ? none : found->second;
}

bool KXScreenKeyResolvesMacros(const Class& screenClass, std::string_view key) {
    if (key.size() > 8 && key.ends_with("Template")) return true;
    for (const Class* cls = &screenClass; cls; cls = cls->superclass()) {
        for (const std::string& k : KXScreenMacroKeysOf(cls->name())) {
            if (k == key) return true;
        }
    }
    return false;
}

}  // namespace kx
