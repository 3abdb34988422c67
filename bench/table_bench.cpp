// A 10,000-row styled table of items drawn through a layout (a name over a place, row colour,
// bottom line, gradient on alternating rows), scrolled one page per step and rendered to the
// window's picture at scale 2, beside plain cairo and Pango drawing the same visible rows into a
// surface of the same size. Counters: cells the data source made and cells taken back from the
// reuse queue per page (scrolling should cost only the visible rows), both sides' medians in
// milliseconds per frame, and their ratio.
#include <benchmark/benchmark.h>

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <string>
#include <vector>

#include "PairedRuns.h"
#include "engine/config/KXDisplayDefinition.h"
#include "engine/ui/KXItemCell.h"
#include "engine/ui/KXLayout.h"
#include "engine/ui/KXLayoutLeaf.h"
#include "engine/ui/KXLayoutSplit.h"
#include "engine/ui/KXStyle.h"
#include "engine/ui/KXTableView.h"
#include "platform/device/Device.h"
#include "platform/graphics/Image.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/ui/Window.h"

namespace {

// Scrolls a table and a hand-drawn copy of it down by one page per step, timing the two in pairs.
// Rows supplies the table's cells, while drawPeerPage paints the same rows from the same text
// functions. Each side advances its own offset, and the end of the run compares the offsets and
// row counts. Sizes, colours and fonts are written out separately for the two sides, so a change
// to one has to be repeated in the other.
constexpr long kRows = 10000;
constexpr double kWidth = 320, kHeight = 480, kScale = 2, kRowHeight = 54;
// 120 steps of 480 reach 57,600, well inside the 540,000 that 10,000 rows of 54 take up.
constexpr int kPages = 120;

std::string nameOf(long i) { return "Person number " + std::to_string(i + 1); }
// Multiplying by 7919 scatters the street numbers of neighbouring rows: row 1 gets 919 and row 2
// gets 838.
std::string placeOf(long i) { return "Street " + std::to_string((i * 7919) % 1000) + ", Town " + std::to_string(i % 97); }

kx::Ref<kx::KXLayoutLeaf> leaf(const char* uid, const char* keyPath) {
    auto d = std::make_shared<kx::KXDisplayDefinition>();
    d->dataType_ = 1;
    d->dataSourceKeyPath_ = keyPath;
    d->preferredHeight_ = 20;
    auto l = std::make_shared<kx::KXLayoutLeaf>();
    l->uid_ = uid;
    l->weight_ = 1;
    l->displayDefinition_ = d;
    return l;
}

// The back colour goes in as a string by key, so one helper takes both a plain colour and the
// gradient form used for alternating rows.
kx::Ref<kx::KXStyle> style(const char* back, float fontSize) {
    auto s = std::make_shared<kx::KXStyle>();
    s->setValueForKey(kx::Value(back), "backColor");
    s->setValueForKey(kx::Value("#ffc8d0da"), "borderColor");
    s->setValueForKey(kx::Value("#ff1a3350"), "foreColor");
    s->fontName_ = "Helvetica";
    s->fontSize_ = fontSize;
    s->borderSize_ = 1;
    return s;
}

// Serves as both data source and delegate of the table. All items are built in the constructor, so
// scrolling does not pay for making them, and a single layout is shared by all rows, which is why
// each cell request lays it out again.
class Rows : public plat::TableViewDataSource, public plat::TableViewDelegate {
public:
    Rows() {
        auto split = std::make_shared<kx::KXLayoutSplit>();
        split->children_->addObject(kx::Value(leaf("name", "name")));
        split->children_->addObject(kx::Value(leaf("place", "place")));
        layout = std::make_shared<kx::KXLayout>();
        layout->uid_ = "row";
        layout->root_ = kx::Value(split);
        layout->cellSpacing_ = 4;
        items.reserve(kRows);
        for (long i = 0; i < kRows; ++i) {
            auto d = kx::Dictionary::make();
            d->setObjectForKey(kx::Value(nameOf(i)), kx::Value("name"));
            d->setObjectForKey(kx::Value(placeOf(i)), kx::Value("place"));
            items.push_back(kx::Value(d));
        }
    }
    long tableViewNumberOfRowsInSection(plat::TableView&, long) override { return kRows; }
    kx::Ref<plat::TableViewCell> tableViewCellForRowAtIndexPath(plat::TableView& table,
                                                                const plat::IndexPath& ip) override {
        // This cast is unchecked, so the object may only be given to a kx::KXTableView.
        auto& styled = static_cast<kx::KXTableView&>(table);
        auto cell = std::dynamic_pointer_cast<kx::KXItemCell>(table.dequeueReusableCellWithIdentifier("item"));
        // Reached when the queue has no cell to give, or gives one of another class. The
        // identifier must match the one asked for above, or cells made here would not be found
        // again.
        if (!cell) cell = std::make_shared<kx::KXItemCell>(plat::TableViewCellStyle::Default, "item");
        // The style must be set before the layout runs, because cell->style() is passed to it as
        // the base style. Odd rows take the alternating style, as i % 2 does in drawPeerPage.
        cell->setStyle(ip.row % 2 ? styled.alternatingItemStyle : styled.itemStyle);
        cell->setLayout(layout);
        cell->setItem(items[std::size_t(ip.row)]);
        // One layout serves every row: lay it out for this row right before its cell.
        layout->layoutInRectWithBaseStyleAndBaseLabelStyle(plat::Rect(0, 0, kWidth, kRowHeight), cell->style(),
                                                           nullptr);
        cell->setLayoutLeaves(true);
        cell->reset();
        cell->applyStyles();
        return cell;
    }
    double tableViewHeightForRowAtIndexPath(plat::TableView&, const plat::IndexPath&) override { return kRowHeight; }

