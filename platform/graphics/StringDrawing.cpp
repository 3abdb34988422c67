#include "platform/graphics/StringDrawing.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/foundation/Text.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/TextEngine.h"

namespace plat {
namespace {

// Widths and heights past this are no limit (Pango's units would overflow well beyond it).
constexpr double kLargestLimit = 1e6;
// Rounding up ignores float noise below this, so 3 lines of an exact height stay that height.
constexpr double kRoundingSlack = 1e-6;

bool limited(double v) { return std::isfinite(v) && v < kLargestLimit; }
double roundUp(double v) { return v <= 0 ? 0 : std::ceil(v - kRoundingSlack); }
int toPango(double points) { return int(std::floor(points * PANGO_SCALE)); }
double fromPango(int units) { return double(units) / PANGO_SCALE; }

bool truncating(LineBreakMode m) {
    return m == LineBreakMode::TruncateHead || m == LineBreakMode::TruncateMiddle || m == LineBreakMode::TruncateTail;
}

PangoEllipsizeMode ellipsizeFor(LineBreakMode m) {
    switch (m) {
        case LineBreakMode::TruncateHead: return PANGO_ELLIPSIZE_START;
        case LineBreakMode::TruncateMiddle: return PANGO_ELLIPSIZE_MIDDLE;
        case LineBreakMode::TruncateTail: return PANGO_ELLIPSIZE_END;
        default: return PANGO_ELLIPSIZE_NONE;
    }
}

// Text Pango accepts: well-formed UTF-8 (bad bytes read as U+FFFD) without NUL characters.
std::string sanitized(std::string_view text) {
    std::string s = isValidUTF8(text) ? std::string(text) : fromUTF16(toUTF16(text));
    s.erase(std::remove(s.begin(), s.end(), '\0'), s.end());
    return s;
}

// The text on one line: every line or paragraph break becomes a space.
std::string flattened(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += ' ';
        } else if (c == '\n' || c == '\v' || c == '\f') {
            out += ' ';
        } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
                   (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {  // U+2028, U+2029
            out += ' ';
            i += 2;
        } else if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\x85') {  // U+0085
            out += ' ';
            ++i;
        } else {
            out += c;
        }
    }
    return out;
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

PangoLayout* newLayout(TextBlock& block, const Font& font, const std::string& text) {
    PangoLayout* l = pango_layout_new(textengine::context());
    block.layouts.push_back(l);
    PangoFontDescription* d = textengine::newDescription(textengine::faceOf(font), font.pointSize());
    pango_layout_set_font_description(l, d);
    pango_font_description_free(d);
    pango_layout_set_text(l, text.data(), int(text.size()));
    return l;
}

// Lays the text out as the options say. Hold textengine::mutex().
void layoutText(TextBlock& block, std::string_view rawText, const Font& font, const TextLayoutOptions& options) {
    double width = options.bounds.width;
    double height = options.bounds.height;
    if (std::isnan(width)) width = 0;
    if (std::isnan(height)) height = 0;
    const bool widthLimited = limited(width);
    if (rawText.empty() || font.pointSize() <= 0 || (widthLimited && width <= 0)) return;

    std::string text = sanitized(rawText);
    if (options.singleLine) text = flattened(text);
    if (text.empty()) return;

    const LineBreakMode mode = options.lineBreakMode;
    PangoLayout* main = newLayout(block, font, text);
    int maxLines = options.singleLine ? 1 : std::max(0, options.numberOfLines);
    if (!options.singleLine && limited(height)) {
        int fit = std::max(1, int(std::floor(height / font.lineHeight() + kRoundingSlack)));
        maxLines = maxLines == 0 ? fit : std::min(maxLines, fit);
    }

    if (widthLimited) {
        if (options.singleLine && truncating(mode)) {
            pango_layout_set_width(main, toPango(width));
            pango_layout_set_ellipsize(main, ellipsizeFor(mode));
        } else if (!(options.singleLine && mode == LineBreakMode::Clip)) {
            pango_layout_set_width(main, toPango(width));
            pango_layout_set_wrap(main, mode == LineBreakMode::CharacterWrap ? PANGO_WRAP_CHAR : PANGO_WRAP_WORD_CHAR);
            if (options.alignment == TextAlignment::Justified && !options.singleLine) {
                pango_layout_set_justify(main, TRUE);
            }
        }
    }

    int count = pango_layout_get_line_count(main);
    int shown = maxLines == 0 ? count : std::min(count, maxLines);
    for (int i = 0; i < shown; ++i) {
        block.lines.push_back({pango_layout_get_line_readonly(main, i), 0, 0});
    }
    // Text left over: a truncating mode refills the last line shown with the rest of the text,
    // cut by the ellipsis where it no longer fits.
    if (shown < count && truncating(mode) && widthLimited) {
        PangoLayoutLine* last = block.lines.back().line;
        std::string rest = flattened(std::string_view(text).substr(std::size_t(last->start_index)));
        PangoLayout* tail = newLayout(block, font, rest);
        pango_layout_set_width(tail, toPango(width));
        pango_layout_set_ellipsize(tail, ellipsizeFor(mode));
        block.lines.back().line = pango_layout_get_line_readonly(tail, 0);
    }

    double widest = 0;
    for (TextBlock::Line& line : block.lines) {
        PangoRectangle logical;
        pango_layout_line_get_extents(line.line, nullptr, &logical);
        line.width = fromPango(logical.width);
        line.x = fromPango(logical.x);
        widest = std::max(widest, line.width);
    }
    if (options.singleLine && mode == LineBreakMode::Clip && widthLimited) block.clipWidth = width;
    if (widthLimited) widest = std::min(widest, width);
    block.size = {widest, double(block.lines.size()) * font.lineHeight()};
}

void renderText(cairo_t* cr, const TextBlock& block, const Font& font, const Rect& rect, TextAlignment alignment) {
    const double alignWidth = limited(rect.size.width) ? rect.size.width : block.size.width;
    cairo_save(cr);
    if (block.clipWidth >= 0) {
        cairo_rectangle(cr, rect.origin.x, rect.origin.y, block.clipWidth, block.size.height);
        cairo_clip(cr);
    }
    double top = rect.origin.y;
    for (const TextBlock::Line& line : block.lines) {
        double spare = std::max(0.0, alignWidth - line.width);
        double dx = 0;
        if (alignment == TextAlignment::Center) dx = spare / 2;
        if (alignment == TextAlignment::Right) dx = spare;
        cairo_move_to(cr, rect.origin.x + dx - line.x, top + font.ascender());
        pango_cairo_show_layout_line(cr, line.line);
        top += font.lineHeight();
    }
    cairo_restore(cr);
}

}  // namespace

