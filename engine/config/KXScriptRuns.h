#pragma once
// How many configuration scripts ran to their end: a host that lives configurations through
// (the fuzzer's replay of its inputs) counts with it which lives ran a script, whatever console
// level the configuration set.
#include <cstdint>

namespace kx {

// Scripts whose main() returned a value, in every configuration since the process started.
std::uint64_t KXScriptsRunToTheirEnd();

}  // namespace kx
