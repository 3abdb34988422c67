#pragma once
// Measuring and drawing text in a font, the platform's string-drawing additions.
//
// Text is UTF-8. Sizes come back rounded up to whole points, as the platform rounds them.
// Lines are `font.lineHeight()` apart and the first baseline lies `font.ascender()` below the
// top. Empty text, and a font of size 0, measure (0, 0) and draw nothing; a width of 0 or
// less holds nothing either. A width or height that is infinite (or beyond a million points)
// means no limit.
//
// The single-line operations (sizeWithFont, ...ForWidth..., drawAtPoint...) show line breaks
// in the text as spaces. The wrapped ones (...ConstrainedToSize..., drawInRect...) break lines
// at the text's own line breaks and wrap at the width; they show as many whole lines as the
// height holds, and at least one. When text is left over, a truncating mode fills the last
// line shown with as much of the rest as fits and an ellipsis ("…") at its head, middle or
// tail; the other modes cut the text off after the last line.
//
// Measurements of recent strings are kept in a small cache, so laying out the same labels
// again is cheap. Every operation may be called from any thread.
#include <string>
#include <string_view>
#include <vector>

#include "platform/graphics/Geometry.h"

namespace plat {

class Font;
class GraphicsContext;

// The platform's values.
enum class LineBreakMode {
    WordWrap = 0,       // wrap at word boundaries; a word longer than a line breaks between characters
    CharacterWrap = 1,  // wrap at any character
    Clip = 2,           // wrapped text: as WordWrap; one line: cut at the width
    TruncateHead = 3,   // "…" replaces the start of the text that does not fit
    TruncateTail = 4,   // "…" replaces the end
    TruncateMiddle = 5  // "…" replaces the middle
};

enum class TextAlignment {
    Left = 0,
    Center = 1,
    Right = 2,
    // Wrapped lines stretch to the full width; the last line of each paragraph stays left.
    Justified = 3
};

// Plain options behind the platform operations, for views that need a line limit as well
// (a label's number of lines).
struct TextLayoutOptions {
    // The width and height the text may take; infinite for no limit.
    Size bounds{kNoTextLimit, kNoTextLimit};
    LineBreakMode lineBreakMode = LineBreakMode::WordWrap;
    TextAlignment alignment = TextAlignment::Left;
    // At most this many lines (0: as many as the height holds).
    int numberOfLines = 0;
    // One line: the text's own line breaks show as spaces and nothing wraps; the width limit
    // cuts, truncates, or (for the wrap modes) keeps the words or characters that fit.
    bool singleLine = false;

    static constexpr double kNoTextLimit = 1e300;
};

// The size of the laid-out text, rounded up.
Size measureText(std::string_view text, const Font& font, const TextLayoutOptions& options);
// The text each line shows when laid out as measureText does, "…" standing where the
// ellipsis is drawn (for screen dumps and tests).
std::vector<std::string> lineTexts(std::string_view text, const Font& font, const TextLayoutOptions& options);
// Draws the text laid out as measureText does, with its top-left corner at the rect's origin
// and the rect's width for alignment, in the context's fill colour. Returns the size drawn.
Size drawText(GraphicsContext& context, std::string_view text, const Font& font, const Rect& rect,
              const TextLayoutOptions& options);

namespace StringDrawing {

// One line, unlimited.
Size sizeWithFont(std::string_view text, const Font& font);
// One line, at most `width` wide.
Size sizeWithFontForWidthLineBreakMode(std::string_view text, const Font& font, double width,
                                       LineBreakMode mode);
// Wrapped inside the bounding size.
Size sizeWithFontConstrainedToSizeLineBreakMode(std::string_view text, const Font& font, Size size,
                                                LineBreakMode mode);
// One line at most `width` wide, shrinking the font down to `minFontSize` before the mode cuts
// or truncates: the largest size (at most the font's own) at which the text fits is stored
// in `actualFontSize` (when given), and the size of the text in that font is returned.
Size sizeWithFontMinFontSizeActualFontSizeForWidthLineBreakMode(std::string_view text, const Font& font,
                                                                double minFontSize, double* actualFontSize,
                                                                double width, LineBreakMode mode);

Size drawAtPointWithFont(GraphicsContext& context, std::string_view text, Point point, const Font& font);
Size drawAtPointForWidthWithFontLineBreakMode(GraphicsContext& context, std::string_view text, Point point,
                                              double width, const Font& font, LineBreakMode mode);
Size drawInRectWithFont(GraphicsContext& context, std::string_view text, const Rect& rect, const Font& font);
Size drawInRectWithFontLineBreakMode(GraphicsContext& context, std::string_view text, const Rect& rect,
                                     const Font& font, LineBreakMode mode);
Size drawInRectWithFontLineBreakModeAlignment(GraphicsContext& context, std::string_view text, const Rect& rect,
                                              const Font& font, LineBreakMode mode, TextAlignment alignment);

}  // namespace StringDrawing

// Measurement cache control, for tests and benchmarks.
void clearTextMeasurementCache();
void setTextMeasurementCacheEnabled(bool enabled);

}  // namespace plat
