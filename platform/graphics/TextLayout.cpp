#include "platform/graphics/TextLayout.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/foundation/Text.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/TextEngine.h"
#include "platform/runtime/CheckedInteger.h"

namespace plat::textlayout {
namespace {

int toPango(double points) { return kx::checkedInteger<int>(std::floor(points * PANGO_SCALE)); }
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

PangoLayout* newLayout(TextBlock& block, const Font& font, const std::string& text) {
    PangoLayout* l = pango_layout_new(textengine::context());
    block.layouts.push_back(l);
    PangoFontDescription* d = textengine::newDescription(textengine::faceOf(font), font.pointSize());
    pango_layout_set_font_description(l, d);
    pango_font_description_free(d);
    pango_layout_set_text(l, text.data(), int(text.size()));
    // Words broken across lines get no hyphen, as on the platform.
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_insert_hyphens_new(FALSE));
    pango_layout_set_attributes(l, attrs);
    pango_attr_list_unref(attrs);
    return l;
}

// Pango widens the ellipsis to the whole width the hidden text leaves free, which would leave
// a gap after a middle or head ellipsis and report every truncated line as filling the width.
// Narrows each ellipsis glyph back to its own advance; returns the Pango units removed.
int narrowEllipsis(PangoLayoutLine* line) {
    int removed = 0;
    for (GSList* r = line->runs; r; r = r->next) {
        auto* run = static_cast<PangoGlyphItem*>(r->data);
        if (!(run->item->analysis.flags & PANGO_ANALYSIS_FLAG_IS_ELLIPSIS)) continue;
        PangoGlyphString* glyphs = run->glyphs;
        for (int i = 0; i < glyphs->num_glyphs; ++i) {
            PangoGlyphInfo& g = glyphs->glyphs[i];
            PangoRectangle logical;
            pango_font_get_glyph_extents(run->item->analysis.font, g.glyph, nullptr, &logical);
            if (g.geometry.width > logical.width) {
                removed += g.geometry.width - logical.width;
                g.geometry.width = logical.width;
            }
        }
    }
    return removed;
}

// One line shows a few hundred characters on the widest screen: a longer text is laid out from
// the part of it the line can show (its start, its end for a head truncation, both ends for a
// middle one), never whole. Cut at character boundaries.
constexpr std::size_t kMostBytesInOneLine = 16 * 1024;

std::size_t characterStart(std::string_view text, std::size_t at) {
    while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return at;
}

std::string shownPartOfOneLine(std::string_view text, LineBreakMode mode) {
    const std::size_t n = kMostBytesInOneLine;
    if (mode == LineBreakMode::TruncateHead) return std::string(text.substr(characterStart(text, text.size() - n)));
    if (mode == LineBreakMode::TruncateMiddle) {
        return std::string(text.substr(0, characterStart(text, n / 2))) +
               std::string(text.substr(characterStart(text, text.size() - n / 2)));
    }
    return std::string(text.substr(0, characterStart(text, n)));
}

}  // namespace

void layoutText(TextBlock& block, std::string_view rawText, const Font& font, const TextLayoutOptions& options) {
    if (options.singleLine && rawText.size() > kMostBytesInOneLine) {
        return layoutText(block, shownPartOfOneLine(rawText, options.lineBreakMode), font, options);
    }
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
        int fit = std::max(1, kx::checkedInteger<int>(std::floor(height / font.lineHeight() + kRoundingSlack)));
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

    int count = 0;
    for (GSList* l = pango_layout_get_lines_readonly(main); l; l = l->next, ++count) {
        if (maxLines == 0 || count < maxLines) block.lines.push_back({static_cast<PangoLayoutLine*>(l->data), 0, 0});
    }
    const int shown = int(block.lines.size());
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
        line.width = fromPango(logical.width - narrowEllipsis(line.line));
        line.x = fromPango(logical.x);
        widest = std::max(widest, line.width);
    }
    if (options.singleLine && mode == LineBreakMode::Clip && widthLimited) block.clipWidth = width;
    if (widthLimited) widest = std::min(widest, width);
    block.size = {widest, double(block.lines.size()) * font.lineHeight()};
}

