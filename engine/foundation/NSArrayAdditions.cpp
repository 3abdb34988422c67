#include "engine/foundation/NSArrayAdditions.h"

#include "platform/runtime/Array.h"

namespace kx::NSArrayAdditions {

const Value& stringWithEnum(const Array& names, std::size_t index) { return names.objectAtIndex(index); }

std::size_t enumFromString(const Array& names, const Value& value, std::size_t defaultValue) {
    if (value.isAbsent()) return defaultValue;
    for (std::size_t i = 0; i < names.count(); ++i)
        if (names[i] == value) return i;
    return defaultValue;
}

}  // namespace kx::NSArrayAdditions
