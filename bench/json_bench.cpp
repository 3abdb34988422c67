// The JSON codec beside RapidJSON on the same ~5 MB document: parse and write, in bytes per
// second of document text. The ratio is what matters; absolute rates drift between machines.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "BenchSupport.h"
#include "PairedRuns.h"
#include "engine/foundation/JZJsonParser.h"
#include "engine/foundation/JZJsonWriter.h"

#if __has_include(<rapidjson/document.h>)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wclass-memaccess"
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#pragma GCC diagnostic pop
#define KX_HAVE_RAPIDJSON 1
#endif

namespace {

const std::string& document() {
    static const std::string text = [] {
        static const char* const words[] = {"alpha", "beta", "gamma", "delta", "Z\xc3\xbcrich", "caf\xc3\xa9",
                                            "line\\nbreak", "quote\\\"d", "\\u00e9t\\u00e9", "omega"};
        bench::Sequence seq(0x5eed);
        std::string s = "{\"generated\":\"2024-01-01 00:00:00\",\"items\":[";
        for (int i = 0; s.size() < 5 * 1024 * 1024; ++i) {
            if (i) s += ',';
            s += "{\"id\":" + std::to_string(i);
            s += ",\"name\":\"" + std::string(words[seq.below(10)]) + " " + words[seq.below(10)] + " #" +
                 std::to_string(seq.next()) + "\"";
            s += ",\"price\":" + std::to_string(seq.below(100000)) + "." + std::to_string(10 + seq.below(90));
            s += ",\"ratio\":0." + std::to_string(seq.below(1000000));
            s += ",\"count\":-" + std::to_string(seq.below(1000));
            s += std::string(",\"active\":") + (seq.below(2) ? "true" : "false");
            s += ",\"tags\":[\"" + std::string(words[seq.below(10)]) + "\",\"" + words[seq.below(10)] + "\",null]";
            s += ",\"owner\":{\"name\":\"" + std::string(words[seq.below(10)]) + "\",\"level\":" +
                 std::to_string(seq.below(10)) + ",\"score\":" + std::to_string(seq.below(1000)) + ".5e-2" +
                 ",\"address\":{\"city\":\"" + words[seq.below(10)] + "\",\"zip\":\"" +
                 std::to_string(10000 + seq.below(90000)) + "\",\"verified\":" + (seq.below(2) ? "true" : "false") +
                 "}}}";
        }
        s += "]}";
        return s;
    }();
    return text;
}

void BM_JsonParse_KX(benchmark::State& state) {
    const std::string& doc = document();
    kx::JZJsonParser parser;
    for (auto _ : state) {
        kx::Value v = parser.objectWithString(doc);
        if (v.isAbsent()) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_JsonParse_KX)->Unit(benchmark::kMillisecond);

void BM_JsonWrite_KX(benchmark::State& state) {
    const std::string& doc = document();
    kx::JZJsonParser parser;
    const kx::Value v = parser.objectWithString(doc);
    kx::JZJsonWriter writer;
    for (auto _ : state) {
        auto out = writer.stringWithObject(v);
        if (!out) state.SkipWithError("write failed");
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_JsonWrite_KX)->Unit(benchmark::kMillisecond);

#ifdef KX_HAVE_RAPIDJSON
void BM_JsonParse_RapidJSON(benchmark::State& state) {
    const std::string& doc = document();
    for (auto _ : state) {
        rapidjson::Document d;
        d.Parse(doc.c_str(), doc.size());
        if (d.HasParseError()) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_JsonParse_RapidJSON)->Unit(benchmark::kMillisecond);

void BM_JsonWrite_RapidJSON(benchmark::State& state) {
    const std::string& doc = document();
    rapidjson::Document d;
    d.Parse(doc.c_str(), doc.size());
    for (auto _ : state) {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        d.Accept(writer);
        benchmark::DoNotOptimize(buffer.GetString());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_JsonWrite_RapidJSON)->Unit(benchmark::kMillisecond);

// The goal's figures: each side parses the document into its tree and frees it, alternating,
// median of 11 rounds; then the same for writing.
void BM_JsonParse_RatioToRapidJSON(benchmark::State& state) {
    const std::string& doc = document();
    kx::JZJsonParser parser;
    for (auto _ : state) {
        bool ok = true;
        auto p = bench::pairedMedians(
            11, [&] { ok = ok && parser.objectWithString(doc).isPresent(); },
            [&] {
                rapidjson::Document d;
                d.Parse(doc.c_str(), doc.size());
                ok = ok && !d.HasParseError();
            });
        bench::report(state, p, "rapidjson");
        if (!ok) state.SkipWithError("parse failed");
    }
}
BENCHMARK(BM_JsonParse_RatioToRapidJSON)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_JsonWrite_RatioToRapidJSON(benchmark::State& state) {
    const std::string& doc = document();
    kx::JZJsonParser parser;
    const kx::Value v = parser.objectWithString(doc);
    kx::JZJsonWriter writer;
    rapidjson::Document d;
    d.Parse(doc.c_str(), doc.size());
    for (auto _ : state) {
        std::size_t sizes = 0;
        auto p = bench::pairedMedians(
            11, [&] { sizes += writer.stringWithObject(v).value_or("").size(); },
            [&] {
                rapidjson::StringBuffer buffer;
                rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
                d.Accept(w);
                sizes += buffer.GetSize();
            });
        bench::report(state, p, "rapidjson");
        benchmark::DoNotOptimize(sizes);
    }
}
BENCHMARK(BM_JsonWrite_RatioToRapidJSON)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
#endif

}  // namespace
