// The runner's event scripts: parsed or refused with the line and reason, never a fault; what
// parses names only the commands there are, with waits in range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "AppClasses/EventScript.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string error;
    const auto commands = kx::EventScript::parse(std::string_view(reinterpret_cast<const char*>(data), size), &error);
    if (!commands) {
        if (error.rfind("line ", 0) != 0) std::abort();  // a refusal names its line
        return 0;
    }
    for (const auto& c : *commands) {
        if (c.line < 1) std::abort();
        if (!(c.seconds >= 0 && c.seconds <= kx::EventScript::kLongestWait)) std::abort();
        if (!kx::EventScript::commandName(c.kind)) std::abort();
    }
    return 0;
}
