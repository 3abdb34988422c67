#pragma once
// Nil-safe equality and key-path access that log a bad key instead of raising.
#include <string_view>

#include "platform/runtime/Value.h"

namespace kx {

// Two absent values are equal; otherwise the platform's value equality.
bool KXEqual(const Value& a, const Value& b);

// Absent, with a level-1 log line naming `context`, when the path cannot be read or leads to
// the null placeholder.
Value KXValueForKeyPath(const Value& object, std::string_view keyPath, std::string_view context = {});

// Logs (level 1) instead of raising when the path cannot be set.
void KXSetValueForKeyPath(const Value& object, std::string_view keyPath, const Value& value,
                          std::string_view context = {});

}  // namespace kx
