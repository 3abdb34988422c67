// Document sources beside well-known peers on the same bytes, in real time:
// - feeds of 1k, 10k and 50k items with four property definitions: our parse and query (the
//   document parsed once, the item query and the four element selectors compiled once, one
//   dictionary per item) beside `xmllint --xpath` selecting the same four elements of every item
//   (libxml2-utils, installed on demand);
// - a 10 MB JSON body as the JSON source reads it (text check, then our codec into ordered
//   dictionaries) beside RapidJSON's DOM parse.
// The ratios are what matter; absolute times drift between machines.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "BenchSupport.h"
#include "PairedRuns.h"
#include "engine/data/KXFeed.h"
#include "engine/data/KXJsonSource.h"
#include "engine/data/KXXPathQuery.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"

#if __has_include(<rapidjson/document.h>)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wclass-memaccess"
#include <rapidjson/document.h>
#pragma GCC diagnostic pop
#define KX_HAVE_RAPIDJSON 1
#endif

namespace {

const char* const kWords[] = {"harbour", "ferry", "tide", "caf\xc3\xa9", "storm", "pier", "gull", "lighthouse"};

std::string feedText(int items) {
    bench::Sequence seq(0xfeed);
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\"><channel><title>Bench</title>\n";
    for (int i = 0; i < items; ++i) {
        s += "<item id=\"i" + std::to_string(i) + "\">\n  <title>" + kWords[seq.below(8)] + " " + kWords[seq.below(8)] +
             " #" + std::to_string(i) + "</title>\n  <link>http://example.org/news/" + std::to_string(seq.next()) +
             "</link>\n  <description>The <b>" + kWords[seq.below(8)] + "</b> report: " + kWords[seq.below(8)] +
             " and " + kWords[seq.below(8)] + " &amp; more.</description>\n  <pubDate>Tue, 03 Jun 2008 09:" +
             std::to_string(10 + seq.below(50)) + ":21 GMT</pubDate>\n  <guid>g" + std::to_string(i) +
             "</guid>\n  <category>" + kWords[seq.below(8)] + "</category>\n</item>\n";
    }
    s += "</channel></rss>\n";
    return s;
}

// The feed of that many items, as bytes and as a file for xmllint.
struct Feed {
    kx::Data bytes;
    std::string path;
};

const Feed& feed(int items) {
    static std::map<int, Feed> feeds;
    auto it = feeds.find(items);
    if (it != feeds.end()) return it->second;
    std::string text = feedText(items);
    Feed f{kx::Data::fromString(text), "/tmp/kx-bench-feed-" + std::to_string(::getpid()) + "-" + std::to_string(items) + ".xml"};
    std::ofstream(f.path, std::ios::binary) << text;
    return feeds.emplace(items, std::move(f)).first->second;
}

bool haveXmllint() {
    static const bool present = [] {
        if (std::system("command -v xmllint >/dev/null 2>&1") == 0) return true;
        std::string sudo = ::geteuid() == 0 ? "" : "sudo ";
        std::fprintf(stderr, "datasource_bench: installing libxml2-utils\n");
        std::system((sudo + "apt-get update -qq && DEBIAN_FRONTEND=noninteractive " + sudo +
                     "apt-get install -y -qq libxml2-utils >/dev/null")
                        .c_str());
        return std::system("command -v xmllint >/dev/null 2>&1") == 0;
    }();
    return present;
}

void BM_FeedParseAndQuery_KX(benchmark::State& state) {
    const Feed& f = feed(static_cast<int>(state.range(0)));
    // As a feed source holds it: compiled once, run on every load.
    kx::KXXPathQuery query("//item", kx::KXFeed::defaultPropertyDefinitions(), "", "");
    for (auto _ : state) {
        kx::KXXPathQuery::Result result = query.runOnXML(f.bytes);
        if (!result.items || result.items->count() != static_cast<std::size_t>(state.range(0))) {
            state.SkipWithError("query failed");
        }
        benchmark::DoNotOptimize(result.items);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FeedParseAndQuery_KX)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FeedParseAndQuery_xmllint(benchmark::State& state) {
    if (!haveXmllint()) {
        state.SkipWithError("xmllint is not available");
        return;
    }
    const Feed& f = feed(static_cast<int>(state.range(0)));
    std::string command = "xmllint --xpath '//item/title | //item/link | //item/description | //item/pubDate' " +
                          f.path + " >/dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("xmllint failed");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FeedParseAndQuery_xmllint)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();

// How the parse and query grow: 50k items beside 10k, in alternating rounds. Linear growth
// gives a ratio of 5; both must give every item with its four properties.
void BM_FeedParseGrowth_50kOver10k(benchmark::State& state) {
    const Feed& large = feed(50000);
    const Feed& small = feed(10000);
    kx::KXXPathQuery query("//item", kx::KXFeed::defaultPropertyDefinitions(), "", "");
    bool complete = true;
    auto parse = [&](const Feed& f, std::size_t expected) {
        kx::KXXPathQuery::Result result = query.runOnXML(f.bytes);
        complete = complete && result.items && result.items->count() == expected &&
                   result.items->lastObject().dictionary() &&
                   result.items->lastObject().dictionary()->objectForKey("pubDate").isString();
    };
    for (auto _ : state) {
        bench::Paired p = bench::pairedMedians(6, [&] { parse(large, 50000); }, [&] { parse(small, 10000); });
        bench::report(state, p, "feed10k");
    }
    if (!complete) state.SkipWithError("an item or a property is missing");
}
BENCHMARK(BM_FeedParseGrowth_50kOver10k)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

const std::string& jsonText() {
    static const std::string text = [] {
        bench::Sequence seq(0xfeed);
        std::string s = "{\"generated\":\"2024-01-01\",\"items\":[";
        for (int i = 0; s.size() < 10 * 1024 * 1024; ++i) {
            if (i) s += ',';
            s += "{\"id\":\"j" + std::to_string(i) + "\",\"title\":\"" + kWords[seq.below(8)] + " " + kWords[seq.below(8)] +
                 "\",\"price\":" + std::to_string(seq.below(10000)) + "." + std::to_string(10 + seq.below(90)) +
                 ",\"count\":" + std::to_string(seq.below(1000)) + ",\"open\":" + (seq.below(2) ? "true" : "false") +
                 ",\"tags\":[\"" + kWords[seq.below(8)] + "\",\"" + kWords[seq.below(8)] + "\"],\"where\":{\"lat\":" +
                 std::to_string(seq.below(90)) + ".5,\"lon\":-" + std::to_string(seq.below(180)) + ".25}}";
        }
        s += "]}";
        return s;
    }();
    return text;
}

void BM_JsonSource10MB_KX(benchmark::State& state) {
    kx::Data bytes = kx::Data::fromString(jsonText());
    for (auto _ : state) {
        kx::Value document = kx::KXJsonSource::jsonFromBytes(bytes, nullptr);
        if (!document.isDictionary()) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_JsonSource10MB_KX)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef KX_HAVE_RAPIDJSON
void BM_JsonSource10MB_RapidJSON(benchmark::State& state) {
    const std::string& text = jsonText();
    for (auto _ : state) {
        rapidjson::Document d;
        d.Parse(text.data(), text.size());
        if (d.HasParseError()) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonSource10MB_RapidJSON)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace
