// The sort manager's full pass (keys, stable sort, sections, filter, placement) over 10k and
// 100k dictionary items, beside the floor: std::stable_sort of the same items on keys computed
// beforehand (ICU collation keys for the text, the doubles for numbers and dates). Three
// passes: by text (letter sections, a text filter on the name), by number (numeric ranges)
// and by date (month ranges). Compare milliseconds; the ratio is what matters.
#include <benchmark/benchmark.h>
#include <unicode/coll.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/data/KXSortManager.h"
#include "platform/foundation/Locale.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"

namespace {

// Sorts the same generated items through the sort manager and through std::stable_sort. Both
// benchmarks take an item count and a key number, which picks from this array: 0 the name, 1 the
// number, 2 the date. They share one cached fixture per count, which holds the data twice: as
// dictionaries for the manager and as plain vectors for the floor. Index i means the same item in
// both forms.
const char* const kKeys[] = {"name", "n", "d"};

struct Fixture {
    kx::Ref<kx::Array> items;
    std::vector<std::string> names;
    std::vector<double> numbers, dates;
};

const Fixture& fixture(std::size_t count) {
    // Holding each fixture by pointer keeps returned references valid when a later count makes the
    // vector grow and move its elements.
    static std::vector<std::unique_ptr<Fixture>> cache;
    for (auto& f : cache)
        if (f->names.size() == count) return *f;
    static const char* const kSyllables[] = {"ma", "ré", "Lo", "çi", "ün", "Ta", "bé", "Ka", "zo", "Ñu",
                                             "pe", "ô", "Al", "Øs", "vi", "Ex", "do", "ja", "Éc", "ri"};
    // The fixed seed gives the same items on each run, so timings from different runs compare.
    std::mt19937 rng(42);
    auto f = std::make_unique<Fixture>();
    f->items = kx::Array::make();
    for (std::size_t i = 0; i < count; ++i) {
        std::string name;
        // rng() % 3 is 0 to 2, so a name has two to four syllables.
        for (int s = 0, n = 2 + static_cast<int>(rng() % 3); s < n; ++s) name += kSyllables[rng() % 20];
        double number = static_cast<double>(rng() % 100000) / 100.0;
        double date = 7.0e8 + static_cast<double>(rng() % 60000000);  // about two years
        f->items->addObject(kx::Value(kx::Dictionary::of(
            {{kx::Value("name"), kx::Value(name)}, {kx::Value("n"), kx::Value(number)},
             {kx::Value("d"), kx::Value(kx::Date{date})}})));
        // The move must stay after the dictionary is built, since that reads name too.
        f->names.push_back(std::move(name));
        f->numbers.push_back(number);
        f->dates.push_back(date);
    }
    cache.push_back(std::move(f));
    return *cache.back();
}

void BM_SortSectionFilter_KX(benchmark::State& state) {
    plat::Locale::setCurrent(plat::Locale("en_US"));
    const Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
    const int key = static_cast<int>(state.range(1));
    kx::KXSortManager m;
    m.enableHeaders_ = m.enableIndex_ = true;
    // Only the text pass filters, so its time includes work the number and date passes skip.
    if (key == 0) {
        m.filter_ = kx::Value("a");
        m.addFilterKeyPath("name");
    }
    for (auto _ : state) {
        // The type and sort key are set again for each pass, inside the timed loop, on one manager
        // that is reused throughout.
        m.type_ = 0;
        m.setPrimarySortKeyAscendingForTypeAndFormat(kKeys[key], true, 0, std::nullopt);
        m.sortAndDistributeItemsAmongSections(f.items);
        benchmark::DoNotOptimize(m.itemCount_);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_SortSectionFilter_StableSortOnPrecomputedKeys(benchmark::State& state) {
    const Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
    const int key = static_cast<int>(state.range(1));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale("en_US"), status));
    // Secondary strength tells accents apart but ignores case, so "Ta" and "ta" get equal keys.
    collator->setStrength(icu::Collator::SECONDARY);
    std::vector<std::string> keys;
    for (const auto& name : f.names) {
        icu::UnicodeString u = icu::UnicodeString::fromUTF8(name);
        // The call with no buffer only returns the length needed, and the second call fills the
        // string. The length counts ICU's closing zero byte, so each key ends with one.
        std::string k(static_cast<std::size_t>(collator->getSortKey(u, nullptr, 0)), '\0');
        collator->getSortKey(u, reinterpret_cast<uint8_t*>(k.data()), static_cast<int32_t>(k.size()));
        keys.push_back(std::move(k));
    }
    // For key 0 this picks the dates, but the text branch below never reads them.
    const std::vector<double>& values = key == 1 ? f.numbers : f.dates;
    std::vector<std::size_t> order(f.names.size());
    for (auto _ : state) {
        // Restores the order 0, 1, 2 and so on; without it, later iterations would sort an already
        // sorted list.
        std::iota(order.begin(), order.end(), std::size_t{0});
        if (key == 0)
            std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
        else
            std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return values[a] < values[b]; });
        benchmark::DoNotOptimize(order.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_SortSectionFilter_KX)->ArgsProduct({{10000, 100000}, {0, 1, 2}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SortSectionFilter_StableSortOnPrecomputedKeys)
    ->ArgsProduct({{10000, 100000}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
