// A phone screen of 50 framed, rounded, coloured cells, each with a label, rendered by a window
// and encoded as PNG, beside plain cairo and Pango drawing the same shapes and texts into a
// surface of the same size and writing PNG. Every view is redisplayed each time, so the
// window's figure includes the backing stores and the text layout. The ratio is what matters;
// absolute times drift between machines.
#include <benchmark/benchmark.h>

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/Font.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace {

constexpr int kColumns = 5;
constexpr int kRows = 10;
// Sizes are in points; at scale 2 the peer's surface is 640 by 960 pixels.
constexpr double kWidth = 320, kHeight = 480, kScale = 2;
// A grid field is 320 / 5 = 64 wide and 480 / 10 = 48 high.
constexpr double kCellW = kWidth / kColumns, kCellH = kHeight / kRows;

// Spreads the hue evenly over the 50 cells: cell 0 has hue 0, cell 25 has 0.5 and the last 0.98,
// so no hue comes twice.
plat::Color cellColor(int i) {
    return plat::Color::hsb(static_cast<double>(i) / (kColumns * kRows), 0.6, 0.9);
}

std::string cellText(int i) { return "Item " + std::to_string(i + 1); }

constexpr double kFontSize = 12;

// Fills the grid row by row, with a margin of 2 on each side. Cell 7 is in column 2, row 1: x = 2
// * 64 + 2 = 130, y = 48 + 2 = 50, size 60 by 44. Both benchmarks place their cells with it.
plat::Rect cellRect(int i) {
    return plat::Rect((i % kColumns) * kCellW + 2, (i / kColumns) * kCellH + 2, kCellW - 4, kCellH - 4);
}

// A cell that draws its own inner bar, so that each view has a backing store to fill.
struct Cell : plat::View {
    using plat::View::View;
    // Draws in the cell's own coordinates and ignores the rectangle passed, so the whole bar is
    // painted each time. In a cell of 60 by 44 it starts at 6, 18 and is 48 by 8; the cairo peer
    // repeats these numbers and must change with them.
    void drawRect(const plat::Rect&) override {
        auto* ctx = plat::currentContext();
        ctx->setFillColor(plat::Color::white(1, 0.6));
        plat::Rect b = bounds();
        ctx->fillRect(plat::Rect(6, b.height() / 2 - 4, b.width() - 12, 8));
    }
};

void BM_WindowRendersScreenToPNG(benchmark::State& state) {
    auto window = std::make_shared<plat::Window>(plat::Rect(0, 0, kWidth, kHeight));
    window->setBackgroundColor(plat::Color::whiteColor());
    // Keeps the cells at hand for the timed loop, which marks each for display. Building the views
    // happens once and is not timed.
    std::vector<std::shared_ptr<Cell>> cells;
    for (int i = 0; i < kColumns * kRows; ++i) {
        auto cell = std::make_shared<Cell>(cellRect(i));
        cell->setBackgroundColor(cellColor(i));
        cell->layer().setCornerRadius(6);
        cell->layer().setBorderWidth(1);
        cell->layer().setBorderColor(plat::Color::darkGrayColor());
        cell->setTag(i + 1);
        // Relative to the cell: 64 - 12 = 52 wide, which leaves 4 on either side of a cell 60
        // wide.
        auto label = std::make_shared<plat::Label>(plat::Rect(4, 2, kCellW - 12, 16));
        label->setText(cellText(i));
        label->setFont(plat::Font::systemFontOfSize(kFontSize));
        label->setTextColor(plat::Color::blackColor());
        cell->addSubview(label);
        window->addSubview(cell);
        cells.push_back(cell);
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (auto& c : cells) {
            c->setNeedsDisplay();
            // The label is the cell's only added subview, hence the front one. It is marked by
            // itself so that its text is drawn again too.
            c->subviews().front()->setNeedsDisplay();
        }
        auto image = window->renderImage();
        bytes = image->pngData().size();
        benchmark::DoNotOptimize(bytes);
    }
    // The size of the last PNG is shown by both benchmarks, so that a large difference in what was
    // drawn can be noticed beside the times.
    state.counters["png_bytes"] = static_cast<double>(bytes);
    // KX_BENCH_PNG=path keeps one rendering to look at.
    if (const char* keep = std::getenv("KX_BENCH_PNG"); keep && !window->writePNG(keep)) {
        std::fprintf(stderr, "Unable to write %s\n", keep);
    }
}
BENCHMARK(BM_WindowRendersScreenToPNG)->Unit(benchmark::kMillisecond);

// Cairo may hand over the PNG in several pieces, so each is appended. The closure must be the
// vector that the caller passes; any status but success would end the writing.
cairo_status_t collect(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<std::vector<unsigned char>*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

void roundedRect(cairo_t* cr, const plat::Rect& r, double radius) {
    double x = r.origin.x, y = r.origin.y, w = r.size.width, h = r.size.height;
    // Starts without a current point. A leftover one, such as that set for a label, would
    // otherwise be joined to the first arc by a line.
    cairo_new_sub_path(cr);
    // The arcs run from the top right corner clockwise, as y points down. cairo_arc joins each to
    // the one before with a straight edge, and closing the path adds the left edge.
    cairo_arc(cr, x + w - radius, y + radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, x + w - radius, y + h - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, x + radius, y + h - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void BM_CairoDrawsTheSameScreenToPNG(benchmark::State& state) {
    std::size_t bytes = 0;
    PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans");
    // The absolute size is in user units rather than typographic points: 12 * 1024 = 12288 Pango
    // units, drawn 24 pixels high by the scale of 2.
    pango_font_description_set_absolute_size(font, kFontSize * PANGO_SCALE);
    for (auto _ : state) {
        cairo_surface_t* surface =
            cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(kWidth * kScale), int(kHeight * kScale));
        cairo_t* cr = cairo_create(surface);
        // From here on the drawing is in points, so cellRect and the window's other measures can
        // be used as they are.
        cairo_scale(cr, kScale, kScale);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        for (int i = 0; i < kColumns * kRows; ++i) {
            plat::Rect r = cellRect(i);
            plat::Color c = cellColor(i);
            cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
            roundedRect(cr, r, 6);
            cairo_fill(cr);
            cairo_set_source_rgba(cr, 1, 1, 1, 0.6);
            cairo_rectangle(cr, r.origin.x + 6, r.origin.y + r.size.height / 2 - 4, r.size.width - 12, 8);
            cairo_fill(cr);
            cairo_set_source_rgba(cr, 1.0 / 3, 1.0 / 3, 1.0 / 3, 1);
            cairo_set_line_width(cr, 1);
            // A stroke lies half on each side of its path. Moving the path in by 0.5 keeps the
            // line of width 1 inside the cell, and the radius 6 - 0.5 = 5.5 keeps the outer curve
            // at 6.
            roundedRect(cr, plat::Rect(r.origin.x + 0.5, r.origin.y + 0.5, r.size.width - 1, r.size.height - 1), 5.5);
            cairo_stroke(cr);
            PangoLayout* layout = pango_cairo_create_layout(cr);
            pango_layout_set_font_description(layout, font);
            std::string text = cellText(i);
            pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
            pango_layout_set_width(layout, static_cast<int>((kCellW - 12) * PANGO_SCALE));
            // With a width set, a text that is too long is cut with an ellipsis instead of being
            // wrapped.
            pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
            cairo_set_source_rgb(cr, 0, 0, 0);
            cairo_move_to(cr, r.origin.x + 4, r.origin.y + 2);
            pango_cairo_show_layout(cr, layout);
            g_object_unref(layout);
        }
        std::vector<unsigned char> png;
        cairo_surface_write_to_png_stream(surface, collect, &png);
        bytes = png.size();
        benchmark::DoNotOptimize(bytes);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    pango_font_description_free(font);
    state.counters["png_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CairoDrawsTheSameScreenToPNG)->Unit(benchmark::kMillisecond);

}  // namespace