    kx::Ref<kx::KXLayout> layout;
    std::vector<kx::Value> items;
};

// Draws the rows in sight at `offset`; answers how many.
long drawPeerPage(cairo_t* cr, double offset, PangoFontDescription* nameFont, PangoFontDescription* placeFont) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    // Both divisions round down, so partly visible rows are included. At offset 480, first is 8
    // (480 / 54 = 8.9) and last is 17 (960 / 54 = 17.8), which makes ten rows. The cap at kRows -
    // 1 stops at the end of the data.
    const long first = static_cast<long>(offset / kRowHeight);
    const long last = std::min(kRows - 1, static_cast<long>((offset + kHeight) / kRowHeight));
    for (long i = first; i <= last; ++i) {
        // Negative for a row cut off at the top: row 8 at offset 480 starts at -48, and cairo
        // clips the part above the surface.
        const double y = i * kRowHeight - offset;
        if (i % 2) {
            // The gradient spans 53 of the 54 units, since the last one belongs to the bottom
            // line. Its white to #dde6f0 matches the alternating style given to the table.
            cairo_pattern_t* g = cairo_pattern_create_linear(0, y, 0, y + kRowHeight - 1);
            cairo_pattern_add_color_stop_rgb(g, 0, 1, 1, 1);
            cairo_pattern_add_color_stop_rgb(g, 1, 0xdd / 255.0, 0xe6 / 255.0, 0xf0 / 255.0);
            cairo_set_source(cr, g);
            cairo_rectangle(cr, 0, y, kWidth, kRowHeight - 1);
            cairo_fill(cr);
            // The context holds its own reference to the source pattern, so this drops only the
            // one made here.
            cairo_pattern_destroy(g);
        } else {
            cairo_set_source_rgb(cr, 0xf4 / 255.0, 0xf7 / 255.0, 0xfb / 255.0);
            cairo_rectangle(cr, 0, y, kWidth, kRowHeight - 1);
            cairo_fill(cr);
        }
        cairo_set_source_rgb(cr, 0xc8 / 255.0, 0xd0 / 255.0, 0xda / 255.0);
        cairo_rectangle(cr, 0, y + kRowHeight - 1, kWidth, 1);
        cairo_fill(cr);
        const std::string texts[2] = {nameOf(i), placeOf(i)};
        PangoFontDescription* fonts[2] = {nameFont, placeFont};
        for (int t = 0; t < 2; ++t) {
            PangoLayout* layout = pango_cairo_create_layout(cr);
            pango_layout_set_font_description(layout, fonts[t]);
            pango_layout_set_text(layout, texts[t].c_str(), static_cast<int>(texts[t].size()));
            // Leaves a margin of 4 on each side, matching the x of 4 the text is drawn at. Longer
            // text ends in an ellipsis.
            pango_layout_set_width(layout, static_cast<int>((kWidth - 8) * PANGO_SCALE));
            pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
            cairo_set_source_rgb(cr, 0x1a / 255.0, 0x33 / 255.0, 0x50 / 255.0);
            // The name starts 4 below the row's top and the place at 28, a step equal to the leaf
            // height of 20 plus the spacing of 4.
            cairo_move_to(cr, 4, y + 4 + t * 24);
            pango_cairo_show_layout(cr, layout);
            g_object_unref(layout);
        }
    }
    return last - first + 1;
}

