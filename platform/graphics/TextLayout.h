#pragma once
// Platform-internal: text laid out in lines with Pango, shared by measuring and drawing.
#include <cairo.h>
#include <pango/pango.h>

#include <cmath>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/graphics/Geometry.h"
#include "platform/graphics/StringDrawing.h"

namespace plat {
class Font;
}

namespace plat::textlayout {

// Widths and heights past this are no limit (Pango's units would overflow well beyond it).
constexpr double kLargestLimit = 1e6;
// Rounding up ignores float noise below this, so 3 lines of an exact height stay that height.
constexpr double kRoundingSlack = 1e-6;

inline bool limited(double v) { return std::isfinite(v) && v < kLargestLimit; }
inline double roundUp(double v) { return v <= 0 ? 0 : std::ceil(v - kRoundingSlack); }

// The options the platform's string operations lay out with: one line cut at `width`, or
// lines within `bounds`.
inline TextLayoutOptions oneLine(double width, LineBreakMode mode) {
    TextLayoutOptions o;
    o.singleLine = true;
    o.bounds.width = width;
    o.lineBreakMode = mode;
    return o;
}
inline TextLayoutOptions wrapped(Size bounds, LineBreakMode mode, TextAlignment alignment = TextAlignment::Left) {
    TextLayoutOptions o;
    o.bounds = bounds;
    o.lineBreakMode = mode;
    o.alignment = alignment;
    return o;
}

// A layout result: the lines to show, owned by one or two Pango layouts.
struct TextBlock {
    struct Line {
        PangoLayoutLine* line;
        double width;  // logical width, points
        double x;      // logical left edge relative to the line's origin
    };
    std::vector<Line> lines;
    Size size;               // unrounded
    double clipWidth = -1;   // one clipped line: the width it is cut at
    std::vector<PangoLayout*> layouts;

    TextBlock() = default;
    TextBlock(const TextBlock&) = delete;
    TextBlock& operator=(const TextBlock&) = delete;
    ~TextBlock() {
        for (PangoLayout* l : layouts) g_object_unref(l);
    }
};

// Lays the text out as the options say into an empty block. Hold textengine::mutex().
void layoutText(TextBlock& block, std::string_view text, const Font& font, const TextLayoutOptions& options);

// The layout of the text under the options, shared with the last few callers that asked for the
// same: a view measures its text and then draws it, and lays it out once. Hold
// textengine::mutex() while using the block. Kept only while `setRecentLayoutsKept(true)`.
std::shared_ptr<const TextBlock> recentLayout(std::string_view text, const Font& font, const TextLayoutOptions& options);
void setRecentLayoutsKept(bool kept);
void forgetRecentLayouts();

// The text each line shows, with "…" where the ellipsis stands.
std::vector<std::string> lineTexts(const TextBlock& block);

// Draws the block's lines from the rect's top-left, aligned in the rect's width, with the
// cairo_t's current source. Hold textengine::mutex().
void renderText(cairo_t* cr, const TextBlock& block, const Font& font, const Rect& rect, TextAlignment alignment);

}  // namespace plat::textlayout
