#pragma once
// Writing conveniences on any value: a fresh writer per call, so any thread may use them. A
// failure answers nothing and writes the error trace to the console.
#include <optional>
#include <string>

#include "platform/runtime/Value.h"

namespace kx::NSObjectJSON {

// A dictionary or an array as JSON text.
std::optional<std::string> JSONRepresentation(const Value& value);
// Any value as JSON text.
std::optional<std::string> JSONFragment(const Value& value);

}  // namespace kx::NSObjectJSON
