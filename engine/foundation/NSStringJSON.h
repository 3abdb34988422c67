#pragma once
// Parsing conveniences on strings: a fresh parser per call, so any thread may use them. A
// failure answers absent and writes the error trace to the console.
#include <string_view>

#include "platform/runtime/Value.h"

namespace kx::NSStringJSON {

// An object or array.
Value JSONValue(std::string_view text);
// Any JSON value.
Value JSONFragmentValue(std::string_view text);

}  // namespace kx::NSStringJSON
