// A data source's 60 MB feed read by each side in a process of its own, started through
// own_peak: the process's peak resident memory, reading the file included, beside libxml2
// alone making its tree of the same bytes. Ours reads as a feed does (the query for its items,
// the data source's bound on what a document makes in force); "file" only reads the file, the
// floor both sides share. Two feeds: elements of a thousand attributes each (refused at the
// bound, which is what the bound is for) and items of a few fields, as a news feed has; the
// label says whether ours read or refused each.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "ChildProcess.h"
#include "engine/data/KXXPathQuery.h"
#include "engine/http/KXMadeBounds.h"

namespace {

constexpr const char* kFeedPeakSideVariable = "KX_FEED_PEAK_SIDE";  // "SIDE:PATH"

void BM_FeedPeakSide(benchmark::State& state) {
    const std::string role = std::getenv(kFeedPeakSideVariable);
    const std::size_t colon = role.find(':');
    const std::string side = role.substr(0, colon), path = role.substr(colon + 1);
    std::vector<std::uint8_t> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fseek(f, 0, SEEK_END);
        bytes.resize(static_cast<std::size_t>(std::ftell(f)));
        std::fseek(f, 0, SEEK_SET);
        if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) bytes.clear();
        std::fclose(f);
    }
    std::string outcome = "failed";
    if (!bytes.empty() && side == "kx") {
        const kx::KXXPathQuery query("//item", nullptr, "", "");
        plat::MadeBound bound = kx::KXBodyBounds::madeBoundFor(kx::KXBodyPurpose::DataSource);
        const kx::KXXPathQuery::Result found = query.runOnXML(kx::Data(std::move(bytes)), {}, &bound);
        outcome = found.items ? "read" : found.refused ? "refused" : "failed";
    } else if (!bytes.empty() && side == "libxml2") {
        xmlDocPtr doc = xmlReadMemory(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()),
                                      nullptr, "UTF-8", XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOERROR);
        outcome = doc ? "read" : "failed";
        if (doc) xmlFreeDoc(doc);
    } else if (!bytes.empty() && side == "file") {
        outcome = "read";
    }
    std::printf("%s\n", outcome.c_str());
    std::fflush(stdout);
    for (auto _ : state) {
    }
    ::_exit(0);
}

[[maybe_unused]] const bool feedPeakSideRegistered = [] {
    if (std::getenv(kFeedPeakSideVariable)) benchmark::RegisterBenchmark("BM_FeedPeakSide", BM_FeedPeakSide);
    return true;
}();

void runFeedPeakPair(benchmark::State& state, const std::string& text) {
    const bench::TempDocument file("kxbench-feed-peak", text);
    if (file.path().empty()) {
        state.SkipWithError("no temporary file");
        return;
    }
    const std::string& path = file.path();
    const bool written = file.written();
    const std::string self = bench::ownFolder() + "/kxbench";
    auto run = [&](const char* side) {
        ::setenv(kFeedPeakSideVariable, (std::string(side) + ":" + path).c_str(), 1);
        bench::ChildRun r = bench::runChild({self, "--benchmark_filter=^BM_FeedPeakSide$"});
        ::unsetenv(kFeedPeakSideVariable);
        return r;
    };
    for (auto _ : state) {
        if (!written) {
            state.SkipWithError("could not write the document");
            break;
        }
        // Three processes a side, alternating; the median peak of each.
        std::vector<bench::ChildRun> ours, peer, file;
        for (int round = 0; round < 3; ++round) {
            ours.push_back(run("kx"));
            peer.push_back(run("libxml2"));
            file.push_back(run("file"));
        }
        if (!peer.front().ok || peer.front().output != "read") {
            state.SkipWithError("libxml2 did not read the document");
            break;
        }
        const double oursPeak = bench::medianPeakMiB(ours), peerPeak = bench::medianPeakMiB(peer),
                     floor = bench::medianPeakMiB(file);
        state.SetIterationTime(1);
        state.SetLabel("ours " + ours.front().output);
        state.counters["peak_MiB"] = oursPeak;
        state.counters["libxml2_peak_MiB"] = peerPeak;
        state.counters["file_peak_MiB"] = floor;
        state.counters["peak_ratio"] = oursPeak / peerPeak;
        // What each made beyond reading the file.
        state.counters["made_ratio"] = (oursPeak - floor) / std::max(peerPeak - floor, 1.0);
    }
}

// The feed that held 1,158 MiB before its refusal when the bound was estimated per value.
const std::string& manyAttributesFeed() {
    static const std::string text = [] {
        std::string s = "<rss><channel>";
        s.reserve(60 * 1000 * 1000 + 16 * 1024);
        for (int i = 0; s.size() < 60 * 1000 * 1000; ++i) {
            s += "<item";
            for (int a = 0; a < 1000; ++a) s += " a" + std::to_string(a) + "=\"" + std::to_string(i % 10) + "\"";
            s += "/>";
        }
        return s + "</channel></rss>";
    }();
    return text;
}

const std::string& itemFeed() {
    static const std::string text = [] {
        bench::Sequence seq(0xfeed);
        std::string s = "<rss><channel>";
        s.reserve(60 * 1000 * 1000 + 512);
        for (int i = 0; s.size() < 60 * 1000 * 1000; ++i) {
            s += "<item><title>Item number " + std::to_string(seq.next() % 1000000) + "</title><link>https://example.com/" +
                 std::to_string(i) + "</link><description>A few words about the item, " +
                 std::to_string(seq.below(100000)) + "</description><pubDate>Mon, 01 Jan 2024 00:00:00 GMT</pubDate></item>";
        }
        return s + "</channel></rss>";
    }();
    return text;
}

void BM_FeedManyAttributesPeak_RatioToLibxml2(benchmark::State& state) { runFeedPeakPair(state, manyAttributesFeed()); }
BENCHMARK(BM_FeedManyAttributesPeak_RatioToLibxml2)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FeedItemsPeak_RatioToLibxml2(benchmark::State& state) { runFeedPeakPair(state, itemFeed()); }
BENCHMARK(BM_FeedItemsPeak_RatioToLibxml2)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
