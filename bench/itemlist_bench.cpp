// ItemListReload: one reload of an item-list screen in a window (sort by title then number,
// letter sections with the index, the row height measured from the layout, the table reloaded
// with cells for the rows in sight) over 1k, 10k and 100k dictionary items holding a title, a
// date, a number and a place; and one filter keystroke over two keys (title and place) at 10k
// and 100k. Beside it, in the same rounds and alternating which goes first, the peer: plain
// C++ over the same records held as structs, doing the same data work each pass: ICU sort
// keys for the titles (secondary strength, as the list compares), std::stable_sort on (title,
// number), placing them into the list's sections ("#", then A to Z, each from its letter as the
// sort compares up to the next), and for the keystroke a case- and accent-insensitive substring
// test of both fields first. Both sides must end with the same items in each section. The peer
// has no screen, table or cells, so `ratio` (reload / peer) includes what the screen adds;
// `sort_ratio` is the sort manager's share (the screen's sort pass alone) over the same peer.
#include <benchmark/benchmark.h>
#include <unicode/coll.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "PairedRuns.h"
#include "engine/data/KXSortManager.h"
#include "engine/screens/KXItemListViewController.h"
#include "engine/ui/KXTableView.h"
#include "platform/device/Device.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/RunLoop.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/ui/Window.h"

namespace {

struct Record {
    std::string title, place;
    double date = 0, number = 0;
};

struct Data {
    std::vector<Record> records;
    kx::Ref<kx::Array> items;
};

const Data& data(std::size_t count) {
    static std::map<std::size_t, std::unique_ptr<Data>> cache;
    auto& slot = cache[count];
    if (slot) return *slot;
    static const char* const kSyllables[] = {"ma", "ré", "Lo", "çi", "ün", "Ta", "bé", "Ka", "zo", "Ñu",
                                             "pe", "ô", "Al", "Øs", "vi", "Ex", "do", "ja", "Éc", "ri"};
    bench::Sequence seq(7);
    slot = std::make_unique<Data>();
    slot->items = kx::Array::make();
    for (std::size_t i = 0; i < count; ++i) {
        Record r;
        for (int s = 0, n = 2 + int(seq.below(3)); s < n; ++s) r.title += kSyllables[seq.below(20)];
        r.place = std::string(kSyllables[seq.below(20)]) + kSyllables[seq.below(20)] + " street " +
                  std::to_string(seq.below(200));
        r.number = double(seq.below(100000)) / 100.0;
        r.date = 7.0e8 + double(seq.below(60000000));
        slot->items->addObject(kx::Value(kx::Dictionary::of({{kx::Value("title"), kx::Value(r.title)},
                                                              {kx::Value("date"), kx::Value(kx::Date{r.date})},
                                                              {kx::Value("number"), kx::Value(r.number)},
                                                              {kx::Value("place"), kx::Value(r.place)}})));
        slot->records.push_back(std::move(r));
    }
    return *slot;
}

// ---- the peer

std::string fold(const std::string& text) {
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out(text);
        for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return out;
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    icu::UnicodeString decomposed = nfd->normalize(icu::UnicodeString::fromUTF8(text), status);
    icu::UnicodeString kept;
    for (int32_t i = 0; i < decomposed.length(); i += U16_LENGTH(decomposed.char32At(i))) {
        UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK) kept.append(c);
    }
    kept.foldCase();
    std::string out;
    kept.toUTF8String(out);
    return out;
}

