// Text measurement of 10,000 distinct label-sized strings, wrapped at 200 points: our measuring
// without its cache (every string laid out), with the cache warm (a second layout pass of the
// same screen), and plain Pango doing the same layouts on its default font map as the peer.
// Compare the rates; absolute times drift between machines.
#include <benchmark/benchmark.h>
#include <pango/pangocairo.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/graphics/Font.h"
#include "platform/graphics/StringDrawing.h"

namespace {

constexpr int kStrings = 10000;

// Built once, on the first call, so that the measurements all read the same strings from the same
// memory.
const std::vector<std::string>& strings() {
    static const std::vector<std::string> all = [] {
        static const char* const words[] = {"Account", "balance", "of", "the", "last", "transfer", "pending",
                                            "Z\xc3\xbcrich", "caf\xc3\xa9", "settings", "and", "notes"};
        std::vector<std::string> out;
        // A fixed seed gives the same strings in every run, which keeps the rates comparable.
        std::uint64_t state = 0x5eed;
        auto next = [&state](std::uint32_t n) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            // Takes the top 31 bits of the state, since the low bits of a generator that wraps at
            // 2^64 repeat after short cycles; the remainder lies in 0 to n - 1.
            return std::uint32_t(state >> 33) % n;
        };
        for (int i = 0; i < kStrings; ++i) {
            // The leading index makes every string distinct, so no string can be answered from the
            // measurement of another.
            std::string s = std::to_string(i);
            // n is drawn once, giving 1 to 8 words; the 12 must stay equal to the length of words.
            for (std::uint32_t w = 0, n = 1 + next(8); w < n; ++w) s += std::string(" ") + words[next(12)];
            out.push_back(std::move(s));
        }
        return out;
    }();
    return all;
}

void measureAll(benchmark::State& state) {
    auto font = plat::Font::systemFontOfSize(14);
    for (auto _ : state) {
        for (const auto& s : strings()) {
            benchmark::DoNotOptimize(plat::StringDrawing::sizeWithFontConstrainedToSizeLineBreakMode(
                s, *font, {200, 1000}, plat::LineBreakMode::WordWrap));
        }
    }
    state.SetItemsProcessed(state.iterations() * kStrings);
}

void BM_TextMeasure_Cold(benchmark::State& state) {
    // Must come before the loop, or repeated passes could be answered from the cache.
    plat::setTextMeasurementCacheEnabled(false);
    measureAll(state);
    plat::setTextMeasurementCacheEnabled(true);
}
BENCHMARK(BM_TextMeasure_Cold)->Unit(benchmark::kMillisecond);

void BM_TextMeasure_Cached(benchmark::State& state) {
    plat::setTextMeasurementCacheEnabled(true);
    plat::clearTextMeasurementCache();
    auto font = plat::Font::systemFontOfSize(14);
    // The filling pass stands outside the timed loop. It must use the font size, constraint and
    // wrap mode of measureAll, or the timed lookups would ask for something else than was stored.
    for (const auto& s : strings()) {
        plat::StringDrawing::sizeWithFontConstrainedToSizeLineBreakMode(s, *font, {200, 1000},
                                                                        plat::LineBreakMode::WordWrap);
    }
    measureAll(state);
}
BENCHMARK(BM_TextMeasure_Cached)->Unit(benchmark::kMillisecond);

void BM_TextMeasure_PangoPeer(benchmark::State& state) {
    PangoFontMap* map = pango_cairo_font_map_get_default();
    PangoContext* context = pango_font_map_create_context(map);
    PangoFontDescription* desc = pango_font_description_from_string("Liberation Sans 14px");
    for (auto _ : state) {
        for (const auto& s : strings()) {
            PangoLayout* layout = pango_layout_new(context);
            pango_layout_set_font_description(layout, desc);
            pango_layout_set_text(layout, s.data(), int(s.size()));
            // Pango counts in units of 1/1024, so the width passed is 200 * 1024 = 204800.
            pango_layout_set_width(layout, 200 * PANGO_SCALE);
            pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
            int w = 0, h = 0;
            // Pango lays out lazily; asking for the size is what makes it do the work being timed.
            pango_layout_get_size(layout, &w, &h);
            benchmark::DoNotOptimize(w + h);
            g_object_unref(layout);
        }
    }
    pango_font_description_free(desc);
    g_object_unref(context);
    state.SetItemsProcessed(state.iterations() * kStrings);
}
BENCHMARK(BM_TextMeasure_PangoPeer)->Unit(benchmark::kMillisecond);

}  // namespace
