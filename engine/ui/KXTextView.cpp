/*
 * Draws a rounded box behind a platform text view and keeps a placeholder label in step with the
 * text. The label is one of the subviews, found by its tag instead of held in a member. Layout
 * makes it once a placeholder is set, and textChanged then switches its alpha after typing, after
 * setText and at the end of each layout. The border and fill setters only store a value and ask
 * for a redraw, which drawRect carries out from the current bounds.
 */
#include "engine/ui/KXTextView.h"

#include <algorithm>

#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/Path.h"
#include "platform/ui/Label.h"

namespace kx {

KX_CLASS(KXTextView, plat::TextView) {
    c.accessor("placeholder", &KXTextView::placeholder, &KXTextView::setPlaceholder);
    c.accessor("borderWidth", &KXTextView::borderWidth, &KXTextView::setBorderWidth);
    c.accessor("borderRadius", &KXTextView::borderRadius, &KXTextView::setBorderRadius);
}

KXTextView::KXTextView() : KXTextView(plat::Rect{}) {}

KXTextView::KXTextView(const plat::Rect& frame) : plat::TextView(frame) {
    // Fully transparent, so that outside the rounded corners whatever lies behind the view shows
    // instead of a square background.
    setBackgroundColor(plat::Color::white(1, 0));
}

KXTextView::~KXTextView() = default;

void KXTextView::didMoveToSuperview() {
    plat::TextView::didMoveToSuperview();
    // Typing happens only once the view is in a tree, and the view must be shared to be
    // named as the sender, so the observer is registered here rather than when made.
    if (changes_) return;
    // Held weakly, so the stored observer block does not itself keep the view alive; a
    // notification that arrives after the view is gone does nothing.
    Weak<plat::View> weakSelf = std::static_pointer_cast<plat::View>(self());
    changes_ = plat::NotificationCenter::defaultCenter().addObserver(
        plat::TextViewTextDidChangeNotification, self(), [weakSelf](const plat::Notification&) {
            if (auto me = weakSelf.lock()) static_cast<KXTextView*>(me.get())->textChanged();
        });
}

void KXTextView::setPlaceholder(std::string placeholder) {
    placeholder_ = std::move(placeholder);
    // An existing label takes the new text at once; a missing one is made by the layout pass
    // requested next.
    if (auto label = placeholderLabel()) label->setText(placeholder_);
    setNeedsLayout();
    setNeedsDisplay();
}

void KXTextView::setBorderWidth(double width) {
    borderWidth_ = width;
    setNeedsDisplay();
}

void KXTextView::setBorderRadius(double radius) {
    borderRadius_ = radius;
    setNeedsDisplay();
}

void KXTextView::setBorderColor(const plat::Color& color) {
    borderColor_ = color;
    setNeedsDisplay();
}

void KXTextView::setFillColor(const plat::Color& color) {
    fillColor_ = color;
    setNeedsDisplay();
}

Ref<plat::Label> KXTextView::placeholderLabel() const {
    for (const auto& v : subviews()) {
        if (v->tag() == kPlaceholderTag) return std::dynamic_pointer_cast<plat::Label>(v);
    }
    return nullptr;
}

void KXTextView::ensurePlaceholderLabel() {
    // Layout runs many times, so this must add at most one label, and none for an empty
    // placeholder.
    if (placeholder_.empty() || placeholderLabel()) return;
    auto label = std::make_shared<plat::Label>(plat::Rect(8, 8, std::max(0.0, bounds().size.width - 16), 0));
    label->setLineBreakMode(plat::LineBreakMode::WordWrap);
    label->setNumberOfLines(0);
    label->setFont(font());
    label->setBackgroundColor(plat::Color::clearColor());
    label->setOpaque(false);
    label->setTextColor(placeholderColor_);
    label->setText(placeholder_);
    // Starts hidden; the textChanged call that follows in layoutSubviews reveals it if there is no
    // text.
    label->setAlpha(0);
    label->setTag(kPlaceholderTag);
    addSubview(label);
    plat::Size fit = label->sizeThatFits(plat::Size{label->bounds().size.width, 0});
    // The label was made with zero height and the full width less 8 points each side; now it
    // shrinks to its measured text but never grows wider than that.
    label->setFrame(plat::Rect(8, 8, std::min(fit.width, label->bounds().size.width), fit.height));
    sendSubviewToBack(label);
}

void KXTextView::textChanged() {
    if (placeholder_.empty()) return;
    if (auto label = placeholderLabel()) label->setAlpha(text().empty() ? 1 : 0);
}

void KXTextView::setText(std::string text) {
    plat::TextView::setText(std::move(text));
    // Text set from code hides or shows the placeholder as typing does.
    textChanged();
}

void KXTextView::layoutSubviews() {
    plat::TextView::layoutSubviews();
    // Made here rather than while drawing: the tree is not changed during a display pass.
    ensurePlaceholderLabel();
    // Must come after the label is made, or a new label would stay at alpha 0.
    textChanged();
}

void KXTextView::drawRect(const plat::Rect&) {
    plat::GraphicsContext* ctx = plat::currentContext();
    if (!ctx) return;
    // The border follows the bounds whatever part is being redrawn.
    const plat::Rect b = bounds();
    const double bw = borderWidth_, br = borderRadius_;
    // The path is inset by half the border on each side because a stroke is centred on its path.
    // With bounds 100 by 50 and a border of 2, the path is 98 by 48 and shifted by 1, so the
    // stroke covers exactly 0 to 100 and 0 to 50.
    const double w = b.size.width - bw, h = b.size.height - bw;
    if (w <= 0 || h <= 0) return;
    plat::Path path;
    path.moveTo({0, br});
    path.lineTo({0, h - br});
    path.curveTo({0, h}, {br, h}, {br, h});
    path.lineTo({w - br, h});
    path.curveTo({w, h}, {w, h - br}, {w, h - br});
    path.lineTo({w, br});
    path.curveTo({w, 0}, {w - br, 0}, {w - br, 0});
    path.lineTo({br, 0});
    path.curveTo({0, 0}, {0, br}, {0, br});
    path.close();
    ctx->saveGState();
    ctx->translateCTM(b.origin.x + bw / 2, b.origin.y + bw / 2);
    ctx->setFillColor(fillColor_);
    ctx->fillPath(path);
    // A zero width leaves the fill without an outline.
    if (bw > 0) {
        ctx->setStrokeColor(borderColor_);
        ctx->setLineWidth(bw);
        ctx->strokePath(path);
    }
    ctx->restoreGState();
}

}  // namespace kx
