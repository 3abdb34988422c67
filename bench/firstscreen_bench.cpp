// The demo's first screen: kxrun starting the demo bundle in a fresh process and home, showing
// its first configuration screen and quitting, beside kxrun starting and exiting at once (the
// process, its libraries and static set-up alone). Both are fresh processes, alternating which
// goes first; "engine_ms" is the difference, the engine's own share.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "ChildProcess.h"

namespace {

void BM_FirstScreenOfTheDemo(benchmark::State& state) {
    const char* source = std::getenv("KX_SOURCE_DIR");
    const std::string root = source ? source : std::filesystem::current_path().string();
    const std::string bundle = root + "/examples/demo";
    const std::string kxrun = bench::ownFolder() + "/kxrun";
    if (!std::filesystem::exists(bundle + "/Info.plist")) {
        state.SkipWithError("examples/demo not found (run from the checkout or set KX_SOURCE_DIR)");
        return;
    }
    char pattern[] = "/tmp/kx-firstscreen-XXXXXX";
    if (!::mkdtemp(pattern)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string dir = pattern;
    const std::string script = dir + "/first-screen.txt";
    std::ofstream(script) << "wait-for-screen\nquit\n";
    const std::string home = dir + "/home";
    auto freshHome = [&] {
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    };
    for (auto _ : state) {
        bench::ChildPair p = bench::runChildPair(10, {kxrun, bundle, "--home", home, "--events", script},
                                                 {kxrun, "--help"}, freshHome);
        bench::report(state, p.paired, "bare_kxrun");
        state.counters["engine_ms"] = (p.paired.ours - p.paired.peer) * 1e3;
        for (const auto& r : p.ours) {
            if (!r.ok) {
                state.SkipWithError("the demo did not show its first screen");
                break;
            }
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_FirstScreenOfTheDemo)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
