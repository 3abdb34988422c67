/*
 * Shows and edits wrapped text inside a scroll view. The text is painted by a separate content
 * view, which layout sizes to the measured height so that the base class can scroll it. Changes to
 * text or font go through textChanged, which requests both a new layout and a repaint; typed edits
 * first pass through replace, which asks the delegate and announces the result. Measuring and
 * drawing share one set of wrapping options, so the height reserved matches the lines drawn.
 */
#include "platform/ui/TextView.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/NotificationCenter.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/ui/ControlSupport.h"

namespace plat {

KX_CLASS_NAMED(TextView, "UITextView", ScrollView) {
    c.accessor("text", &TextView::text, &TextView::setText);
    c.accessor("font", &TextView::font, &TextView::setFont);
    c.accessor("textColor", &TextView::textColorValue, &TextView::setTextColorValue);
    c.accessor("textAlignment", &TextView::alignmentValue, &TextView::setAlignmentValue);
    c.accessor("editable", &TextView::isEditable, &TextView::setEditable);
}

namespace {

// Lines wrapped at word boundaries within `width`, as many as the text needs.
TextLayoutOptions wrappedAtWidth(double width) {
    TextLayoutOptions options;
    // A view narrower than its two insets would give a negative width, so it is raised to 0. The
    // height is unlimited because the text scrolls.
    options.bounds = Size{std::max(0.0, width), TextLayoutOptions::kNoTextLimit};
    options.lineBreakMode = LineBreakMode::WordWrap;
    return options;
}

}  // namespace

// Draws the owner's text; sized to the text so the scroll view can scroll it.
class TextView::Content : public View {
public:
    Content() {
        // This view takes no touches, leaving them to the text view, whose touchesEndedWithEvent
        // starts editing.
        setUserInteractionEnabled(false);
        // Only glyphs are painted here, so the text view's background has to show through.
        setOpaque(false);
    }
    // Weak: whoever else holds this view must not keep a dead owner's text in reach.
    kx::Weak<View> owner;

