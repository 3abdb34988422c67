#pragma once
// Class names and a forgiving key lookup for any value.
#include <string>
#include <string_view>

#include "platform/runtime/Value.h"

namespace kx::NSObjectAdditions {

// The name of the value's class ("NSString", "KXOrderedDictionary"); "" for absent, as a
// message to nil answers nothing.
std::string className(const Value& object);

// The key's value; when that is absent, "description" gives the object's description and
// "className" its class name. Other keys throw as key-value coding does for an unknown key.
Value extendedValueForKey(const Value& object, std::string_view key);

}  // namespace kx::NSObjectAdditions
