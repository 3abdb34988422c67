/*
 * Draws a button from a style looked up in the style manager at each layout, so a changed style id
 * shows at the next layout pass. Layout copies the style's font, colours and border onto the base
 * button, its title label and its layer, then shows or hides a placeholder label. Title and
 * placeholder are both placed through a copy of the style set to the middle position, which leaves
 * the managed style untouched.
 */
#include "engine/ui/KXButton.h"

#include <algorithm>

#include "engine/ui/KXStyle.h"
#include "engine/ui/KXStyleManager.h"
#include "engine/ui/KXUserInterface.h"
#include "platform/ui/Label.h"

namespace kx {

KX_CLASS(KXButton, plat::Button) {
    c.accessor("cornerRadius", &KXButton::cornerRadius, &KXButton::setCornerRadius);
    c.accessor("styleId", &KXButton::styleIdValue, &KXButton::setStyleIdValue);
    c.accessor("placeholder", &KXButton::placeholderValue, &KXButton::setPlaceholderValue);
    c.accessor("userValue", &KXButton::userValue, &KXButton::setUserValue);
    c.accessor("style", &KXButton::style, &KXButton::setStyle);
}

KXButton::KXButton() : KXButton(plat::Rect{}) {}

KXButton::KXButton(const plat::Rect& frame) : plat::Button(frame), placeholderLabel_(std::make_shared<plat::Label>()) {}

KXButton::~KXButton() = default;

// An unset id and an id the manager does not find both end at the chrome style. The result can
// still be null if that lookup fails too, so callers test it.
Ref<KXStyle> KXButton::drawingStyle() const {
    auto manager = KXStyleManager::sharedInstance();
    Ref<KXStyle> style = styleId_ ? manager->getStyle(Value(*styleId_)) : nullptr;
    return style ? style : manager->getStyle(Value(kKXStyleChrome));
}

Ref<KXStyle> KXButton::middleStyle() const {
    Ref<KXStyle> style = drawingStyle();
    Ref<KXStyle> middle = style ? style->copy() : std::make_shared<KXStyle>();
    // Set on the copy, because the object from the manager may be in use by other views.
    middle->elementPosition_ = 3;
    return middle;
}

namespace {

// 2 gives centre and 3 right; any other value, or no style, gives left.
plat::TextAlignment alignmentOf(const KXStyle* style) {
    const unsigned a = style ? style->elementAlignment_ : 0;
    return a == 2 ? plat::TextAlignment::Center : a == 3 ? plat::TextAlignment::Right : plat::TextAlignment::Left;
}

// The size stops at zero: a width of 5 inset by 3 gives 0, not -1.
plat::Rect insetBy(const plat::Rect& r, double d) {
    return {r.origin.x + d, r.origin.y + d, std::max(0.0, r.size.width - 2 * d), std::max(0.0, r.size.height - 2 * d)};
}

}  // namespace

void KXButton::layoutSubviews() {
    Ref<KXStyle> style = drawingStyle();
    // The title is measured in the style's font, so it is set before the title is placed.
    if (style) titleLabel()->setFont(KXUserInterface::getFontFromStyle(style));
    plat::Button::layoutSubviews();
    // The placeholder joins above the button's own parts on the first layout.
    if (placeholderLabel_->superview().get() != this) {
        placeholderLabel_->setBackgroundColor(plat::Color::clearColor());
        placeholderLabel_->setOpaque(false);
        placeholderLabel_->setTextColor(plat::Color::lightGrayColor());
        addSubview(placeholderLabel_);
    }
    // Without a style the button keeps whatever colours and border it already had.
    if (style) {
        setBackgroundColor(style->backUIColor());
        layer().setCornerRadius(cornerRadius_);
        setClipsToBounds(true);
        layer().setBorderWidth(style->actualBorderSize());
        layer().setBorderColor(style->borderUIColor());
        titleLabel()->setTextColor(style->foreUIColor());
        titleLabel()->setTextAlignment(alignmentOf(style.get()));
    }
    // The placeholder needs an empty title and a non-empty text; in every other case the label is
    // hidden but stays a subview.
    if (currentTitle().empty() && placeholder_ && !placeholder_->empty()) {
        const plat::Rect b = bounds();
        placeholderLabel_->setFont(titleLabel()->font());
        placeholderLabel_->setTextAlignment(titleLabel()->textAlignment());
        placeholderLabel_->setNumberOfLines(1);
        placeholderLabel_->setText(*placeholder_);
        plat::Size size = placeholderLabel_->sizeThatFits(plat::Size{});
        // Leaves 20 points of width free: in a button 100 wide the label gets at most 80.
        size.width = std::min(size.width, std::max(0.0, b.size.width - 20));
        // One point more than the border, so a border of 2 insets the text area by 3.
        const double inset = (style ? style->actualBorderSize() : 0) + 1;
        Ref<KXStyle> middle = middleStyle();
        placeholderLabel_->setFrame(
            KXStyleManager::positionRectInRectWithStyle(plat::Rect{{}, size}, insetBy(b, inset), middle.get()));
        placeholderLabel_->setHidden(false);
    } else {
        placeholderLabel_->setHidden(true);
    }
    setShowsTouchWhenHighlighted(true);
}

// The base class supplies the title's size; the position is then worked out again inside the
// border.
plat::Rect KXButton::titleRectForContentRect(const plat::Rect& contentRect) const {
    plat::Rect r = plat::Button::titleRectForContentRect(contentRect);
    Ref<KXStyle> middle = middleStyle();
    const double inset = middle->actualBorderSize() + 1;
    return KXStyleManager::positionRectInRectWithStyle(r, insetBy(contentRect, inset), middle.get());
}

Value KXButton::styleIdValue() const { return styleId_ ? Value(*styleId_) : Value(); }
// A value that is not a string clears the id, which brings back the chrome style.
void KXButton::setStyleIdValue(Value v) {
    styleId_ = v.isString() ? std::optional<std::string>(v.str()) : std::nullopt;
}
Value KXButton::placeholderValue() const { return placeholder_ ? Value(*placeholder_) : Value(); }
void KXButton::setPlaceholderValue(Value v) {
    placeholder_ = v.isString() ? std::optional<std::string>(v.str()) : std::nullopt;
}

}  // namespace kx
