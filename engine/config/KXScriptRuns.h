#pragma once
// How many configuration scripts ran to their end: a host that lives configurations through
// (the fuzzer's replay of its inputs) counts with it which lives ran a script, whatever console
// level the configuration set.
#include <cstdint>

namespace kx {

// Scripts whose main() returned a value, in every configuration since the process started.
std::uint64_t KXScriptsRunToTheirEnd();

// Forgets what the process learnt of stored scripts (those past their time or memory limit,
// texts that do not compile), so that a host living one configuration after another in one
// process starts each life as a new process would.
void KXForgetScriptVerdicts();

}  // namespace kx
