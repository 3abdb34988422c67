/*
 * Draws and edits one line of text, keeping all state in plain members that the setters store
 * before asking for a redraw. Typing and backward deletion go through replace, which asks the
 * delegate, changes text_ and selected_ together and then sends the editing-changed event. Editing
 * starts and stops with first-responder status, and editing_ follows it for the caret, the sliding
 * text and the clear button. Drawing, hit testing and text layout share the same rect methods, so
 * what is painted and what reacts to a touch agree.
 */
#include "platform/ui/TextField.h"

#include <algorithm>
#include <cmath>

#include "platform/graphics/Font.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/Path.h"
#include "platform/ui/ControlSupport.h"
#include "platform/ui/Touch.h"

namespace plat {

namespace {
// Also held back at the right edge when long text slides, so that the caret still fits inside the
// text area.
constexpr double kCaretWidth = 2;
}  // namespace

// Enums cross this table as ints and the colour as a boxed value, through the Value pairs. Only a
// getter exists for editing, because that state follows the first responder.
KX_CLASS_NAMED(TextField, "UITextField", Control) {
    c.accessor("text", &TextField::text, &TextField::setText);
    c.accessor("placeholder", &TextField::placeholder, &TextField::setPlaceholder);
    c.accessor("font", &TextField::font, &TextField::setFont);
    c.accessor("textColor", &TextField::textColorValue, &TextField::setTextColorValue);
    c.accessor("textAlignment", &TextField::alignmentValue, &TextField::setAlignmentValue);
    c.accessor("borderStyle", &TextField::borderStyleValue, &TextField::setBorderStyleValue);
    c.accessor("secureTextEntry", &TextField::isSecureTextEntry, &TextField::setSecureTextEntry);
    c.accessor("keyboardType", &TextField::keyboardTypeValue, &TextField::setKeyboardTypeValue);
    c.accessor("returnKeyType", &TextField::returnKeyTypeValue, &TextField::setReturnKeyTypeValue);
    c.accessor("adjustsFontSizeToFitWidth", &TextField::adjustsFontSizeToFitWidth,
               &TextField::setAdjustsFontSizeToFitWidth);
    c.accessor("minimumFontSize", &TextField::minimumFontSize, &TextField::setMinimumFontSize);
    c.getter("editing", &TextField::isEditing);
}

namespace {
constexpr double kClearButtonSize = 19;
constexpr Color kPlaceholderColor = Color::white(0.7);

// The space left free at the left and at the right of the text; it plays no part in the vertical
// position.
double padding(TextBorderStyle style) {
    switch (style) {
    case TextBorderStyle::None: return 0;
    case TextBorderStyle::Line: return 2;
    case TextBorderStyle::Bezel: return 3;
    case TextBorderStyle::RoundedRect: return 7;
    }
    // An int set by key is cast to the enum as it is, so a value without an enumerator ends here
    // and gets no padding.
    return 0;
}
}  // namespace

TextField::TextField() : TextField(Rect{}) {}

TextField::TextField(const Rect& frame) : Control(frame), font_(Font::systemFontOfSize(17)) {
    // Without a border nothing is filled behind the text, and the rounded border leaves its
    // corners unpainted, so what lies behind has to show through.
    setOpaque(false);
    setContentVerticalAlignment(ControlContentVerticalAlignment::Top);
}

TextField::~TextField() = default;

void TextField::setText(std::string text) {
    text_ = std::move(text);
    // Offsets into the old text may mean nothing in the new one, so the selection collapses to the
    // end: "abc" gives location 3, length 0.
    selected_ = Range{utf16Length(text_), 0};
    setNeedsDisplay();
}

void TextField::setPlaceholder(std::string placeholder) {
    if (placeholder == placeholder_) return;
    placeholder_ = std::move(placeholder);
    setNeedsDisplay();
}

void TextField::setFont(kx::Ref<Font> font) {
    // Falling back to the system font keeps font_ usable, since drawing and measuring dereference
    // it without a null check.
    font_ = font ? std::move(font) : Font::systemFontOfSize(17);
    setNeedsDisplay();
}

void TextField::setTextColor(const Color& color) {
    textColor_ = color;
    setNeedsDisplay();
}

void TextField::setTextAlignment(TextAlignment alignment) {
    alignment_ = alignment;
    setNeedsDisplay();
}

void TextField::setBorderStyle(TextBorderStyle style) {
    borderStyle_ = style;
    setNeedsDisplay();
}

void TextField::setSecureTextEntry(bool on) {
    secure_ = on;
    setNeedsDisplay();
}

void TextField::setClearButtonMode(TextFieldViewMode mode) {
    clearButtonMode_ = mode;
    setNeedsDisplay();
}

void TextField::setAdjustsFontSizeToFitWidth(bool on) {
    adjustsFontSize_ = on;
    setNeedsDisplay();
}

void TextField::setMinimumFontSize(double size) {
    // A negative minimum is stored as 0.
    minimumFontSize_ = std::max(size, 0.0);
    setNeedsDisplay();
}

void TextField::setSelectedRange(Range range) { selected_ = selectionWithinText(text_, range); }

// Refusal can come from three places: the enabled state, the delegate, then the base class. State
// changes only after all of them agree, and editing_ is already true when the delegate and the
// actions hear of it.
bool TextField::becomeFirstResponder() {
    if (isFirstResponder()) return true;
    if (!canBecomeFirstResponder()) return false;
    // The callbacks below may drop the last outside reference to this field; the local one keeps
    // it alive until the method returns.
    auto keep = self();
    if (auto d = delegate(); d && !d->textFieldShouldBeginEditing(*this)) return false;
    if (!Control::becomeFirstResponder()) return false;
    editing_ = true;
    // This sends no editing-changed event and does not ask textFieldShouldClear.
    if (clearsOnBeginEditing_) text_.clear();
    selected_ = Range{utf16Length(text_), 0};
    setNeedsDisplay();
    // The weak delegate is locked again, because the object that answered the first question may
    // be gone by now.
    if (auto d = delegate()) d->textFieldDidBeginEditing(*this);
    sendActions(ControlEventEditingDidBegin, nullptr);
    return true;
}

// Mirrors becomeFirstResponder: a refusal by the delegate or the base class leaves editing_ true
// and the field as it was.
bool TextField::resignFirstResponder() {
    if (!isFirstResponder()) return true;
    auto keep = self();
    if (auto d = delegate(); d && !d->textFieldShouldEndEditing(*this)) return false;
    if (!Control::resignFirstResponder()) return false;
    editing_ = false;
    setNeedsDisplay();
    if (auto d = delegate()) d->textFieldDidEndEditing(*this);
    sendActions(ControlEventEditingDidEnd, nullptr);
    return true;
}

void TextField::replace(Range range, std::string_view replacement) {
    auto keep = self();
    // The view may point into memory that the delegate changes during the call, such as this
    // field's own text, so the characters are copied first.
    std::string incoming(replacement);
    if (auto d = delegate(); d && !d->textFieldShouldChangeCharactersInRangeReplacementString(*this, range, incoming)) {
        return;
    }
    // Reached only after consent, so the delegate sees the old text together with the range about
    // to be replaced. The returned range becomes the new selection.
    selected_ = replaceTextInRange(text_, range, incoming);
    setNeedsDisplay();
    sendActions(ControlEventEditingChanged, nullptr);
}

void TextField::insertText(std::string_view text) {
    auto keep = self();
    if (!editing_ && !becomeFirstResponder()) return;
    // Only a lone newline counts as the return key; a longer string that contains one is inserted
    // like other text.
    if (text == "\n") {
        if (auto d = delegate(); d && !d->textFieldShouldReturn(*this)) return;
        // Read before the event is sent, because an action may add or remove targets and so change
        // the answer.
        bool exits = (allControlEvents() & ControlEventEditingDidEndOnExit) != 0;
        sendActions(ControlEventEditingDidEndOnExit, nullptr);
        if (exits) resignFirstResponder();
        return;
    }
    setSelectedRange(selected_);
    replace(selected_, text);
}

// Unlike insertText, this does not start editing. When rangeDeletedBackward yields no range, the
// delegate is not asked and no event goes out.
void TextField::deleteBackward() {
    if (!editing_) return;
    setSelectedRange(selected_);
    if (auto range = rangeDeletedBackward(text_, selected_)) replace(*range, "");
}

// Bypasses replace, so the delegate gets textFieldShouldClear instead of the question about
// changed characters. It works whether or not the field is editing.
void TextField::clear() {
    auto keep = self();
    if (auto d = delegate(); d && !d->textFieldShouldClear(*this)) return;
    text_.clear();
    selected_ = Range{0, 0};
    setNeedsDisplay();
    sendActions(ControlEventEditingChanged, nullptr);
}

// Empty text hides the button in every mode, even Always.
bool TextField::clearButtonShown() const {
    if (text_.empty()) return false;
    switch (clearButtonMode_) {
    case TextFieldViewMode::Never: return false;
    case TextFieldViewMode::WhileEditing: return editing_;
    case TextFieldViewMode::UnlessEditing: return !editing_;
    case TextFieldViewMode::Always: return true;
    }
    return false;
}

Rect TextField::clearButtonRectForBounds(const Rect& bounds) const {
    // At least 4 points stay free at the right even without a border. With a rounded border and
    // bounds 200 by 31 at the origin, the button starts at x = 200 - 7 - 19 = 174 and y = 15.5 -
    // 9.5 = 6.
    double pad = std::max(padding(borderStyle_), 4.0);
    return {bounds.maxX() - pad - kClearButtonSize, bounds.midY() - kClearButtonSize / 2, kClearButtonSize,
            kClearButtonSize};
}

Rect TextField::textRectForBounds(const Rect& bounds) const {
    double pad = padding(borderStyle_);
    Rect r = bounds.insetBy(pad, 0);
    // Bounds too narrow for the padding on both sides collapse to an empty area at their origin,
    // which keeps the later arithmetic meaningful.
    if (r.isNull()) return Rect{bounds.origin, Size{}};
    // For a rounded field 200 wide the text area shrinks from 186 to 163, so it ends at x = 170, 4
    // points before the button at 174.
    if (clearButtonShown()) r.size.width = std::max(0.0, r.size.width - kClearButtonSize - 4);
    return r;
}

Rect TextField::placeholderRectForBounds(const Rect& bounds) const { return textRectForBounds(bounds); }

// Secure text gets one bullet per composed character, not per UTF-16 unit: an "e" followed by a
// combining accent is two units but one bullet. Offsets into text_ therefore need not match
// offsets into this string.
std::string TextField::shownText() const {
    if (!secure_) return text_;
    std::string bullets;
    std::size_t length = utf16Length(text_);
    for (std::size_t at = 0; at < length;) {
        Range r = rangeOfComposedCharacterSequenceAtIndex(text_, at);
        bullets += "\u2022";
        at = r.end();
    }
    return bullets;
}

kx::Ref<Font> TextField::drawingFont(double width) const {
    if (!adjustsFontSize_ || text_.empty()) return font_;
    // Starts at the full size and is overwritten through the pointer by the measuring call. If
    // that reports 12 for a 17 point font, a 12 point copy is returned; otherwise font_ itself is.
    double actual = font_->pointSize();
    StringDrawing::sizeWithFontMinFontSizeActualFontSizeForWidthLineBreakMode(
        shownText(), *font_, minimumFontSize_, &actual, width, LineBreakMode::Clip);
    return actual < font_->pointSize() ? font_->fontWithSize(actual) : font_;
}

// Paints in layers: border and background, then text or placeholder, then the clear button, then
// the caret on top. It repaints the whole bounds whatever rect is passed.
void TextField::drawRect(const Rect&) {
    GraphicsContext* ctx = currentContext();
    if (!ctx) return;
    Rect b = bounds();
    ctx->saveGState();
    switch (borderStyle_) {
    case TextBorderStyle::None: break;
    case TextBorderStyle::Line:
        ctx->setStrokeColor(Color::blackColor());
        ctx->setLineWidth(1);
        // A stroke is centred on its path, so half a point of inset keeps a 1 point line wholly
        // inside the bounds.
        ctx->strokeRect(b.insetBy(0.5, 0.5));
        break;
    case TextBorderStyle::Bezel:
        ctx->setFillColor(Color::whiteColor());
        ctx->fillRect(b);
        ctx->setStrokeColor(Color::white(0.45));
        ctx->setLineWidth(1);
        ctx->strokeRect(b.insetBy(0.5, 0.5));
        ctx->setStrokeColor(Color::white(0.75));
        // Lies directly inside the first line: that one covers 0 to 1 from the edge, this one 1 to
        // 2.
        ctx->strokeRect(b.insetBy(1.5, 1.5));
        break;
    case TextBorderStyle::RoundedRect: {
        Path p;
        p.addRoundedRect(b.insetBy(0.5, 0.5), 5, 5);
        ctx->setFillColor(Color::whiteColor());
        ctx->fillPath(p);
        ctx->setStrokeColor(Color::white(0.8));
        ctx->setLineWidth(1);
        ctx->strokePath(p);
        break;
    }
    }
    bool showPlaceholder = text_.empty();
    Rect area = showPlaceholder ? placeholderRectForBounds(b) : textRectForBounds(b);
    std::string shown = showPlaceholder ? placeholder_ : shownText();
    auto font = showPlaceholder ? font_ : drawingFont(area.size.width);
    double h = std::ceil(font->lineHeight());
    double y = area.origin.y + (area.size.height - h) / 2;
    // Top, the constructor's choice, takes effect only without a border. With one, the line stays
    // centred: a height of 31 and a line of 21 give an offset of 5.
    if (contentVerticalAlignment() == ControlContentVerticalAlignment::Top && borderStyle_ == TextBorderStyle::None) {
        y = area.origin.y;
    } else if (contentVerticalAlignment() == ControlContentVerticalAlignment::Bottom) {
        y = area.maxY() - h;
    }
    Color color = showPlaceholder ? kPlaceholderColor : textColor_;
    if (!isEnabled()) color = color.withAlpha(color.alpha * 0.5);
    // While typing, text wider than the field slides left so that the insertion point (and
    // what was typed last) stays in view, as on the platform; at rest it shows its start.
    double caret = 0, shift = 0;
    if (editing_ && !showPlaceholder) {
        // The selection counts units of the real text, which cannot index the bullets, so a secure
        // field measures to the end of its bullets.
        caret = controls::lineSize(substringToIndex(shown, secure_ ? utf16Length(shown) : selected_.location), *font).width;
        // With an area 100 wide and a caret at 130, the shift is 130 - 98 = 32, which puts the
        // caret at 98 and its right edge at 100.
        shift = std::max(0.0, caret - (area.size.width - kCaretWidth));
    }
    if (shift > 0) {
        ctx->saveGState();
        // The line now begins left of the area and would otherwise be painted over the border and
        // beyond.
        ctx->clipToRect(area);
        const double full = controls::lineSize(shown, *font).width;
        // The rect must reach the area's right edge after sliding: shifted by 32 in an area of
        // 100, it is at least 132 wide. Left alignment is forced because the shift is measured
        // from the start of the text.
        controls::drawLine(shown, *font, color, Rect{area.origin.x - shift, y, std::max(full, area.size.width + shift), h},
                           TextAlignment::Left, LineBreakMode::Clip);
        ctx->restoreGState();
    } else {
        controls::drawLine(shown, *font, color, Rect{area.origin.x, y, area.size.width, h}, alignment_,
                           showPlaceholder ? LineBreakMode::TruncateTail : LineBreakMode::Clip);
    }
    if (clearButtonShown()) {
        Rect cb = clearButtonRectForBounds(b);
        ctx->setFillColor(Color::white(0.7));
        ctx->fillEllipseInRect(cb);
        ctx->setStrokeColor(Color::whiteColor());
        ctx->setLineWidth(1.5);
        double cx = cb.midX(), cy = cb.midY(), arm = 3.5;
        ctx->strokeLineSegments({{cx - arm, cy - arm}, {cx + arm, cy + arm}, {cx - arm, cy + arm}, {cx + arm, cy - arm}});
    }
    if (editing_) {
        // The insertion point after the text, in the tint.
        double x = area.origin.x;
        // While the placeholder shows there is no text before the insertion point, so the caret
        // stays at the left edge.
        if (!showPlaceholder) x += std::min(caret - shift, area.size.width - kCaretWidth);
        ctx->setFillColor(controls::kSystemTint);
        ctx->fillRect(Rect{x, y, kCaretWidth, h});
    }
    ctx->restoreGState();
}

Size TextField::sizeThatFits(Size size) const {
    double pad = padding(borderStyle_);
    double h = std::ceil(font_->lineHeight());
    // Height added for the border, above and below together. A line height of 20.3 rounds up to
    // 21, giving 33 for a rounded border, 27 for a line or bezel and 21 for none.
    double extra = borderStyle_ == TextBorderStyle::RoundedRect ? 12 : borderStyle_ == TextBorderStyle::None ? 0 : 6;
    double w = size.width > 0 ? size.width : bounds().size.width;
    // Only a field with neither a requested nor a current width is measured from its content.
    if (w <= 0) {
        const std::string& shown = text_.empty() ? placeholder_ : text_;
        w = controls::lineSize(shown, *font_).width + 2 * pad;
    }
    return {w, h + extra};
}

std::string TextField::dumpText() const { return text_.empty() ? placeholder_ : shownText(); }

void TextField::endTrackingWithTouchWithEvent(Touch* touch, Event*) {
    if (!isTouchInside()) return;
    // Tested before editing begins, and returns at once, so clearing a resting field does not also
    // make it first responder.
    if (touch && clearButtonShown() && clearButtonRectForBounds(bounds()).contains(touch->locationInView(this))) {
        clear();
        return;
    }
    if (!editing_) becomeFirstResponder();
}

kx::Value TextField::textColorValue() const { return boxColor(textColor_); }
// A value that yields no colour sets black, the same as the initial colour.
void TextField::setTextColorValue(kx::Value v) { setTextColor(controls::colorFromValue(v, "textColor").value_or(Color::blackColor())); }

}  // namespace plat
