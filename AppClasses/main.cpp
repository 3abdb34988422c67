// The application's entry point on this machine: the runner. It plays the system's part,
// starting the application of the bundle named on the command line (see Runner.h).
#include <cstdio>
#include <string>
#include <vector>

#include "AppClasses/Runner.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    for (const auto& arg : args) {
        if (arg == "--help" || arg == "-h") {
            std::printf("%s\n%s", kx::Runner::kUsage, kx::Runner::helpText());
            return 0;
        }
    }
    std::string error;
    std::optional<kx::RunnerOptions> options = kx::Runner::parseArguments(args, &error);
    if (!options) {
        std::fprintf(stderr, "kxrun: %s\n%s\n", error.c_str(), kx::Runner::kUsage);
        return kx::Runner::kExitUsage;
    }
    return kx::Runner(std::move(*options)).run();
}