    void drawRect(const Rect&) override {
        // The owner is set during the text view's first layout; before that, or once the owner is
        // gone, the lock gives null and nothing is drawn.
        auto view = std::static_pointer_cast<TextView>(owner.lock());
        GraphicsContext* ctx = currentContext();
        if (!ctx || !view || view->text_.empty()) return;
        Rect b = bounds();
        Rect area{kTextInset, kTextInset, std::max(0.0, b.size.width - 2 * kTextInset),
                  std::max(0.0, b.size.height - 2 * kTextInset)};
        TextLayoutOptions options = wrappedAtWidth(area.size.width);
        options.alignment = view->alignment_;
        ctx->saveGState();
        ctx->setFillColor(view->textColor_);
        drawText(*ctx, view->text_, *view->font_, area, options);
        ctx->restoreGState();
    }
};

TextView::TextView() : TextView(Rect{}) {}

TextView::TextView(const Rect& frame) : ScrollView(frame), font_(Font::systemFontOfSize(12)) {
    content_ = std::make_shared<Content>();
    setBackgroundColor(Color::whiteColor());
    // Makes sure a layout pass follows, since that is where the content view gets its owner and
    // its place in the hierarchy.
    setNeedsLayout();
}

TextView::~TextView() = default;

// Setting from code neither asks the delegate nor posts the change notification; both belong to
// replace.
void TextView::setText(std::string text) {
    text_ = std::move(text);
    selected_ = Range{utf16Length(text_), 0};
    textChanged();
}

void TextView::setFont(kx::Ref<Font> font) {
    font_ = font ? std::move(font) : Font::systemFontOfSize(12);
    textChanged();
}

void TextView::setTextColor(const Color& color) {
    textColor_ = color;
    // Colour and alignment leave the wrapped height alone, so a repaint is enough and no layout is
    // requested.
    content_->setNeedsDisplay();
}

void TextView::setTextAlignment(TextAlignment alignment) {
    alignment_ = alignment;
    content_->setNeedsDisplay();
}

void TextView::setEditable(bool editable) {
    editable_ = editable;
    // Ends editing by the usual route, so the delegate is asked and may refuse. The edit methods
    // check editable_ themselves and ignore input either way.
    if (!editable && editing_) resignFirstResponder();
}

void TextView::setSelectedRange(Range range) { selected_ = selectionWithinText(text_, range); }

// The same object serves twice: kept here for the text callbacks and handed to the base class for
// the scrolling ones.
void TextView::setDelegate(const std::shared_ptr<TextViewDelegate>& delegate) {
    textDelegate_ = delegate;
    ScrollView::setDelegate(delegate);
}

void TextView::textChanged() {
    setNeedsLayout();
    content_->setNeedsDisplay();
}

double TextView::textHeightForWidth(double width) const {
    // Empty text still counts as one line.
    if (text_.empty()) return std::ceil(font_->lineHeight());
    return measureText(text_, *font_, wrappedAtWidth(width)).height;
}

void TextView::layoutSubviews() {
    // The content view joins here: a view cannot take subviews while it is being made.
    if (content_->superview().get() != this) {
        // Set before insertion, so the content view already knows its owner when it is first
        // drawn.
        static_cast<Content&>(*content_).owner = std::static_pointer_cast<View>(self());
        insertSubviewAtIndex(content_, 0);
    }
    ScrollView::layoutSubviews();
    Size s = bounds().size;
    // The content is at least as tall as the view. With an inset of 8 and a view 200 high, text
    // 300 high gives 316 and scrolls, while text 50 high gives 200.
    double h = std::max(s.height, textHeightForWidth(s.width - 2 * kTextInset) + 2 * kTextInset);
    content_->setFrame(Rect{0, 0, s.width, h});
    setContentSize(Size{s.width, h});
}

Size TextView::sizeThatFits(Size size) const {
    double w = size.width > 0 ? size.width : bounds().size.width;
    return {w, textHeightForWidth(w - 2 * kTextInset) + 2 * kTextInset};
}

// Also makes the range the current selection.
void TextView::scrollRangeToVisible(Range range) {
    setSelectedRange(range);
    // Pending text changes must reach the content size first, or the scroll would work from the
    // old height.
    layoutIfNeeded();
    double width = bounds().size.width - 2 * kTextInset;
    // The line holding the range's start ends where the text before it (with that line) ends.
    std::string upTo = substringToIndex(text_, std::min(selected_.location + 1, utf16Length(text_)));
    double line = std::ceil(font_->lineHeight());
    // Measured without the top inset. For the third line at 15 points each, bottom is 45; with an
    // inset of 8 the rect spans 30 to 61, around the line drawn from 38 to 53.
    double bottom = upTo.empty() ? line : measureText(upTo, *font_, wrappedAtWidth(width)).height;
    // The line with the inset above and below it.
    scrollRectToVisibleAnimated(Rect{0, bottom - line, 1, line + 2 * kTextInset}, false);
}

bool TextView::becomeFirstResponder() {
    if (isFirstResponder()) return true;
    if (!canBecomeFirstResponder()) return false;
    auto keep = self();
    if (auto d = textDelegate(); d && !d->textViewShouldBeginEditing(*this)) return false;
    if (!ScrollView::becomeFirstResponder()) return false;
    // Set before the delegate hears of it, so a query from the callback sees the view as editing.
    editing_ = true;
    if (auto d = textDelegate()) d->textViewDidBeginEditing(*this);
    return true;
}

bool TextView::resignFirstResponder() {
    if (!isFirstResponder()) return true;
    auto keep = self();
    if (auto d = textDelegate(); d && !d->textViewShouldEndEditing(*this)) return false;
    if (!ScrollView::resignFirstResponder()) return false;
    editing_ = false;
    if (auto d = textDelegate()) d->textViewDidEndEditing(*this);
    return true;
}

// Text, selection and redraw requests are settled before the delegate and then the notification
// observers are told, so both see the finished edit. The local reference keeps the view alive
// through these callbacks.
void TextView::replace(Range range, std::string_view replacement) {
    auto keep = self();
    std::string incoming(replacement);
    if (auto d = textDelegate(); d && !d->textViewShouldChangeTextInRangeReplacementText(*this, range, incoming)) {
        return;
    }
    selected_ = replaceTextInRange(text_, range, incoming);
    textChanged();
    if (auto d = textDelegate()) d->textViewDidChange(*this);
    NotificationCenter::defaultCenter().post(TextViewTextDidChangeNotification, self());
}

// A newline gets no special treatment here and is inserted as text.
void TextView::insertText(std::string_view text) {
    if (!editable_) return;
    if (!editing_ && !becomeFirstResponder()) return;
    setSelectedRange(selected_);
    replace(selected_, text);
}

void TextView::deleteBackward() {
    if (!editable_ || !editing_) return;
    setSelectedRange(selected_);
    if (auto range = rangeDeletedBackward(text_, selected_)) replace(*range, "");
}

void TextView::touchesEndedWithEvent(const TouchSet& touches, Event* event) {
    // Read before the base class handles the end of the touch, which may reset the dragging state.
    // Thus a tap starts editing and a scroll does not.
    bool wasDrag = isDragging();
    ScrollView::touchesEndedWithEvent(touches, event);
    if (!wasDrag && editable_ && !editing_) becomeFirstResponder();
}

kx::Value TextView::textColorValue() const { return boxColor(textColor_); }
void TextView::setTextColorValue(kx::Value v) { setTextColor(controls::colorFromValue(v, "textColor").value_or(Color::blackColor())); }

}  // namespace plat
