/*
 * Draws text by laying it out, or reusing a recent layout, and rendering the lines through cairo
 * in the context's fill colour. The drawing operations differ only in the options and rect they
 * build; all of them end in drawText, which returns the size drawn.
 */
#include "platform/graphics/StringDrawing.h"

#include <mutex>

#include "platform/graphics/CairoAccess.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/TextEngine.h"
#include "platform/graphics/TextLayout.h"

namespace plat {

using textlayout::oneLine;
using textlayout::roundUp;
using textlayout::wrapped;

Size drawText(GraphicsContext& context, std::string_view text, const Font& font, const Rect& rect,
              const TextLayoutOptions& options) {
    if (text.empty() || font.pointSize() <= 0) return {};
    // Held until the return: recentLayout takes no lock itself, and rendering still uses Pango
    // objects that other threads may share through the cache.
    std::lock_guard lock(textengine::mutex());
    // Often laid out already, when the text was measured just before.
    auto shared = textlayout::recentLayout(text, font, options);
    const textlayout::TextBlock& block = *shared;
    // Text can be non-empty and still give no lines, for instance at a width of 0 or when it holds
    // only NULs.
    if (block.lines.empty()) return {};
    const Color fill = context.fillColor();
    drawWithEffects(context, [&](cairo_t* cr) {
        cairo_set_source_rgba(cr, fill.red, fill.green, fill.blue, fill.alpha);
        textlayout::renderText(cr, block, font, rect, options.alignment);
    });
    // Rounding up can pass a fractional limit: text filling a width of 50.5 reports 51.
    return {roundUp(block.size.width), roundUp(block.size.height)};
}

namespace StringDrawing {

Size drawAtPointWithFont(GraphicsContext& context, std::string_view text, Point point, const Font& font) {
    TextLayoutOptions o = oneLine(TextLayoutOptions::kNoTextLimit, LineBreakMode::WordWrap);
    return drawText(context, text, font, Rect(point, o.bounds), o);
}

Size drawAtPointForWidthWithFontLineBreakMode(GraphicsContext& context, std::string_view text, Point point,
                                              double width, const Font& font, LineBreakMode mode) {
    TextLayoutOptions o = oneLine(width, mode);
    return drawText(context, text, font, Rect(point, o.bounds), o);
}

Size drawInRectWithFont(GraphicsContext& context, std::string_view text, const Rect& rect, const Font& font) {
    return drawInRectWithFontLineBreakModeAlignment(context, text, rect, font, LineBreakMode::WordWrap,
                                                    TextAlignment::Left);
}

Size drawInRectWithFontLineBreakMode(GraphicsContext& context, std::string_view text, const Rect& rect,
                                     const Font& font, LineBreakMode mode) {
    return drawInRectWithFontLineBreakModeAlignment(context, text, rect, font, mode, TextAlignment::Left);
}

Size drawInRectWithFontLineBreakModeAlignment(GraphicsContext& context, std::string_view text, const Rect& rect,
                                              const Font& font, LineBreakMode mode, TextAlignment alignment) {
    // The rect's size limits the layout and its width also aligns the lines. At least one line is
    // kept, so with 20-point lines a height of 50 shows two, and a height of 10 still shows one,
    // reaching below the rect.
    return drawText(context, text, font, rect, wrapped(rect.size, mode, alignment));
}

}  // namespace StringDrawing
}  // namespace plat
