#pragma once
// Arrays that list an enumeration's names in value order: name by value and value by name.
#include <cstddef>

#include "platform/runtime/Value.h"

namespace kx {
class Array;
}

namespace kx::NSArrayAdditions {

// The name at that index; throws NSRangeException when the index is not below the count.
const Value& stringWithEnum(const Array& names, std::size_t index);
// The index of the first element equal to the value; the default when none is (an absent
// value included).
std::size_t enumFromString(const Array& names, const Value& value, std::size_t defaultValue);
inline std::size_t enumFromString(const Array& names, const Value& value) {
    return enumFromString(names, value, 0);
}

}  // namespace kx::NSArrayAdditions
