// The application's entry point on this machine: the runner. It plays the system's part,
// starting the application of the bundle named on the command line (see Runner.h).
#include <cstdio>
#include <string>
#include <vector>

#include "AppClasses/Runner.h"
#include "platform/foundation/Thread.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    for (const auto& arg : args) {
        if (arg == "--help" || arg == "-h") {
            std::printf("%s\n%s", kx::Runner::kUsage, kx::Runner::helpText());
            return 0;
        }
    }
    std::string error;
    if (!args.empty() && args[0] == "--store-script") {
        if (args.size() != 4) {
            std::fprintf(stderr, "kxrun: --store-script takes a configuration file, a script id and a script file\n");
            return kx::Runner::kExitUsage;
        }
        if (!kx::Runner::storeScript(args[1], args[2], args[3], &error)) {
            std::fprintf(stderr, "kxrun: %s\n", error.c_str());
            return kx::Runner::kExitUsage;
        }
        std::printf("kxrun: stored %s in %s as script %s ($OSCR(%s) runs it)\n", args[3].c_str(), args[1].c_str(),
                    args[2].c_str(), args[2].c_str());
        return 0;
    }
    std::optional<kx::RunnerOptions> options = kx::Runner::parseArguments(args, &error);
    if (!options) {
        std::fprintf(stderr, "kxrun: %s\n%s\n", error.c_str(), kx::Runner::kUsage);
        return kx::Runner::kExitUsage;
    }
    // The threads the run started end before the process does.
    plat::Thread::exitProcess(kx::Runner(std::move(*options)).run());
}
