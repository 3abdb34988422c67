/*
 * Stores a text with its style and draws it centred vertically, measuring it again for each
 * drawing. Setters record a value and ask for a redraw. Drawing runs from drawRect to
 * drawTextInRect, which asks textRectForBoundsLimitedToNumberOfLines for the height and
 * fittingFont for the font, then paints the shadow and the text over it. Measuring and drawing
 * both take their options from layoutOptions, so they agree on line breaks and the line limit.
 */
#include "platform/ui/Label.h"

#include <algorithm>
#include <typeinfo>

#include "platform/graphics/Font.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/ui/ControlSupport.h"

namespace plat {

// Values set by key go through the ordinary setters or thin converters over them, so the same
// clamping and redraws apply: numberOfLines set to -2 by key becomes 0.
KX_CLASS_NAMED(Label, "UILabel", View) {
    c.accessor("text", &Label::text, &Label::setText);
    c.accessor("font", &Label::font, &Label::setFont);
    c.accessor("textColor", &Label::textColorValue, &Label::setTextColorValue);
    c.accessor("highlighted", &Label::isHighlighted, &Label::setHighlighted);
    c.accessor("enabled", &Label::isEnabled, &Label::setEnabled);
    c.accessor("textAlignment", &Label::alignmentValue, &Label::setAlignmentValue);
    c.accessor("lineBreakMode", &Label::lineBreakModeValue, &Label::setLineBreakModeValue);
    c.accessor("numberOfLines", &Label::numberOfLines, &Label::setNumberOfLines);
    c.accessor("adjustsFontSizeToFitWidth", &Label::adjustsFontSizeToFitWidth, &Label::setAdjustsFontSizeToFitWidth);
    c.accessor("minimumFontSize", &Label::minimumFontSize, &Label::setMinimumFontSize);
    c.accessor("shadowColor", &Label::shadowColorValue, &Label::setShadowColorValue);
    c.accessor("shadowOffset", &Label::shadowOffsetValue, &Label::setShadowOffsetValue);
}

Label::Label() : Label(Rect{}) {}

Label::Label(const Rect& frame) : View(frame), font_(Font::systemFontOfSize(Font::labelFontSize())) {
    setUserInteractionEnabled(false);
    setOpaque(false);
}

Label::~Label() = default;

void Label::setText(std::string text) {
    if (text == text_) return;
    text_ = std::move(text);
    setNeedsDisplay();
}

void Label::setFont(kx::Ref<Font> font) {
    // Replacing null here keeps font_ set at all times, which measuring and drawing rely on when
    // they dereference it.
    if (!font) font = Font::systemFontOfSize(Font::labelFontSize());
    if (font_ && font->isEqual(*font_)) return;
    font_ = std::move(font);
    setNeedsDisplay();
}

void Label::setTextColor(const Color& color) {
    if (color == textColor_) return;
    textColor_ = color;
    setNeedsDisplay();
}

void Label::setHighlightedTextColor(const std::optional<Color>& color) {
    highlightedTextColor_ = color;
    if (highlighted_) setNeedsDisplay();
}

void Label::setHighlighted(bool highlighted) {
    if (highlighted == highlighted_) return;
    highlighted_ = highlighted;
    setNeedsDisplay();
}

void Label::setShowsBackground(bool on) {
    // More than a shortcut: a second switch-off would store the already cleared background over
    // the colour being kept.
    if (on == showsBackground_) return;
    showsBackground_ = on;
    if (on) {
        View::setBackgroundColor(hiddenBackground_);
        hiddenBackground_.reset();
    } else {
        hiddenBackground_ = backgroundColor();
        // Calls the base class directly, because showsBackground_ is already false and the label's
        // own setter would put the empty value into hiddenBackground_, losing the colour saved
        // just above.
        View::setBackgroundColor(std::nullopt);
    }
}

void Label::setBackgroundColor(const std::optional<Color>& color) {
    // While the background is hidden the new colour is only kept aside, so the view's own stays
    // unset until setShowsBackground(true) moves it over.
    if (showsBackground_) View::setBackgroundColor(color);
    else hiddenBackground_ = color;
}

void Label::setEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    setNeedsDisplay();
}

void Label::setTextAlignment(TextAlignment alignment) {
    if (alignment == alignment_) return;
    alignment_ = alignment;
    setNeedsDisplay();
}

void Label::setLineBreakMode(LineBreakMode mode) {
    if (mode == lineBreakMode_) return;
    lineBreakMode_ = mode;
    setNeedsDisplay();
}

void Label::setNumberOfLines(int lines) {
    // Negative counts mean no limit, like 0. Clamping before the comparison spares a redraw when
    // -1 is set on a label that already has 0.
    lines = std::max(lines, 0);
    if (lines == numberOfLines_) return;
    numberOfLines_ = lines;
    setNeedsDisplay();
}

void Label::setAdjustsFontSizeToFitWidth(bool on) {
    if (on == adjustsFontSize_) return;
    adjustsFontSize_ = on;
    setNeedsDisplay();
}

void Label::setMinimumFontSize(double size) {
    minimumFontSize_ = std::max(size, 0.0);
    setNeedsDisplay();
}

void Label::setShadowColor(const std::optional<Color>& color) {
    shadowColor_ = color;
    setNeedsDisplay();
}

