#pragma once
// Key-value coding on any value: objects and containers answer by key; other values (strings,
// numbers, the null placeholder) have no keys and throw NSUndefinedKeyException.
#include <string_view>

#include "platform/runtime/Value.h"

namespace kx {

Value valueForKey(const Value& target, std::string_view key);
// "a.b.c": each key applied to the previous result; an absent step ends with absent.
Value valueForKeyPath(const Value& target, std::string_view keyPath);
void setValueForKey(const Value& target, const Value& value, std::string_view key);
// Sets the last key on what the path before it yields; nothing happens when that is absent.
void setValueForKeyPath(const Value& target, const Value& value, std::string_view keyPath);

}  // namespace kx
