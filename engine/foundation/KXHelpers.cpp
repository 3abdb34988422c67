#include "engine/foundation/KXHelpers.h"

#include <algorithm>

#include "platform/foundation/Bundle.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Value.h"

namespace kx {

std::string textOf(const Value& v) { return v.isString() ? v.str() : std::string(); }

std::string localized(std::string_view key) { return plat::Bundle::mainBundle()->localizedString(key); }

bool holdsAnyKey(const Dictionary& dictionary, std::initializer_list<const char*> keys) {
    return std::any_of(keys.begin(), keys.end(), [&](const char* key) { return dictionary.contains(key); });
}

}  // namespace kx