void BM_StyledTableScrollsAPagePerFrame(benchmark::State& state) {
    plat::Device::useProfileNamed("phone");
    auto window = std::make_shared<plat::Window>(plat::Rect(0, 0, kWidth, kHeight));
    auto table = std::make_shared<kx::KXTableView>(plat::Rect(0, 0, kWidth, kHeight), plat::TableViewStyle::Plain);
    table->synthesizeStyles();
    table->itemStyle = style("#fff4f7fb", 15);
    table->alternatingItemStyle = style("%(90,#ffffffff,0.0,#ffdde6f0,1.0)", 15);
    auto rows = std::make_shared<Rows>();
    table->setDataSource(rows);
    table->setDelegate(rows);
    window->addSubview(table);
    table->reloadData();
    // Draws the first page before the counters are read, so filling the empty table is not counted
    // as scrolling.
    window->renderImage();

    PangoFontDescription* nameFont = pango_font_description_from_string("Liberation Sans");
    // An absolute size is in device units, not points, so no resolution factor is applied to the
    // 15.
    pango_font_description_set_absolute_size(nameFont, 15 * PANGO_SCALE);
    PangoFontDescription* placeFont = pango_font_description_from_string("Liberation Sans");
    pango_font_description_set_absolute_size(placeFont, 15 * PANGO_SCALE);
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(kWidth * kScale), int(kHeight * kScale));
    cairo_t* cr = cairo_create(surface);
    // The surface is 640 by 960 pixels; this scale lets drawPeerPage work in the table's 320 by
    // 480 units.
    cairo_scale(cr, kScale, kScale);

    double oursOffset = 0, peerOffset = 0;
    long pages = 0, peerRows = 0;
    const long made0 = table->cellsRequested(), reused0 = table->cellsReused();
    for (auto _ : state) {
        bench::Paired p = bench::pairedMedians(
            kPages,
            [&] {
                // The offset moves before drawing, so the first timed frame shows the page at 480,
                // not the one already rendered.
                oursOffset += kHeight;
                table->setContentOffset(plat::Point{0, oursOffset});
                benchmark::DoNotOptimize(window->renderImage());
                ++pages;
            },
            [&] {
                peerOffset += kHeight;
                peerRows = drawPeerPage(cr, peerOffset, nameFont, placeFont);
                cairo_surface_flush(surface);
            });
        bench::report(state, p, "cairo");
    }
    // Divides by the pages really drawn, counted in the callback, not by kPages.
    state.counters["cells_made_per_page"] = double(table->cellsRequested() - made0) / double(pages);
    state.counters["cells_reused_per_page"] = double(table->cellsReused() - reused0) / double(pages);
    state.counters["visible_rows"] = double(table->visibleCells().size());
    // Both sides drew the same page: as far down, as many rows.
    if (oursOffset != peerOffset || long(table->visibleCells().size()) != peerRows) {
        state.SkipWithError("the two sides drew different rows");
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    pango_font_description_free(nameFont);
    pango_font_description_free(placeFont);
}
// One iteration is enough because the paired run inside repeats the page itself. With manual time,
// the library uses the time the body reports instead of timing the loop.
BENCHMARK(BM_StyledTableScrollsAPagePerFrame)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
