// The demo's first screen: kxrun starting the demo bundle in a fresh process and home, showing
// its first configuration screen and quitting, beside kxrun starting and exiting at once (the
// process, its libraries and static set-up alone). Both are fresh processes, alternating which
// goes first; "engine_ms" is the difference, the engine's own share, less the runner's settle
// after the screen wait (a fixed pause of the runner's, not the engine's: the script has one),
// as the median over the rounds with its interquartile range beside it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "AppClasses/Runner.h"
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
        // Twenty rounds: the engine's share is a small difference of two noisy process times.
        bench::ChildPair p = bench::runChildPair(20, {kxrun, bundle, "--home", home, "--events", script},
                                                 {kxrun, "--help"}, freshHome);
        bench::report(state, p.paired, "bare_kxrun");
        // Each round's two runs went back to back.
        std::vector<double> engine;
        for (std::size_t i = 0; i < std::min(p.ours.size(), p.peer.size()); ++i)
            engine.push_back(p.ours[i].seconds - p.peer[i].seconds - kx::Runner::kSettleSeconds);
        state.counters["engine_ms"] = bench::medianOf(engine) * 1e3;
        state.counters["engine_ms_iqr"] = (bench::quantileOf(engine, 0.75) - bench::quantileOf(engine, 0.25)) * 1e3;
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