// --- measurement cache -------------------------------------------------------------------------

namespace {

struct CacheKey {
    std::string text;
    int face;
    double size;
    double width;
    double height;
    int mode;
    int lines;
    bool singleLine;
    bool operator==(const CacheKey&) const = default;
};

struct CacheKeyHash {
    std::size_t operator()(const CacheKey& k) const {
        std::size_t h = std::hash<std::string>{}(k.text);
        auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
        mix(std::size_t(k.face));
        mix(std::hash<double>{}(k.size));
        mix(std::hash<double>{}(k.width));
        mix(std::hash<double>{}(k.height));
        mix(std::size_t(k.mode) * 31 + std::size_t(k.lines) * 7 + std::size_t(k.singleLine));
        return h;
    }
};

// Two generations: a hit in the older one moves the entry to the newer, and when the newer is
// full the older is dropped. Recently used strings stay; memory stays bounded.
class MeasurementCache {
public:
    static constexpr std::size_t kGeneration = 8192;
    static constexpr std::size_t kLongestText = 512;

    bool find(const CacheKey& key, Size& out) {
        if (auto it = young_.find(key); it != young_.end()) {
            out = it->second;
            return true;
        }
        if (auto it = old_.find(key); it != old_.end()) {
            out = it->second;
            insert(key, out);
            return true;
        }
        return false;
    }
    void insert(const CacheKey& key, Size size) {
        if (key.text.size() > kLongestText) return;
        if (young_.size() >= kGeneration) {
            old_ = std::move(young_);
            young_.clear();
        }
        young_.emplace(key, size);
    }
    void clear() {
        young_.clear();
        old_.clear();
    }
    bool enabled = true;

private:
    std::unordered_map<CacheKey, Size, CacheKeyHash> young_, old_;
};

MeasurementCache& cache() {
    static MeasurementCache c;
    return c;
}

}  // namespace

void clearTextMeasurementCache() {
    std::lock_guard lock(textengine::mutex());
    cache().clear();
}

void setTextMeasurementCacheEnabled(bool enabled) {
    std::lock_guard lock(textengine::mutex());
    cache().enabled = enabled;
    if (!enabled) cache().clear();
}

