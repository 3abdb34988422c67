// 100,000 resolutions of a 200-character URL template with five macros (item value, variable,
// setting, device fact, formatted date), beside the same substitution done with std::string
// find/replace over values computed beforehand: the floor, since it does no lookups at all.
// Also the cost of a text of the same length without macros. Compare the rates.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXConfigManager.h"
#include "engine/config/KXConfig.h"
#include "engine/macros/KXMacroManager.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/Dictionary.h"

namespace {

// Each benchmark repeats one operation this many times inside every timed iteration and reports
// the product as items processed, so the rates compare directly. The engine benchmarks and the
// find/replace peer first call setUp, which fills process-wide singletons and the shared item
// once; the copying floor needs only kPlain. An iteration shown as 100 ms means 1 microsecond per
// operation.
constexpr int kResolutions = 100000;

const std::string kTemplate =
    "https://api.example.com/v2/catalogue/items/$ITEM(id)/details?session=$VAR(session)"
    "&region=$SETTINGS(region)&device=$DEVICE(uniqueKXIdentifier)&since=$ITEM(updated,dt[w3ciso])"
    "&fields=title,price,stock,images&lang=en";

// The same length, no macros.
const std::string kPlain = [] {
    // The stem has 92 characters and kTemplate 214, so 31 additions of four reach 216 and the
    // final cut drops two. kTemplate must stay defined above, since it is read here during static
    // initialisation.
    std::string s = "https://api.example.com/v2/catalogue/items/list/details?session=none&region=none&device=none";
    while (s.size() < kTemplate.size()) s += "&x=1";
    return s.substr(0, kTemplate.size());
}();

// Holds an empty Ref until setUp assigns through the returned reference, so call setUp before
// reading it.
kx::Ref<kx::Dictionary>& item() {
    static kx::Ref<kx::Dictionary> it;
    return it;
}

void setUp() {
    // The library may call a benchmark function several times while it settles the iteration
    // count, and several benchmarks share this state, so the work runs only on the first call.
    static bool done = false;
    if (done) return;
    done = true;
    std::string pattern = (std::filesystem::temp_directory_path() / "kx-macrobench-XXXXXX").string();
    // mkdtemp overwrites the six X's in place, so pattern then holds the real folder name. If it
    // fails, the home root stays as it was.
    if (::mkdtemp(pattern.data())) plat::ApplicationHome::setRoot(pattern);
    auto config = std::make_shared<kx::KXConfig>();
    config->uid_ = "bench";
    kx::KXConfigManager::sharedInstance()->focusConfig(config);
    auto delegate = std::make_shared<kx::KXAppDelegate>();
    delegate->uniqueKXIdentifier = "KX-0123456789";
    kx::KXAppDelegate::setAppDelegate(delegate);
    // The key contains the uid_ given to the configuration above and the name inside
    // $SETTINGS(region); keep them in step.
    plat::UserDefaults::standardUserDefaults()->setObjectForKey(kx::Value("eu-west"), "kx_setting_bench_region");
    kx::KXMacroManager::sharedInstance()->setValueForVar(kx::Value("s-42"), "session");
    item() = kx::Dictionary::of({{"id", kx::Value(12345)}, {"updated", kx::Value(kx::Date{700000000.0})}});
}

void BM_Macros_ResolveTemplate(benchmark::State& state) {
    setUp();
    kx::KXMacroManager& macros = *kx::KXMacroManager::sharedInstance();
    // Both arguments are built before the loop, so the timing leaves out their construction.
    kx::Value text(kTemplate);
    kx::Value it(item());
    for (auto _ : state) {
        for (int i = 0; i < kResolutions; ++i) benchmark::DoNotOptimize(macros.resolveMacroWithItem(text, it));
    }
    state.SetItemsProcessed(state.iterations() * kResolutions);
}
BENCHMARK(BM_Macros_ResolveTemplate)->Unit(benchmark::kMillisecond);

// The same template over an item whose values are text: what the engine costs without the
// number and date formatting of the type system.
void BM_Macros_ResolveTemplateTextValues(benchmark::State& state) {
    setUp();
    kx::KXMacroManager& macros = *kx::KXMacroManager::sharedInstance();
    kx::Value text(kTemplate);
    // A separate dictionary leaves the shared item with its number and date for the other
    // benchmarks.
    kx::Value it(kx::Dictionary::of({{"id", kx::Value("12345")}, {"updated", kx::Value("2023-03-07T20:26:40Z")}}));
    for (auto _ : state) {
        for (int i = 0; i < kResolutions; ++i) benchmark::DoNotOptimize(macros.resolveMacroWithItem(text, it));
    }
    state.SetItemsProcessed(state.iterations() * kResolutions);
}
BENCHMARK(BM_Macros_ResolveTemplateTextValues)->Unit(benchmark::kMillisecond);

void BM_Macros_FindReplacePeer(benchmark::State& state) {
    setUp();
    // The values the engine would find, computed once.
    kx::KXMacroManager& macros = *kx::KXMacroManager::sharedInstance();
    // The engine itself supplies the values, before the timing. Each token must be spelled exactly
    // as in kTemplate, or the search misses it and the peer does less work.
    const std::vector<std::pair<std::string, std::string>> values = {
        {"$ITEM(id)", macros.resolveMacroWithItem(kx::Value("$ITEM(id)"), kx::Value(item())).str()},
        {"$VAR(session)", macros.resolveMacro(kx::Value("$VAR(session)")).str()},
        {"$SETTINGS(region)", macros.resolveMacro(kx::Value("$SETTINGS(region)")).str()},
        {"$DEVICE(uniqueKXIdentifier)", macros.resolveMacro(kx::Value("$DEVICE(uniqueKXIdentifier)")).str()},
        {"$ITEM(updated,dt[w3ciso])",
         macros.resolveMacroWithItem(kx::Value("$ITEM(updated,dt[w3ciso])"), kx::Value(item())).str()},
    };
    for (auto _ : state) {
        for (int i = 0; i < kResolutions; ++i) {
            // Replacing edits the string, so each pass needs a fresh copy; a reused one would have
            // no tokens left.
            std::string s = kTemplate;
            for (const auto& [token, value] : values) {
                // One search per token is enough because each occurs once in kTemplate: $ITEM(id),
                // for example, is found at offset 43 and its 9 characters are replaced.
                std::size_t at = s.find(token);
                if (at != std::string::npos) s.replace(at, token.size(), value);
            }
            benchmark::DoNotOptimize(s);
        }
    }
    state.SetItemsProcessed(state.iterations() * kResolutions);
}
BENCHMARK(BM_Macros_FindReplacePeer)->Unit(benchmark::kMillisecond);

void BM_Macros_TextWithoutMacros(benchmark::State& state) {
    setUp();
    kx::KXMacroManager& macros = *kx::KXMacroManager::sharedInstance();
    kx::Value text(kPlain);
    kx::Value it(item());
    for (auto _ : state) {
        // The same call as for the template, so the gap between the two rates comes from the
        // macros in the text.
        for (int i = 0; i < kResolutions; ++i) benchmark::DoNotOptimize(macros.resolveMacroWithItem(text, it));
    }
    state.SetItemsProcessed(state.iterations() * kResolutions);
}
BENCHMARK(BM_Macros_TextWithoutMacros)->Unit(benchmark::kMillisecond);

// The floor for a text without macros: copying it.
void BM_Macros_CopyPeer(benchmark::State& state) {
    for (auto _ : state) {
        for (int i = 0; i < kResolutions; ++i) {
            // At 214 characters the text exceeds the inline buffer of the usual std::string
            // implementations, so this floor includes a heap allocation.
            std::string s = kPlain;
            benchmark::DoNotOptimize(s);
        }
    }
    state.SetItemsProcessed(state.iterations() * kResolutions);
}
BENCHMARK(BM_Macros_CopyPeer)->Unit(benchmark::kMillisecond);

}  // namespace