void Label::setShadowOffset(Size offset) {
    shadowOffset_ = offset;
    setNeedsDisplay();
}

TextLayoutOptions Label::layoutOptions(Size limit, int lines) const {
    TextLayoutOptions options;
    options.bounds = limit;
    options.lineBreakMode = lineBreakMode_;
    options.alignment = alignment_;
    options.numberOfLines = lines;
    options.singleLine = lines == 1;
    return options;
}

// Shrinks only a label limited to one line. The measuring call writes the size it settled on into
// `actual`, which starts at the font's own size: 12 for a 17 point font gives a 12 point copy,
// while 17 gives the same font back.
kx::Ref<Font> Label::fittingFont(double width) const {
    if (!adjustsFontSize_ || numberOfLines_ != 1 || text_.empty()) return font_;
    double actual = font_->pointSize();
    StringDrawing::sizeWithFontMinFontSizeActualFontSizeForWidthLineBreakMode(text_, *font_, minimumFontSize_,
                                                                              &actual, width, lineBreakMode_);
    return actual < font_->pointSize() ? font_->fontWithSize(actual) : font_;
}

Rect Label::textRectForBoundsLimitedToNumberOfLines(const Rect& bounds, int numberOfLines) const {
    if (text_.empty()) return {bounds.origin, Size{bounds.size.width, 0}};
    auto font = fittingFont(bounds.size.width);
    Size limit{bounds.size.width, numberOfLines == 1 ? TextLayoutOptions::kNoTextLimit : bounds.size.height};
    Size s = measureText(text_, *font, layoutOptions(limit, numberOfLines));
    return {bounds.origin, Size{bounds.size.width, std::min(s.height, std::max(bounds.size.height, 0.0))}};
}

void Label::drawTextInRect(const Rect& rect) {
    GraphicsContext* ctx = currentContext();
    if (!ctx || text_.empty()) return;
    // Virtual, so a subclass can change the height, but only the height is used: the position and
    // width come from `rect`.
    Rect textRect = textRectForBoundsLimitedToNumberOfLines(rect, numberOfLines_);
    // Centres the text: in a rectangle 44 high at y 0, text 20 high starts at y 12.
    Rect drawRect{rect.origin.x, rect.origin.y + (rect.size.height - textRect.size.height) / 2, rect.size.width,
                  textRect.size.height};
    auto font = fittingFont(rect.size.width);
    TextLayoutOptions options = layoutOptions(Size{rect.size.width, textRect.size.height}, numberOfLines_);
    Color color = textColor_;
    if (highlighted_ && highlightedTextColor_) color = *highlightedTextColor_;
    // Applied after the highlighted colour is chosen, so either one dims, and multiplied so that a
    // translucent colour stays in proportion: alpha 0.5 becomes 0.22. The shadow keeps its full
    // colour.
    if (!enabled_) color = color.withAlpha(color.alpha * 0.44);
    // The shadow goes first so that the text covers it; its own saved state keeps its fill colour
    // from reaching the text.
    if (shadowColor_ && !shadowColor_->isClear()) {
        ctx->saveGState();
        ctx->setFillColor(*shadowColor_);
        drawText(*ctx, text_, *font, drawRect.offsetBy(shadowOffset_.width, shadowOffset_.height), options);
        ctx->restoreGState();
    }
    ctx->saveGState();
    ctx->setFillColor(color);
    drawText(*ctx, text_, *font, drawRect, options);
    ctx->restoreGState();
}

void Label::drawRect(const Rect&) { drawTextInRect(bounds()); }

// Compares the exact dynamic type, so a subclass answers false until it overrides this, as it may
// draw more than the text.
bool Label::drawsTextOnly() const { return typeid(*this) == typeid(Label); }

// A shadow is a second pass: over a transparent store and then over what is below, its pixels
// round otherwise than drawn over what is below one pass at a time.
bool Label::drawsStraight() const { return drawsTextOnly() && !(shadowColor_ && !shadowColor_->isClear()); }

Size Label::sizeThatFits(Size size) const {
    if (text_.empty()) return {0, 0};
    // The given height is ignored. A wrapping label asked with width 0 is measured unwrapped.
    Size limit{numberOfLines_ == 1 || size.width <= 0 ? TextLayoutOptions::kNoTextLimit : size.width,
               TextLayoutOptions::kNoTextLimit};
    // Measures with the label's own font rather than the shrunken one, so the answer is the size
    // at which no shrinking is needed.
    return measureText(text_, *font_, layoutOptions(limit, numberOfLines_));
}

std::string Label::dumpText() const { return text_; }

kx::Value Label::textColorValue() const { return boxColor(textColor_); }
// A value that gives no colour turns the text black, whereas the shadow setter below takes it as
// no shadow.
void Label::setTextColorValue(kx::Value v) { setTextColor(controls::colorFromValue(v, "textColor").value_or(Color::blackColor())); }
kx::Value Label::shadowColorValue() const { return boxColor(shadowColor_); }
void Label::setShadowColorValue(kx::Value v) { setShadowColor(controls::colorFromValue(v, "shadowColor")); }
kx::Value Label::shadowOffsetValue() const { return controls::boxSize(shadowOffset_); }
void Label::setShadowOffsetValue(kx::Value v) { setShadowOffset(sizeFromString(controls::text(v))); }

}  // namespace plat