Size measureText(std::string_view text, const Font& font, const TextLayoutOptions& options) {
    if (text.empty() || font.pointSize() <= 0) return {};
    std::lock_guard lock(textengine::mutex());
    MeasurementCache& c = cache();
    CacheKey key;
    if (c.enabled) {
        key = {std::string(text),
               font.faceIndex(),
               font.pointSize(),
               options.bounds.width,
               options.bounds.height,
               int(options.lineBreakMode),
               options.numberOfLines,
               options.singleLine};
        Size hit;
        if (c.find(key, hit)) return hit;
    }
    TextBlock block;
    layoutText(block, text, font, options);
    Size size{roundUp(block.size.width), roundUp(block.size.height)};
    if (c.enabled) c.insert(key, size);
    return size;
}

Size drawText(GraphicsContext& context, std::string_view text, const Font& font, const Rect& rect,
              const TextLayoutOptions& options) {
    if (text.empty() || font.pointSize() <= 0) return {};
    std::lock_guard lock(textengine::mutex());
    TextBlock block;
    layoutText(block, text, font, options);
    if (block.lines.empty()) return {};
    cairo_t* cr = beginTextDrawing(context);
    renderText(cr, block, font, rect, options.alignment);
    endTextDrawing(context, cr);
    return {roundUp(block.size.width), roundUp(block.size.height)};
}

// --- the platform's operations -----------------------------------------------------------------

namespace StringDrawing {

namespace {
TextLayoutOptions oneLine(double width, LineBreakMode mode) {
    TextLayoutOptions o;
    o.singleLine = true;
    o.bounds.width = width;
    o.lineBreakMode = mode;
    return o;
}
TextLayoutOptions wrapped(Size bounds, LineBreakMode mode, TextAlignment alignment = TextAlignment::Left) {
    TextLayoutOptions o;
    o.bounds = bounds;
    o.lineBreakMode = mode;
    o.alignment = alignment;
    return o;
}

// The unrounded width of the text on one line.
double naturalWidth(std::string_view text, const Font& font) {
    std::lock_guard lock(textengine::mutex());
    TextBlock block;
    layoutText(block, text, font, oneLine(TextLayoutOptions::kNoTextLimit, LineBreakMode::WordWrap));
    return block.size.width;
}
}  // namespace

Size sizeWithFont(std::string_view text, const Font& font) {
    return measureText(text, font, oneLine(TextLayoutOptions::kNoTextLimit, LineBreakMode::WordWrap));
}

Size sizeWithFontForWidthLineBreakMode(std::string_view text, const Font& font, double width, LineBreakMode mode) {
    return measureText(text, font, oneLine(width, mode));
}

Size sizeWithFontConstrainedToSizeLineBreakMode(std::string_view text, const Font& font, Size size,
                                                LineBreakMode mode) {
    return measureText(text, font, wrapped(size, mode));
}

Size sizeWithFontMinFontSizeActualFontSizeForWidthLineBreakMode(std::string_view text, const Font& font,
                                                                double minFontSize, double* actualFontSize,
                                                                double width, LineBreakMode mode) {
    double size = font.pointSize();
    if (actualFontSize) *actualFontSize = size;
    if (text.empty() || size <= 0 || !limited(width) || width <= 0) {
        return sizeWithFontForWidthLineBreakMode(text, font, width, mode);
    }
    double natural = naturalWidth(text, font);
    if (natural <= width || minFontSize >= size) {
        return sizeWithFontForWidthLineBreakMode(text, font, width, mode);
    }
    double minimum = std::isfinite(minFontSize) ? std::max(0.0, minFontSize) : 0.0;
    // Unhinted text scales with its size, so the size that fits is nearly proportional; step
    // down from there until it does fit, or the minimum is reached.
    double candidate = std::max(minimum, size * width / natural);
    kx::Ref<Font> shrunk = font.fontWithSize(candidate);
    for (int step = 0; step < 32 && candidate > minimum; ++step) {
        if (naturalWidth(text, *shrunk) <= width) break;
        candidate = std::max(minimum, candidate * 0.995);
        shrunk = font.fontWithSize(candidate);
    }
    if (actualFontSize) *actualFontSize = shrunk->pointSize();
    return sizeWithFontForWidthLineBreakMode(text, *shrunk, width, mode);
}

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
    return drawText(context, text, font, rect, wrapped(rect.size, mode, alignment));
}

}  // namespace StringDrawing
}  // namespace plat