struct Peer {
    std::unique_ptr<icu::Collator> collator;
    Peer() {
        UErrorCode status = U_ZERO_ERROR;
        collator.reset(icu::Collator::createInstance(icu::Locale("en_US"), status));
        collator->setStrength(icu::Collator::SECONDARY);
    }
    std::vector<std::string> dividers;  // sort keys of "A" to "Z"
    // One pass: keep (filter), key, sort, section. Returns the number of items in each section.
    std::vector<std::size_t> pass(const std::vector<Record>& records, const std::string& filter) {
        std::vector<std::size_t> kept;
        kept.reserve(records.size());
        const std::string needle = filter.empty() ? std::string() : fold(filter);
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (needle.empty() || fold(records[i].title).find(needle) != std::string::npos ||
                fold(records[i].place).find(needle) != std::string::npos) {
                kept.push_back(i);
            }
        }
        std::vector<std::string> keys(records.size());
        for (std::size_t i : kept) {
            icu::UnicodeString u = icu::UnicodeString::fromUTF8(records[i].title);
            std::string& k = keys[i];
            k.resize(std::size_t(collator->getSortKey(u, nullptr, 0)));
            collator->getSortKey(u, reinterpret_cast<uint8_t*>(k.data()), int32_t(k.size()));
        }
        std::stable_sort(kept.begin(), kept.end(), [&](std::size_t a, std::size_t b) {
            if (int c = keys[a].compare(keys[b])) return c < 0;
            return records[a].number < records[b].number;
        });
        // The list's sections: "#" then one per letter A to Z, each holding the sorted titles
        // from its letter (compared as the sort compares) up to the next letter.
        if (dividers.empty()) {
            for (char c = 'A'; c <= 'Z'; ++c) {
                icu::UnicodeString u(static_cast<UChar>(c));
                std::string k(std::size_t(collator->getSortKey(u, nullptr, 0)), '\0');
                collator->getSortKey(u, reinterpret_cast<uint8_t*>(k.data()), int32_t(k.size()));
                dividers.push_back(std::move(k));
            }
        }
        std::vector<std::size_t> counts(dividers.size() + 1, 0);
        std::size_t s = 0;
        for (std::size_t i : kept) {
            while (s < dividers.size() && keys[i].compare(dividers[s]) >= 0) ++s;
            ++counts[s];
        }
        benchmark::DoNotOptimize(counts.data());
        return counts;
    }
};

// ---- our side

struct Screen {
    kx::Ref<plat::Window> window;
    kx::Ref<kx::KXItemListViewController> list;
};

Screen showList(const kx::Ref<kx::Array>& items) {
    plat::Device::useProfileNamed("phone");
    plat::Locale::setCurrent(plat::Locale("en_US"));
    bench::useEnglishUSApp("bench");
    Screen s;
    s.window = std::make_shared<plat::Window>(plat::Rect(0, 0, 320, 480));
    s.window->makeKeyAndVisible();
    s.list = std::make_shared<kx::KXItemListViewController>();
    s.list->setDataSource(kx::Value(items));
    s.list->primarySortKey_ = "title";
    s.list->secondarySortKey_ = "number";
    s.list->enableHeaders_ = s.list->enableIndex_ = true;
    s.window->setRootViewController(s.list);
    plat::RunLoop::main()->runUntilIdle();
    return s;
}

double seconds(const std::function<void()>& work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void run(benchmark::State& state, const char* filter) {
    const std::size_t count = std::size_t(state.range(0));
    const Data& d = data(count);
    Screen screen = showList(d.items);
    if (filter) {
        screen.list->filterKeys_ = kx::Array::of({kx::Value("title"), kx::Value("place")});
        screen.list->filterValue_ = kx::Value(filter);
    }
    Peer peer;
    const int rounds = count >= 100000 ? 7 : count >= 10000 ? 21 : 61;
    std::vector<std::size_t> peerSections;
    for (auto _ : state) {
        std::vector<double> reload, sort, plain;
        for (int i = 0; i < rounds; ++i) {
            auto ours = [&] {
                reload.push_back(seconds([&] { screen.list->reload(); }));
                sort.push_back(seconds([&] { screen.list->sortAndFilterNow(); }));
            };
            auto theirs = [&] { plain.push_back(seconds([&] { peerSections = peer.pass(d.records, filter ? filter : ""); })); };
            if (i % 2 == 0) {
                ours();
                theirs();
            } else {
                theirs();
                ours();
            }
        }
        const bench::Paired whole = bench::summarise(reload, plain);
        bench::report(state, whole, "peer");
        state.counters["kx_sort_ms"] = bench::medianOf(sort) * 1e3;
        state.counters["sort_ratio"] = bench::summarise(sort, plain).ratio();
    }
    // Both sides did the same work: the same sections, each holding as many items.
    const kx::KXSortManager& sorted = screen.list->sortManager();
    std::vector<std::size_t> ourSections;
    for (std::size_t i = 0; i < sorted.sectionCount(); ++i) ourSections.push_back(sorted.itemCountForSection(i));
    if (ourSections != peerSections) state.SkipWithError("the two sides made different sections");
    state.counters["sections"] = double(ourSections.size());
    state.counters["peer_sections"] = double(peerSections.size());
    state.counters["visible"] = double(screen.list->itemCount());
    state.counters["cells"] = double(screen.list->tblView()->visibleCells().size());
    screen.window->setRootViewController(nullptr);
    plat::RunLoop::main()->runUntilIdle();
}

void BM_ItemListReload(benchmark::State& state) { run(state, nullptr); }
void BM_ItemListFilterKeystroke(benchmark::State& state) { run(state, "ma"); }

}  // namespace

BENCHMARK(BM_ItemListReload)->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ItemListFilterKeystroke)->Arg(10000)->Arg(100000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
