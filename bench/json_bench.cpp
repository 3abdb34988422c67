// The JSON codec beside RapidJSON on the same ~5 MB document: parse and write, in bytes per
// second of document text. The ratio is what matters; absolute rates drift between machines.
//
// The parse pairs behind the goal run each side in processes of its own (this binary again,
// told which side to play), so that neither finds a heap or pages the other, or an earlier
// benchmark, left behind: the cold pair times each side's first parse in a fresh process, the
// warm pair the parses after it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "ChildProcess.h"
#include "PairedRuns.h"
#include "engine/data/KXJsonSource.h"
#include "engine/foundation/JZJsonParser.h"
#include "engine/foundation/JZJsonWriter.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"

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

// --- The pairs in processes of their own ---------------------------------------------------

// What one parse in a side's process reports: the parse alone, then dropping the tree, the
// memory the tree made resident, the page faults the parse took, and a digest of the tree that
// both sides must agree on.
struct ParseFigures {
    double parseSeconds = 0;
    double freeSeconds = 0;
    double cpuSeconds = 0;  // the parse and the drop, on the processor (load on the machine moves it less)
    double treeBytes = 0;
    double faults = 0;
    std::uint64_t digest = 0;
    bool ok = false;
};

// A digest of a tree's content in document order: kinds, keys, strings, and numbers by their
// value (to 15 significant digits, where both sides' conversions agree).
class Digest {
public:
    void add(std::string_view bytes) {
        for (unsigned char c : bytes) h_ = (h_ ^ c) * 0x100000001b3ull;
        h_ = (h_ ^ 0xff) * 0x100000001b3ull;
    }
    void number(double d) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.15g", d);
        add(buf);
    }
    std::uint64_t value() const { return h_; }

private:
    std::uint64_t h_ = 0xcbf29ce484222325ull;
};

void digestOf(const kx::Value& v, Digest& d) {
    using K = kx::Value::Kind;
    switch (v.kind()) {
        case K::Null: d.add("null"); break;
        case K::Boolean: d.add(v.boolValue() ? "true" : "false"); break;
        case K::Integer:
        case K::Real:
        case K::Decimal: d.number(v.doubleValue()); break;
        case K::String: d.add("s"); d.add(*v.string()); break;
        case K::Array:
            d.add("[");
            for (const kx::Value& e : *v.array()) digestOf(e, d);
            d.add("]");
            break;
        case K::Dictionary:
            d.add("{");
            for (const auto& [k, e] : *v.dictionary()) {
                d.add(k.str());
                digestOf(e, d);
            }
            d.add("}");
            break;
        default: d.add("?"); break;
    }
}

// The process's resident memory: what a tree costs whether its side took it from the heap or
// mapped it itself.
double residentBytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

double minorFaults() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_minflt);
}

double cpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The document as a file, read by each side's process into one buffer of its own.
std::unique_ptr<char[]> readAll(const char* path, std::size_t& size) {
    size = 0;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return nullptr;
    }
    auto buffer = std::make_unique<char[]>(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t got = 0;
    while (got < static_cast<std::size_t>(st.st_size)) {
        const ssize_t n = ::read(fd, buffer.get() + got, static_cast<std::size_t>(st.st_size) - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    buffer[got] = '\0';
    size = got;
    return got == static_cast<std::size_t>(st.st_size) ? std::move(buffer) : nullptr;
}

// One side's tree. Ours makes a parser for each document and drops it with the tree, as the
// engine's callers do (one parser per text they are handed).
struct KXTree {
    kx::JZJsonParser parser;
    kx::Value root;
    KXTree(const char* text, std::size_t size) : root(parser.objectWithString(std::string_view(text, size))) {}
    bool ok() const { return root.isPresent(); }
    void digest(Digest& d) const { digestOf(root, d); }
};

// Times one parse of the text into a Tree, then dropping it, with the memory and the faults the
// parse took and the tree's digest.
template <class Tree>
ParseFigures measureParse(const char* text, std::size_t size) {
    ParseFigures r;
    const double resident = residentBytes(), faults = minorFaults(), cpu = cpuSeconds();
    double cpuParse = 0, cpuFree = 0;
    auto start = std::chrono::steady_clock::now();
    {
        const Tree tree(text, size);
        r.parseSeconds = secondsSince(start);
        cpuParse = cpuSeconds() - cpu;
        r.faults = minorFaults() - faults;
        r.treeBytes = residentBytes() - resident;
        r.ok = tree.ok();
        if (r.ok) {
            Digest d;
            tree.digest(d);
            r.digest = d.value();
        }
        start = std::chrono::steady_clock::now();
        cpuFree = cpuSeconds();
    }
    r.freeSeconds = secondsSince(start);
    r.cpuSeconds = cpuParse + (cpuSeconds() - cpuFree);
    return r;
}

#ifdef KX_HAVE_RAPIDJSON
void digestOf(const rapidjson::Value& v, Digest& d) {
    switch (v.GetType()) {
        case rapidjson::kNullType: d.add("null"); break;
        case rapidjson::kFalseType: d.add("false"); break;
        case rapidjson::kTrueType: d.add("true"); break;
        case rapidjson::kNumberType: d.number(v.GetDouble()); break;
        case rapidjson::kStringType: d.add("s"); d.add(std::string_view(v.GetString(), v.GetStringLength())); break;
        case rapidjson::kArrayType:
            d.add("[");
            for (const auto& e : v.GetArray()) digestOf(e, d);
            d.add("]");
            break;
        case rapidjson::kObjectType:
            d.add("{");
            for (const auto& m : v.GetObject()) {
                d.add(std::string_view(m.name.GetString(), m.name.GetStringLength()));
                digestOf(m.value, d);
            }
            d.add("}");
            break;
    }
}

struct RapidJSONTree {
    rapidjson::Document doc;
    RapidJSONTree(const char* text, std::size_t size) { doc.Parse(text, size); }
    bool ok() const { return !doc.HasParseError(); }
    void digest(Digest& d) const { digestOf(doc, d); }
};
#endif

constexpr const char* kSideVariable = "KX_JSON_SIDE";  // "kx|rapidjson:PARSES:PATH"

// The side's process: registered only when this binary was started to play a side, so that
// nothing ran before it but the start of the process itself. It parses the document the number
// of times asked, one after another, prints the figures of each parse on a line of its own and
// ends the process at once.
void BM_JsonSide(benchmark::State& state) {
    const std::string role = std::getenv(kSideVariable);
    const std::size_t colon = role.find(':'), second = role.find(':', colon + 1);
    const std::string side = role.substr(0, colon), path = role.substr(second + 1);
    const int parses = std::atoi(role.substr(colon + 1, second - colon - 1).c_str());
    std::size_t size = 0;
    auto text = readAll(path.c_str(), size);
    for (int i = 0; i < parses; ++i) {
        ParseFigures r;
        if (text && side == "kx") r = measureParse<KXTree>(text.get(), size);
#ifdef KX_HAVE_RAPIDJSON
        else if (text && side == "rapidjson") r = measureParse<RapidJSONTree>(text.get(), size);
#endif
        std::printf("parse %d %.9f %.9f %.9f %.0f %.0f %" PRIu64 "\n", r.ok ? 1 : 0, r.parseSeconds, r.freeSeconds,
                    r.cpuSeconds, r.treeBytes, r.faults, r.digest);
    }
    std::fflush(stdout);
    for (auto _ : state) {
    }
    ::_exit(0);
}

[[maybe_unused]] const bool sideRegistered = [] {
    if (std::getenv(kSideVariable)) benchmark::RegisterBenchmark("BM_JsonSide", BM_JsonSide);
    return true;
}();

// Starts this binary again to play `side`, parsing the document at `path` `parses` times: the
// figures of each parse, in order; empty when the process failed.
std::vector<ParseFigures> runSide(const std::string& side, int parses, const std::string& path) {
    std::vector<ParseFigures> figures;
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return figures;
    self[n] = '\0';
    const std::string command = std::string(kSideVariable) + "='" + side + ":" + std::to_string(parses) + ":" +
                                path + "' '" + self + "' --benchmark_filter='^BM_JsonSide$' 2>/dev/null";
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) return figures;
    char line[256];
    while (std::fgets(line, sizeof line, out)) {
        ParseFigures r;
        int ok = 0;
        if (std::sscanf(line, "parse %d %lf %lf %lf %lf %lf %" SCNu64, &ok, &r.parseSeconds, &r.freeSeconds,
                        &r.cpuSeconds, &r.treeBytes, &r.faults, &r.digest) == 7) {
            r.ok = ok == 1;
            figures.push_back(r);
        }
    }
    if (::pclose(out) != 0 || static_cast<int>(figures.size()) != parses) figures.clear();
    return figures;
}

// A process's figures: the median of each over its parses from `first` on; not ok when a parse
// failed or two parses read the document differently.
ParseFigures middleOf(const std::vector<ParseFigures>& parses, std::size_t first) {
    ParseFigures m;
    auto median = [&](double ParseFigures::*field) {
        std::vector<double> v;
        for (std::size_t i = first; i < parses.size(); ++i) v.push_back(parses[i].*field);
        return bench::medianOf(v);
    };
    m.parseSeconds = median(&ParseFigures::parseSeconds);
    m.freeSeconds = median(&ParseFigures::freeSeconds);
    m.cpuSeconds = median(&ParseFigures::cpuSeconds);
    m.treeBytes = median(&ParseFigures::treeBytes);
    m.faults = median(&ParseFigures::faults);
    m.ok = !parses.empty();
    for (const ParseFigures& p : parses) {
        m.ok = m.ok && p.ok && p.digest == parses.front().digest;
        m.digest = p.digest;
    }
    return m;
}

// Runs the pair in `processes` processes per side, sides alternating which goes first, each
// parsing the document `parses` times; a process's figure is its first parse when `parses` is
// 1, else the median of its parses after the first. Reports wall time ("ratio"), the parse
// alone ("parse_ratio"), processor time ("cpu_ratio", which a busy machine disturbs less),
// faults, and for a first parse the memory each tree made resident per byte of text. Fails
// when the two trees' digests differ, since the pair would then have measured different work.
void runParsePair(benchmark::State& state, int processes, int parses) {
    const std::string& doc = document();
    const bench::TempDocument file("kxbench-json", doc);
    if (file.path().empty()) {
        state.SkipWithError("no temporary file");
        return;
    }
    const std::string& path = file.path();
    const bool written = file.written();
    const std::size_t first = parses > 1 ? 1 : 0;
    for (auto _ : state) {
        if (!written) {
            state.SkipWithError("could not write the document");
            break;
        }
        std::vector<double> oursTotal, peerTotal, oursParse, peerParse, oursCpu, peerCpu, oursBytes, peerBytes,
            oursFaults, peerFaults;
        bool ok = true, same = true;
        for (int round = 0; round < processes && ok; ++round) {
            ParseFigures a, b;
            if (round % 2 == 0) {
                a = middleOf(runSide("kx", parses, path), first);
                b = middleOf(runSide("rapidjson", parses, path), first);
            } else {
                b = middleOf(runSide("rapidjson", parses, path), first);
                a = middleOf(runSide("kx", parses, path), first);
            }
            ok = a.ok && b.ok;
            same = same && a.digest == b.digest;
            oursTotal.push_back(a.parseSeconds + a.freeSeconds);
            peerTotal.push_back(b.parseSeconds + b.freeSeconds);
            oursParse.push_back(a.parseSeconds);
            peerParse.push_back(b.parseSeconds);
            oursCpu.push_back(a.cpuSeconds);
            peerCpu.push_back(b.cpuSeconds);
            oursBytes.push_back(a.treeBytes);
            peerBytes.push_back(b.treeBytes);
            oursFaults.push_back(a.faults);
            peerFaults.push_back(b.faults);
        }
        if (!ok) {
            state.SkipWithError("a side failed to parse, or its parses disagreed");
            break;
        }
        if (!same) {
            state.SkipWithError("the two sides read the document differently");
            break;
        }
        bench::report(state, bench::summarise(oursTotal, peerTotal), "rapidjson");
        const bench::Paired parse = bench::summarise(oursParse, peerParse);
        state.counters["parse_ratio"] = parse.ratio();
        state.counters["parse_ratio_iqr"] = parse.spread;
        const bench::Paired cpu = bench::summarise(oursCpu, peerCpu);
        state.counters["cpu_ratio"] = cpu.ratio();
        state.counters["cpu_ratio_iqr"] = cpu.spread;
        // Later parses reuse what the first made resident: only a first parse shows a tree's size.
        if (first == 0) {
            const double textBytes = static_cast<double>(doc.size());
            state.counters["tree_per_text_byte"] = bench::medianOf(oursBytes) / textBytes;
            state.counters["rapidjson_tree_per_text_byte"] = bench::medianOf(peerBytes) / textBytes;
        }
        state.counters["faults"] = bench::medianOf(oursFaults);
        state.counters["rapidjson_faults"] = bench::medianOf(peerFaults);
    }
}

#ifdef KX_HAVE_RAPIDJSON
// The goal's warm figures: each side in processes of its own, so that what earlier benchmarks
// left in this process's heap favours neither; each process parses the document seven times
// and gives the median of the last six.
void BM_JsonParse_RatioToRapidJSON(benchmark::State& state) { runParsePair(state, 8, 7); }
BENCHMARK(BM_JsonParse_RatioToRapidJSON)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The goal's cold figures: what an application gets from its first document, each side's first
// parse (and dropping its tree) in a process of its own, 12 processes each.
void BM_JsonColdParse_RatioToRapidJSON(benchmark::State& state) { runParsePair(state, 12, 1); }
BENCHMARK(BM_JsonColdParse_RatioToRapidJSON)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
#endif

// --- Peak memory of a large list --------------------------------------------------------------

// A data source's 60 MB list read by each side in a process of its own, started through
// own_peak: the process's peak resident memory, reading the file included, beside RapidJSON's
// document of the same bytes. Ours reads as a data source does (the reader's bound on what a
// document makes in force); "unbounded" is the same reader without it, and "file" only reads
// the file, the floor both sides share. Two lists: twenty million empty objects (refused at the
// bound, which is what the bound is for) and records of a few fields, which pass it.
constexpr const char* kPeakSideVariable = "KX_JSON_PEAK_SIDE";  // "SIDE:PATH"

void BM_JsonPeakSide(benchmark::State& state) {
    const std::string role = std::getenv(kPeakSideVariable);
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
        std::string failure;
        const kx::Value v = kx::KXJsonSource::jsonFromBytes(kx::Data(std::move(bytes)), &failure);
        outcome = v.isPresent() ? "read" : failure.find("refused") != std::string::npos ? "refused" : "failed";
    } else if (!bytes.empty() && side == "unbounded") {
        kx::JZJsonParser parser;
        const kx::Value v = parser.objectWithString(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        outcome = v.isPresent() ? "read" : "failed";
    } else if (!bytes.empty() && side == "file") {
        outcome = "read";
#ifdef KX_HAVE_RAPIDJSON
    } else if (!bytes.empty() && side == "rapidjson") {
        rapidjson::Document d;
        d.Parse(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        outcome = d.HasParseError() ? "failed" : "read";
#endif
    }
    std::printf("%s\n", outcome.c_str());
    std::fflush(stdout);
    for (auto _ : state) {
    }
    ::_exit(0);
}

[[maybe_unused]] const bool peakSideRegistered = [] {
    if (std::getenv(kPeakSideVariable)) benchmark::RegisterBenchmark("BM_JsonPeakSide", BM_JsonPeakSide);
    return true;
}();

#ifdef KX_HAVE_RAPIDJSON
void runPeakPair(benchmark::State& state, const std::string& text) {
    const bench::TempDocument file("kxbench-json-peak", text);
    if (file.path().empty()) {
        state.SkipWithError("no temporary file");
        return;
    }
    const std::string& path = file.path();
    const bool written = file.written();
    const std::string self = bench::ownFolder() + "/kxbench";
    auto run = [&](const char* side) {
        ::setenv(kPeakSideVariable, (std::string(side) + ":" + path).c_str(), 1);
        bench::ChildRun r = bench::runChild({self, "--benchmark_filter=^BM_JsonPeakSide$"});
        ::unsetenv(kPeakSideVariable);
        return r;
    };
    for (auto _ : state) {
        if (!written) {
            state.SkipWithError("could not write the document");
            break;
        }
        // Three processes a side, alternating; the median peak of each.
        std::vector<bench::ChildRun> ours, unbounded, peer, file;
        for (int round = 0; round < 3; ++round) {
            ours.push_back(run("kx"));
            peer.push_back(run("rapidjson"));
            unbounded.push_back(run("unbounded"));
            file.push_back(run("file"));
        }
        if (!peer.front().ok || peer.front().output != "read") {
            state.SkipWithError("RapidJSON did not read the document");
            break;
        }
        const double oursPeak = bench::medianPeakMiB(ours), peerPeak = bench::medianPeakMiB(peer),
                     unboundedPeak = bench::medianPeakMiB(unbounded), floor = bench::medianPeakMiB(file);
        state.SetIterationTime(1);
        state.SetLabel("ours " + ours.front().output);
        state.counters["peak_MiB"] = oursPeak;
        state.counters["rapidjson_peak_MiB"] = peerPeak;
        state.counters["unbounded_peak_MiB"] = unboundedPeak;
        state.counters["file_peak_MiB"] = floor;
        state.counters["peak_ratio"] = oursPeak / peerPeak;
        state.counters["unbounded_peak_ratio"] = unboundedPeak / peerPeak;
        // What each made beyond reading the file.
        state.counters["made_ratio"] = (oursPeak - floor) / std::max(peerPeak - floor, 1.0);
        state.counters["unbounded_made_ratio"] = (unboundedPeak - floor) / std::max(peerPeak - floor, 1.0);
    }
}

const std::string& emptyObjectList() {
    static const std::string text = [] {
        std::string s = "[{}";
        s.reserve(60 * 1000 * 1000 + 8);
        while (s.size() < 60 * 1000 * 1000) s += ",{}";
        return s + "]";
    }();
    return text;
}

const std::string& recordList() {
    static const std::string text = [] {
        bench::Sequence seq(0x5eed);
        std::string s = "[";
        s.reserve(60 * 1000 * 1000 + 256);
        for (int i = 0; s.size() < 60 * 1000 * 1000; ++i) {
            if (i) s += ',';
            s += "{\"id\":" + std::to_string(i) + ",\"title\":\"Item number " + std::to_string(seq.next() % 1000000) +
                 "\",\"price\":" + std::to_string(seq.below(100000)) + ".5,\"open\":" +
                 (seq.below(2) ? "true" : "false") + ",\"tags\":[\"a\",\"b\"]}";
        }
        return s + "]";
    }();
    return text;
}

void BM_JsonEmptyObjectListPeak_RatioToRapidJSON(benchmark::State& state) { runPeakPair(state, emptyObjectList()); }
BENCHMARK(BM_JsonEmptyObjectListPeak_RatioToRapidJSON)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_JsonRecordListPeak_RatioToRapidJSON(benchmark::State& state) { runPeakPair(state, recordList()); }
BENCHMARK(BM_JsonRecordListPeak_RatioToRapidJSON)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
#endif

}  // namespace
