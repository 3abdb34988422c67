#pragma once
// Times our side and its peer doing the same work in the same run: the two alternate (ours
// first on even rounds, the peer first on odd ones) so that a busy machine slows both alike.
// Each two rounds back to back (ours-peer, then peer-ours) give one ratio, ours / peer over the
// two: whichever side goes second may find the caches, the heap or the page cache left by the
// first, and within the two each side has gone first once, so that order effect cancels
// instead of splitting the ratios into two camps. The reported ratio is the median of those,
// which a burst of load on the machine moves far less than a ratio of two medians taken over
// different moments. Warm-up rounds run first, untimed, so that page cache, heap and lazily
// made state are in their steady state for both.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace bench {

struct Paired {
    double ours = 0;  // seconds, median
    double peer = 0;
    double pairRatio = 0;  // median of the rounds' own ratios; 0 where only the medians were kept
    double spread = 0;     // interquartile range of the rounds' ratios over their median
    double ratio() const { return pairRatio > 0 ? pairRatio : peer > 0 ? ours / peer : 0; }
};

// The middle value (the mean of the two middle ones for an even count); 0 for none.
inline double medianOf(std::vector<double> v) {
    if (v.empty()) return 0;
    const auto mid = static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), v.begin() + mid, v.end());
    const double upper = v[static_cast<std::size_t>(mid)];
    if (v.size() % 2 == 1) return upper;
    return (upper + *std::max_element(v.begin(), v.begin() + mid)) / 2;
}

// The value a `fraction` of the way through the sorted values, interpolated.
inline double quantileOf(std::vector<double> v, double fraction) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const double at = fraction * static_cast<double>(v.size() - 1);
    const auto below = static_cast<std::size_t>(at);
    const std::size_t above = std::min(below + 1, v.size() - 1);
    return v[below] + (v[above] - v[below]) * (at - static_cast<double>(below));
}

// The summary of timed rounds, `ours[i]` and `peer[i]` made back to back and alternating which
// went first: the ratios are taken over each two rounds in turn (a last odd round alone).
inline Paired summarise(const std::vector<double>& ours, const std::vector<double>& peer) {
    std::vector<double> ratios;
    const std::size_t n = std::min(ours.size(), peer.size());
    for (std::size_t i = 0; i < n; i += 2) {
        const std::size_t end = std::min(i + 2, n);
        double a = 0, b = 0;
        for (std::size_t j = i; j < end; ++j) {
            a += ours[j];
            b += peer[j];
        }
        if (b > 0) ratios.push_back(a / b);
    }
    Paired p{medianOf(ours), medianOf(peer), medianOf(ratios), 0};
    if (p.pairRatio > 0) p.spread = (quantileOf(ratios, 0.75) - quantileOf(ratios, 0.25)) / p.pairRatio;
    return p;
}

// Runs `warmups` untimed rounds, then `rounds` timed ones (made even, so that each side goes
// first equally often). `firstRound` numbers the first timed round, for callers that time one
// round per call and must still alternate which side goes first; they pass no warm-ups.
template <class Ours, class Peer>
Paired pairedMedians(int rounds, Ours&& ours, Peer&& peer, int warmups = 1, int firstRound = 0) {
    if (rounds > 1 && rounds % 2 == 1) ++rounds;
    auto timed = [](auto& work) {
        const auto start = std::chrono::steady_clock::now();
        work();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    for (int i = 0; i < warmups; ++i) {
        if (i % 2 == 0) {
            ours();
            peer();
        } else {
            peer();
            ours();
        }
    }
    std::vector<double> a, b;
    for (int i = 0; i < rounds; ++i) {
        double x, y;
        if ((firstRound + i) % 2 == 0) {
            x = timed(ours);
            y = timed(peer);
        } else {
            y = timed(peer);
            x = timed(ours);
        }
        a.push_back(x);
        b.push_back(y);
    }
    return summarise(a, b);
}

// Reports a pair on a benchmark that runs once with manual time: our median as its time, both
// medians in milliseconds, the ratio and (where rounds were paired) the spread of the rounds'
// ratios as counters.
inline void report(benchmark::State& state, const Paired& p, const char* peerName) {
    state.SetIterationTime(p.ours);
    state.counters["kx_ms"] = p.ours * 1e3;
    state.counters[std::string(peerName) + "_ms"] = p.peer * 1e3;
    state.counters["ratio"] = p.ratio();
    if (p.pairRatio > 0) state.counters["ratio_iqr"] = p.spread;
}

}  // namespace bench
