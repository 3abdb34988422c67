#pragma once
// Parsing conveniences on strings: a fresh parser per call, so any thread may use them. A
// failure answers absent and writes the error trace to the console.
#include <string_view>

#include "platform/runtime/MadeBound.h"
#include "platform/runtime/Value.h"

namespace kx::NSStringJSON {

// An object or array. With a bound, what the parse makes is counted against it and a document
// that passes it answers absent without the trace: the caller names the bound it passed.
Value JSONValue(std::string_view text, plat::MadeBound* bound = nullptr);
// Any JSON value.
Value JSONFragmentValue(std::string_view text);

}  // namespace kx::NSStringJSON
