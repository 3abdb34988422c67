// Loading and applying a large configuration (1,000 screens, 1,000 data sources, 1,000
// styles), beside libplist's raw parse of the same file as the floor: reading a configuration
// cannot be faster than parsing its property list. The ratio is what matters.
#include <benchmark/benchmark.h>

#include <plist/plist.h>

#include <cstdint>
#include <string>


#include "PairedRuns.h"
#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXConfigManager.h"
#include "engine/config/KXConfig.h"
#include "engine/config/KXControllerDefinition.h"
#include "engine/config/KXDataSourceDefinition.h"
#include "engine/config/KXSerialize.h"
#include "engine/ui/KXStyle.h"
#include "platform/foundation/PropertyList.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"

namespace {

// Number of styles, data sources and screens each. Uids run from 0 to this less one, so it must be
// at least 1 for the root screen, "screen0", to exist.
constexpr int kCount = 1000;

// Builds the configuration through the engine's own classes and serialises it on the first call;
// later calls return the same bytes, so every benchmark here works on identical input. The
// benchmarks call it ahead of their loops, which keeps the building out of the timings.
const kx::Data& configFile() {
    static const kx::Data data = [] {
        auto config = std::make_shared<kx::KXConfig>();
        config->uid_ = "large";
        config->rootControllerDefinitionId_ = "screen0";
        for (int i = 0; i < kCount; ++i) {
            std::string n = std::to_string(i);
            auto style = std::make_shared<kx::KXStyle>();
            style->uid_ = "style" + n;
            style->fontName_ = "HelveticaNeue";
            // Sizes cycle from 10 to 19: style 23 gets 13.
            style->fontSize_ = static_cast<float>(10 + i % 10);
            // One hex digit repeated six times after "#ff": style 26 takes digit 10, giving
            // "#ffaaaaaa".
            style->setForeColor("#ff" + std::string(6, "0123456789abcdef"[i % 16]));
            // Negative sizes from -1 to -6: style 8 gets -(1 + 2) = -3.
            style->elementSize_ = -(1 + i % 6);
            config->addStyle(style);

            auto source = std::make_shared<kx::KXDataSourceDefinition>();
            source->uid_ = "source" + n;
            source->className_ = "KXXMLDataSource";
            source->properties_->setObjectForKey(kx::Value("http://127.0.0.1/feed" + n + ".xml"), kx::Value("url"));
            source->properties_->setObjectForKey(kx::Value("rss.channel.item"), kx::Value("rootKeyPath"));
            config->addDataSourceDefinition(source);

            auto screen = std::make_shared<kx::KXControllerDefinition>();
            screen->uid_ = "screen" + n;
            screen->className_ = "KXItemListViewController";
            // Screen n refers to source n and style n by uid, so these strings must keep the
            // spelling used above or the references would match nothing.
            screen->properties_->setObjectForKey(kx::Value("source" + n), kx::Value("dataSourceId"));
            screen->properties_->setObjectForKey(kx::Value("Screen " + n), kx::Value("title"));
            screen->properties_->setObjectForKey(kx::Value("style" + n), kx::Value("styleId"));
            config->addControllerDefinition(screen);
        }
        return *kx::KXSerialize::dataFromObject(kx::Value(config));
    }();
    return data;
}

// Sets state on the shared delegate and configuration manager, which stays in place for benchmarks
// that run later. The uid has to equal the one configFile gives its configuration.
void showConfiguration() {
    auto delegate = kx::KXAppDelegate::appDelegate();
    delegate->currentPlatform = "m";
    delegate->currentLanguage = "en";
    delegate->currentCountry = "US";
    delegate->currentLocaleModifier = "~Len_US";
    kx::KXConfigManager::sharedInstance()->setCurrentConfigUid(kx::Value("large"));
}

// Times turning the bytes into a configuration object. The object lives inside the loop body, so
// destroying it is part of each iteration's time.
void BM_ConfigLoad_KX(benchmark::State& state) {
    const kx::Data& data = configFile();
    for (auto _ : state) {
        kx::Value config = kx::KXSerialize::objectFromData(data);
        if (!config.as<kx::KXConfig>()) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(config);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_ConfigLoad_KX)->Unit(benchmark::kMillisecond);

// Times applying alone: the configuration is loaded once before the loop, and the same object is
// applied again in each iteration.
void BM_ConfigApply_KX(benchmark::State& state) {
    showConfiguration();
    auto config = kx::KXSerialize::objectFromData(configFile()).as<kx::KXConfig>();
    for (auto _ : state) kx::KXConfig::apply(config);
    // One style, one source and one screen per index make 3 * 1000 = 3,000 items an iteration.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 3 * kCount));
}
BENCHMARK(BM_ConfigApply_KX)->Unit(benchmark::kMillisecond);

// Unlike the apply benchmark, each iteration applies a newly loaded object, so loading, applying
// and releasing the object are timed together.
void BM_ConfigLoadAndApply_KX(benchmark::State& state) {
    showConfiguration();
    const kx::Data& data = configFile();
    for (auto _ : state) {
        auto config = kx::KXSerialize::objectFromData(data).as<kx::KXConfig>();
        kx::KXConfig::apply(config);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_ConfigLoadAndApply_KX)->Unit(benchmark::kMillisecond);

// Our property-list reader alone, between the floor and the full load.
void BM_ConfigParse_PropertyList(benchmark::State& state) {
    const kx::Data& data = configFile();
    for (auto _ : state) {
        auto v = plat::PropertyList::read(data);
        if (!v) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_ConfigParse_PropertyList)->Unit(benchmark::kMillisecond);

void BM_ConfigParse_libplist(benchmark::State& state) {
    const kx::Data& data = configFile();
    for (auto _ : state) {
        // Reset for each iteration, so a failed parse leaves null and cannot pass for the previous
        // tree.
        plist_t root = nullptr;
        plist_from_xml(reinterpret_cast<const char*>(data.bytes()), static_cast<uint32_t>(data.size()), &root);
        if (!root) state.SkipWithError("parse failed");
        // Freed within the loop, so the peer also pays for releasing what it made, as our side
        // does when its value goes out of scope.
        plist_free(root);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_ConfigParse_libplist)->Unit(benchmark::kMillisecond);

// The goal's figure: a whole load (reading and making the configuration's objects) beside
// libplist's parse of the same bytes, alternating, after two warm-up pairs, the median ratio
// of 22 rounds.
void BM_ConfigLoad_RatioToLibplist(benchmark::State& state) {
    const kx::Data& data = configFile();
    for (auto _ : state) {
        // Shared by both sides and gathered over all their runs: once false it stays false, and
        // the failure is reported after the rounds.
        bool ok = true;
        auto p = bench::pairedMedians(
            22,
            [&] {
                kx::Value config = kx::KXSerialize::objectFromData(data);
                ok = ok && config.as<kx::KXConfig>() != nullptr;
            },
            [&] {
                plist_t root = nullptr;
                plist_from_xml(reinterpret_cast<const char*>(data.bytes()), static_cast<uint32_t>(data.size()), &root);
                ok = ok && root;
                plist_free(root);
            },
            2);
        bench::report(state, p, "libplist");
        if (!ok) state.SkipWithError("load failed");
    }
}
// A single iteration already holds all the rounds. Manual time is used because the wall clock
// around the body would cover both sides together.
BENCHMARK(BM_ConfigLoad_RatioToLibplist)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
