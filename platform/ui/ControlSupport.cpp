/*
 * Reads colours set by key, measures and draws single lines of text, and places a sized box in a
 * rectangle by content mode. The functions keep nothing between calls; drawing goes to whichever
 * graphics context is current.
 */
#include "platform/ui/ControlSupport.h"

#include <algorithm>

#include "platform/graphics/Font.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/runtime/Exception.h"
#include "platform/ui/View.h"

namespace plat::controls {

std::optional<Color> colorFromValue(const kx::Value& v, std::string_view key) {
    if (v.isNil()) return std::nullopt;
    auto c = unboxColor(v);
    // A string is tried as a colour name only after unboxing fails; one that names no colour ends
    // in the exception below.
    if (!c && v.isString()) c = Color::named(v.str());
    if (!c) kx::throwException(kx::kNSInvalidArgumentException, std::string(key) + " takes a colour, not " + v.className());
    return c;
}

Size lineSize(std::string_view text, const Font& font) { return StringDrawing::sizeWithFont(text, font); }

void drawLine(std::string_view text, const Font& font, const Color& color, const Rect& rect,
              TextAlignment alignment, LineBreakMode mode) {
    GraphicsContext* ctx = currentContext();
    if (!ctx || text.empty()) return;
    // Saving the state keeps the fill colour set here from reaching whatever the caller draws
    // next.
    ctx->saveGState();
    ctx->setFillColor(color);
    TextLayoutOptions options;
    options.bounds = Size{rect.size.width, TextLayoutOptions::kNoTextLimit};
    options.lineBreakMode = mode;
    options.alignment = alignment;
    options.numberOfLines = 1;
    options.singleLine = true;
    drawText(*ctx, text, font, rect, options);
    ctx->restoreGState();
}

Rect placeForContentMode(Size inner, const Rect& outer, int contentMode) {
    const double w = inner.width, h = inner.height;
    const double ox = outer.origin.x, oy = outer.origin.y, ow = outer.size.width, oh = outer.size.height;
    // A number outside the enum matches no case and falls through to the final return, which fills
    // the outer rectangle.
    switch (static_cast<ContentMode>(contentMode)) {
    case ContentMode::ScaleToFill:
    case ContentMode::Redraw:
        return outer;
    case ContentMode::ScaleAspectFit:
    case ContentMode::ScaleAspectFill: {
        // An empty inner size has no aspect ratio, and the divisions below need both sides above
        // zero.
        if (w <= 0 || h <= 0) return outer;
        double sx = ow / w, sy = oh / h;
        // For 100 x 50 in 200 x 200 the ratios are 2 and 4. Fit takes 2 and gives 200 x 100, 50
        // down; fill takes 4 and gives 400 x 200, starting 100 left of the outer edge.
        double s = static_cast<ContentMode>(contentMode) == ContentMode::ScaleAspectFit ? std::min(sx, sy)
                                                                                        : std::max(sx, sy);
        double fw = w * s, fh = h * s;
        return {ox + (ow - fw) / 2, oy + (oh - fh) / 2, fw, fh};
    }
    case ContentMode::Center: return {ox + (ow - w) / 2, oy + (oh - h) / 2, w, h};
    case ContentMode::Top: return {ox + (ow - w) / 2, oy, w, h};
    case ContentMode::Bottom: return {ox + (ow - w) / 2, oy + oh - h, w, h};
    case ContentMode::Left: return {ox, oy + (oh - h) / 2, w, h};
    case ContentMode::Right: return {ox + ow - w, oy + (oh - h) / 2, w, h};
    case ContentMode::TopLeft: return {ox, oy, w, h};
    case ContentMode::TopRight: return {ox + ow - w, oy, w, h};
    case ContentMode::BottomLeft: return {ox, oy + oh - h, w, h};
    case ContentMode::BottomRight: return {ox + ow - w, oy + oh - h, w, h};
    }
    return outer;
}

}  // namespace plat::controls