namespace {

// What decides a layout: a height or a line count that layoutText ignores is left out.
struct LayoutKey {
    std::string text;
    int face = 0;
    double size = 0;
    double width = 0;
    double height = 0;
    int mode = 0;
    int lines = 0;
    bool singleLine = false;
    bool justified = false;
    bool operator==(const LayoutKey&) const = default;
};

struct RecentLayouts {
    static constexpr std::size_t kKept = 8;
    std::vector<std::pair<LayoutKey, std::shared_ptr<const TextBlock>>> entries;
    std::size_t next = 0;
    bool kept = true;
};

// Never destroyed: threads the application detached may lay out text while static objects are torn
// down at exit.
RecentLayouts& recent() {
    static auto& r = *new RecentLayouts();
    return r;
}

}  // namespace

std::shared_ptr<const TextBlock> recentLayout(std::string_view text, const Font& font, const TextLayoutOptions& options) {
    if (options.singleLine && text.size() > kMostBytesInOneLine) {
        // Texts that share the part shown share a layout: the key is that part, not the whole.
        return recentLayout(shownPartOfOneLine(text, options.lineBreakMode), font, options);
    }
    RecentLayouts& r = recent();
    LayoutKey key;
    if (r.kept) {
        key.text = std::string(text);
        key.face = font.faceIndex();
        key.size = font.pointSize();
        key.width = options.bounds.width;
        key.height = options.singleLine ? 0 : options.bounds.height;
        key.mode = int(options.lineBreakMode);
        key.lines = options.singleLine ? 1 : options.numberOfLines;
        key.singleLine = options.singleLine;
        key.justified = !options.singleLine && options.alignment == TextAlignment::Justified;
        for (const auto& [k, block] : r.entries) {
            if (k == key) return block;
        }
    }
    auto block = std::make_shared<TextBlock>();
    layoutText(*block, text, font, options);
    if (r.kept) {
        if (r.entries.size() < RecentLayouts::kKept) {
            r.entries.emplace_back(std::move(key), block);
        } else {
            r.entries[r.next] = {std::move(key), block};
            r.next = (r.next + 1) % RecentLayouts::kKept;
        }
    }
    return block;
}

void setRecentLayoutsKept(bool kept) {
    recent().kept = kept;
    if (!kept) forgetRecentLayouts();
}

void forgetRecentLayouts() {
    recent().entries.clear();
    recent().next = 0;
}

void renderText(cairo_t* cr, const TextBlock& block, const Font& font, const Rect& rect, TextAlignment alignment) {
    const double alignWidth = limited(rect.size.width) ? rect.size.width : block.size.width;
    cairo_save(cr);
    if (block.clipWidth >= 0) {
        // Cut at the width only: accents and fallback glyphs may reach above or below the line.
        cairo_rectangle(cr, rect.origin.x, rect.origin.y - kLargestLimit, block.clipWidth, 2 * kLargestLimit);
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

std::vector<std::string> lineTexts(const TextBlock& block) {
    std::vector<std::string> out;
    for (const TextBlock::Line& line : block.lines) {
        const char* text = pango_layout_get_text(line.line->layout);
        bool ellipsized = false;
        for (GSList* r = line.line->runs; r; r = r->next) {
            auto* run = static_cast<PangoGlyphItem*>(r->data);
            if (run->item->analysis.flags & PANGO_ANALYSIS_FLAG_IS_ELLIPSIS) ellipsized = true;
        }
        if (!ellipsized) {
            out.emplace_back(text + line.line->start_index, std::size_t(line.line->length));
            continue;
        }
        // The ellipsis run stands for the text it hides.
        std::string shown;
        for (GSList* r = line.line->runs; r; r = r->next) {
            auto* run = static_cast<PangoGlyphItem*>(r->data);
            if (run->item->analysis.flags & PANGO_ANALYSIS_FLAG_IS_ELLIPSIS) {
                shown += "\u2026";
            } else {
                shown.append(text + run->item->offset, std::size_t(run->item->length));
            }
        }
        out.push_back(std::move(shown));
    }
    return out;
}

}  // namespace plat::textlayout
