// Laying out list rows and looking up styles. Rows of the built-in "Name_Description" layout and
// of a three-level, twelve-leaf layout with labels are laid out at width 320 as a list does it:
// a measuring pass (height 0) and a placing pass at the measured height. The peer measures the
// same rows' texts alone with plain Pango calls (a layout per text, as a list that sized each
// row by its texts would). Compare microseconds per row ("us_per_row"). The style lookups
// run against a shown configuration of 100 styles (hits on configured and built-in ids, and
// misses), paired with a plain hash map of the same records.
#include <benchmark/benchmark.h>
#include <pango/pangocairo.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "BenchSupport.h"
#include "PairedRuns.h"
#include "engine/app/KXAppDelegate.h"
#include "engine/config/KXConfig.h"
#include "engine/config/KXDisplayDefinition.h"
#include "engine/ui/KXLayout.h"
#include "engine/ui/KXLayoutLeaf.h"
#include "engine/ui/KXLayoutManager.h"
#include "engine/ui/KXLayoutSplit.h"
#include "engine/ui/KXStyle.h"
#include "engine/ui/KXStyleManager.h"
#include "platform/ui/Application.h"

namespace {

void showConfig() {
    static bool done = [] {
        bench::useEnglishUSApp("bench");
        auto config = std::make_shared<kx::KXConfig>();
        for (int i = 0; i < 100; ++i) {
            auto style = std::make_shared<kx::KXStyle>();
            style->uid_ = "style" + std::to_string(i);
            style->fontSize_ = static_cast<float>(10 + i % 8);
            config->addStyle(style);
        }
        kx::KXConfig::apply(config);
        return true;
    }();
    (void)done;
}

const char* const kWords[] = {"Account", "balance", "of", "the", "last", "transfer", "pending", "settings", "notes"};

struct RowTexts {
    std::vector<std::string> texts;
};

// The texts a row shows: for Name_Description a name and a description; for the twelve-leaf
// layout twelve labels and twelve short values.
std::vector<RowTexts> rows(int count, bool twelve) {
    std::vector<RowTexts> out;
    for (int i = 0; i < count; ++i) {
        RowTexts r;
        if (!twelve) {
            r.texts.push_back("Item " + std::to_string(i));
            std::string d;
            for (int w = 0; w < 6; ++w) d += std::string(w ? " " : "") + kWords[(i + w * 3) % 9];
            r.texts.push_back(d);
        } else {
            for (int k = 0; k < 12; ++k) {
                r.texts.push_back(std::string(kWords[k % 9]) + " " + std::to_string(k));
                r.texts.push_back(std::to_string(i * 12 + k));
            }
        }
        out.push_back(std::move(r));
    }
    return out;
}

kx::Ref<kx::KXLayout> twelveLeafLayout() {
    auto leaf = [](int n) {
        auto d = std::make_shared<kx::KXDisplayDefinition>();
        d->dataType_ = 1;
        d->dataTypeFormat_ = "t[A9@]";
        d->label_ = std::string(kWords[n % 9]) + " " + std::to_string(n);
        d->styleId_ = "value";
        auto l = std::make_shared<kx::KXLayoutLeaf>();
        l->displayDefinition_ = d;
        l->weight_ = n % 2;
        return l;
    };
    auto split = [](bool vertical) {
        auto s = std::make_shared<kx::KXLayoutSplit>();
        s->verticalSplit_ = vertical;
        return s;
    };
    auto top = split(false);
    int n = 0;
    for (int g = 0; g < 2; ++g) {
        auto group = split(false);
        group->verticalWeight_ = static_cast<float>(g);
        for (int r = 0; r < 2; ++r) {
            auto row = split(true);
            for (int k = 0; k < 3; ++k) row->children_->addObject(kx::Value(leaf(n++)));
            group->children_->addObject(kx::Value(row));
        }
        top->children_->addObject(kx::Value(group));
    }
    auto layout = std::make_shared<kx::KXLayout>();
    layout->uid_ = "twelve";
    layout->displayLabels_ = true;
    layout->root_ = kx::Value(top);
    return layout;
}

void layoutRows(benchmark::State& state, const kx::Ref<kx::KXLayout>& layout) {
    const int count = static_cast<int>(state.range(0));
    auto base = kx::KXStyleManager::sharedInstance()->getStyle(kx::Value("list_default"));
    for (auto _ : state) {
        for (int i = 0; i < count; ++i) {
            layout->layoutInRectWithBaseStyleAndBaseLabelStyle({0, 0, 320, 0}, base, nullptr);
            double h = layout->bounds().size.height;
            layout->layoutInRectWithBaseStyleAndBaseLabelStyle({0, 0, 320, h}, base, nullptr);
            benchmark::DoNotOptimize(layout->bounds());
        }
    }
    state.counters["us_per_row"] =
        benchmark::Counter(static_cast<double>(count) * 1e-6, benchmark::Counter::kIsIterationInvariantRate |
                                                                  benchmark::Counter::kInvert);
}

void BM_Layout_NameDescription(benchmark::State& state) {
    showConfig();
    layoutRows(state, kx::KXLayoutManager::sharedInstance()->getLayout(kx::Value("Name_Description")));
}
BENCHMARK(BM_Layout_NameDescription)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_Layout_TwelveLeavesWithLabels(benchmark::State& state) {
    showConfig();
    layoutRows(state, twelveLeafLayout());
}
BENCHMARK(BM_Layout_TwelveLeavesWithLabels)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The peer: each row's texts measured with plain Pango, one layout per text.
void pangoRows(benchmark::State& state, bool twelve) {
    const int count = static_cast<int>(state.range(0));
    const std::vector<RowTexts> all = rows(count, twelve);
    PangoFontMap* map = pango_cairo_font_map_get_default();
    PangoContext* context = pango_font_map_create_context(map);
    PangoFontDescription* valueFont = pango_font_description_from_string("Liberation Sans 14px");
    PangoFontDescription* labelFont = pango_font_description_from_string("Liberation Sans 11px");
    for (auto _ : state) {
        for (const RowTexts& r : all) {
            for (std::size_t k = 0; k < r.texts.size(); ++k) {
                PangoLayout* layout = pango_layout_new(context);
                pango_layout_set_font_description(layout, k % 2 ? labelFont : valueFont);
                pango_layout_set_text(layout, r.texts[k].data(), static_cast<int>(r.texts[k].size()));
                pango_layout_set_width(layout, 320 * PANGO_SCALE);
                pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
                int w = 0, h = 0;
                pango_layout_get_size(layout, &w, &h);
                benchmark::DoNotOptimize(w + h);
                g_object_unref(layout);
            }
        }
    }
    pango_font_description_free(valueFont);
    pango_font_description_free(labelFont);
    g_object_unref(context);
    state.counters["us_per_row"] =
        benchmark::Counter(static_cast<double>(count) * 1e-6, benchmark::Counter::kIsIterationInvariantRate |
                                                                  benchmark::Counter::kInvert);
}

void BM_Layout_NameDescription_PangoPeer(benchmark::State& state) { pangoRows(state, false); }
BENCHMARK(BM_Layout_NameDescription_PangoPeer)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_Layout_TwelveLeavesWithLabels_PangoPeer(benchmark::State& state) { pangoRows(state, true); }
BENCHMARK(BM_Layout_TwelveLeavesWithLabels_PangoPeer)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// 64 ids to look up: configured ones (kind 0), built-in ones (1), or ids nobody has.
std::vector<kx::Value> lookupIds(std::int64_t kind) {
    std::vector<kx::Value> ids;
    for (int i = 0; i < 64; ++i) {
        switch (kind) {
            case 0: ids.emplace_back("style" + std::to_string(i)); break;
            case 1: ids.emplace_back(i % 2 ? "label" : "value"); break;
            default: ids.emplace_back("missing" + std::to_string(i)); break;
        }
    }
    return ids;
}

// A million lookups, configured ids, built-in ids, or ids nobody has, beside the peer: the same
// ids found in a plain hash map of the same records (the hundred configured styles and the
// built-in ones asked for), in alternating rounds. Both must find the same ids.
void BM_GetStyle(benchmark::State& state) {
    showConfig();
    // As in a launched application, the application's delegate is the installed one, and the
    // lookups on the main thread reach it through the application; other benchmarks get the
    // application back as they would find it.
    struct LaunchedDelegate {
        kx::Ref<plat::Application> app = plat::Application::sharedApplication();
        kx::Ref<kx::Object> before = app->delegate();
        LaunchedDelegate() { app->setDelegate(kx::KXAppDelegate::appDelegate()); }
        ~LaunchedDelegate() { app->setDelegate(before); }
    } launched;
    auto manager = kx::KXStyleManager::sharedInstance();
    std::unordered_map<std::string, kx::Ref<kx::KXStyle>> map;
    for (int i = 0; i < 100; ++i) {
        const std::string id = "style" + std::to_string(i);
        map[id] = manager->getStyle(kx::Value(id));
    }
    map["label"] = manager->getStyle(kx::Value("label"));
    map["value"] = manager->getStyle(kx::Value("value"));
    const std::vector<kx::Value> ids = lookupIds(state.range(0));
    for (const kx::Value& id : ids) {
        auto it = map.find(id.str());
        if ((it != map.end()) != (manager->getStyle(id) != nullptr)) {
            state.SkipWithError("the two sides found different styles");
            return;
        }
    }
    constexpr int kLookups = 1000000;
    for (auto _ : state) {
        bench::Paired p = bench::pairedMedians(
            10,
            [&] {
                for (int i = 0; i < kLookups; ++i) benchmark::DoNotOptimize(manager->getStyle(ids[i & 63]));
            },
            [&] {
                for (int i = 0; i < kLookups; ++i) {
                    const kx::Value& id = ids[i & 63];
                    auto it = map.find(id.str());
                    benchmark::DoNotOptimize(it == map.end() ? kx::Ref<kx::KXStyle>() : it->second);
                }
            });
        bench::report(state, p, "hashmap");
        state.counters["ns_per_lookup"] = p.ours / kLookups * 1e9;
        state.counters["hashmap_ns_per_lookup"] = p.peer / kLookups * 1e9;
    }
    state.SetLabel(state.range(0) == 0 ? "configured" : state.range(0) == 1 ? "built-in" : "miss");
}
BENCHMARK(BM_GetStyle)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
