#pragma once
// Times our side and its peer doing the same work in the same run: the two alternate (ours
// first on even rounds, the peer first on odd ones) so that a busy machine slows both alike,
// and each side's median over the rounds is kept. The ratio is ours / peer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace bench {

struct Paired {
    double ours = 0;  // seconds, median
    double peer = 0;
    double ratio() const { return peer > 0 ? ours / peer : 0; }
};

template <class Ours, class Peer>
Paired pairedMedians(int rounds, Ours&& ours, Peer&& peer) {
    auto timed = [](auto& work) {
        const auto start = std::chrono::steady_clock::now();
        work();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    std::vector<double> a, b;
    for (int i = 0; i < rounds; ++i) {
        if (i % 2 == 0) {
            a.push_back(timed(ours));
            b.push_back(timed(peer));
        } else {
            b.push_back(timed(peer));
            a.push_back(timed(ours));
        }
    }
    auto median = [](std::vector<double>& v) {
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    return {median(a), median(b)};
}

// Reports a pair on a benchmark that runs once with manual time: our median as its time, both
// medians in milliseconds and the ratio as counters.
inline void report(benchmark::State& state, const Paired& p, const char* peerName) {
    state.SetIterationTime(p.ours);
    state.counters["kx_ms"] = p.ours * 1e3;
    state.counters[std::string(peerName) + "_ms"] = p.peer * 1e3;
    state.counters["ratio"] = p.ratio();
}

}  // namespace bench
