/*
 * Turns a bar item's title, image, system item, style and tint into a view for a bar, and passes
 * taps on it to the item's action. The button is made on the first call of view(). Setters such as
 * setTitle() store their value and call updateButton(), which does nothing until the button exists
 * and then rewrites it from the fields. A custom view takes the button's place, while flexible and
 * fixed spaces have no view of their own, just a width.
 */
#include "platform/ui/BarButtonItem.h"

#include <algorithm>
#include <array>

#include "platform/graphics/Font.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Button.h"
#include "platform/ui/ControlSupport.h"
#include "platform/ui/Label.h"

namespace plat {

// Makes the properties reachable by name. tintColor goes through the kx::Value pair at the end,
// since the colour is optional.
KX_CLASS_NAMED(BarButtonItem, "UIBarButtonItem", kx::Object) {
    c.accessor("title", &BarButtonItem::title, &BarButtonItem::setTitle);
    c.accessor("image", &BarButtonItem::image, &BarButtonItem::setImage);
    c.accessor("style", &BarButtonItem::styleValue, &BarButtonItem::setStyleValue);
    c.accessor("customView", &BarButtonItem::customView, &BarButtonItem::setCustomView);
    c.accessor("width", &BarButtonItem::width, &BarButtonItem::setWidth);
    c.accessor("enabled", &BarButtonItem::isEnabled, &BarButtonItem::setEnabled);
    c.accessor("tag", &BarButtonItem::tag, &BarButtonItem::setTag);
    c.accessor("tintColor", &BarButtonItem::tintColorValue, &BarButtonItem::setTintColorValue);
}

namespace {
constexpr double kItemPadding = 6;
constexpr double kItemHeight = 30;
constexpr double kItemFontSize = 17;
}  // namespace

// Gives the item a colour to draw with until setBarTint() supplies another.
BarButtonItem::BarButtonItem() : barTint_(controls::kSystemTint) {}

BarButtonItem::~BarButtonItem() = default;

// The fields are written directly, without updateButton(): a new item has no button yet, and
// view() fills one from the fields later.
kx::Ref<BarButtonItem> BarButtonItem::withTitle(std::string title, BarButtonItemStyle style, Action action) {
    auto item = std::make_shared<BarButtonItem>();
    item->title_ = std::move(title);
    item->style_ = style;
    item->action_ = std::move(action);
    return item;
}

kx::Ref<BarButtonItem> BarButtonItem::withImage(kx::Ref<Image> image, BarButtonItemStyle style, Action action) {
    auto item = std::make_shared<BarButtonItem>();
    item->image_ = std::move(image);
    item->style_ = style;
    item->action_ = std::move(action);
    return item;
}

kx::Ref<BarButtonItem> BarButtonItem::withSystemItem(BarButtonSystemItem system, Action action) {
    auto item = std::make_shared<BarButtonItem>();
    item->systemItem_ = system;
    // The Done style is what makes updateButton() choose the bold font; the other system items
    // keep the default style.
    if (system == BarButtonSystemItem::Done) item->style_ = BarButtonItemStyle::Done;
    item->action_ = std::move(action);
    return item;
}

kx::Ref<BarButtonItem> BarButtonItem::withCustomView(kx::Ref<View> view) {
    auto item = std::make_shared<BarButtonItem>();
    item->customView_ = std::move(view);
    return item;
}

// The table is indexed by the enum's numeric value, so its order must follow the enum: index 3
// gives "Save", while 5 and 6 have no text. A value outside 0 to 23 gives an empty view; a
// negative one becomes a huge index in the cast and fails the same test.
std::string_view BarButtonItem::systemItemTitle(BarButtonSystemItem item) {
    static constexpr std::array<std::string_view, 24> kTitles = {
        "Done", "Cancel", "Edit", "Save", "+", "", "", "\u270E", "\u21A9", "\u2197", "\u2630", "\u2261",
        "Search", "\u21BB", "\u2715", "Camera", "Trash", "\u25B6", "\u275A\u275A", "\u25C0\u25C0",
        "\u25B6\u25B6", "Undo", "Redo", "\u21AF"};
    auto i = static_cast<std::size_t>(item);
    return i < kTitles.size() ? kTitles[i] : std::string_view();
}

void BarButtonItem::setTitle(std::string title) {
    title_ = std::move(title);
    updateButton();
}

void BarButtonItem::setImage(kx::Ref<Image> image) {
    image_ = std::move(image);
    updateButton();
}

void BarButtonItem::setStyle(BarButtonItemStyle style) {
    style_ = style;
    updateButton();
}

// No updateButton() is needed, as view() looks at customView_ first on each call. Setting null
// brings back a button made earlier.
void BarButtonItem::setCustomView(kx::Ref<View> view) { customView_ = std::move(view); }

void BarButtonItem::setEnabled(bool enabled) {
    enabled_ = enabled;
    // The cast gives null when there is no custom view or it is not a Control, so a plain view is
    // left alone.
    if (auto control = std::dynamic_pointer_cast<Control>(customView_)) control->setEnabled(enabled);
    updateButton();
}

// An empty optional makes the item follow the bar's tint again.
void BarButtonItem::setTintColor(const std::optional<Color>& color) {
    tint_ = color;
    updateButton();
}

void BarButtonItem::setBarTint(const Color& tint) {
    barTint_ = tint;
    updateButton();
}

void BarButtonItem::performAction() {
    if (!enabled_ || !action_) return;
    // Keeps the item alive until the action returns, even if the action drops the last other
    // reference to it.
    auto keep = std::static_pointer_cast<BarButtonItem>(self());
    Action action = action_;  // the action may replace itself
    action(*this);
}

kx::Ref<View> BarButtonItem::view() {
    if (customView_) return customView_;
    if (isFlexibleSpace() || isFixedSpace()) return nullptr;
    if (!button_) {
        button_ = Button::buttonWithType(ButtonType::Custom);
        // The item owns the button and the button owns this closure; a strong reference here would
        // form a cycle that keeps both alive.
        kx::Weak<kx::Object> weak = self();
        button_->addAction(
            [weak](Control&, Event*) {
                if (auto item = std::static_pointer_cast<BarButtonItem>(weak.lock())) item->performAction();
            },
            ControlEventTouchUpInside);
        // The insets are set before updateButton(), which measures the button.
        button_->setContentEdgeInsets(EdgeInsets{0, kItemPadding, 0, kItemPadding});
        updateButton();
    }
    return button_;
}

void BarButtonItem::updateButton() {
    if (!button_) return;
    Color tint = tint_.value_or(barTint_);
    // A system item's own text wins over title_, which is stored but not shown for such an item.
    std::string title = systemItem_ ? std::string(systemItemTitle(*systemItem_)) : title_;
    button_->setTitleForState(title, ControlStateNormal);
    button_->setTitleColorForState(tint, ControlStateNormal);
    button_->setTitleColorForState(tint.withAlpha(0.3), ControlStateHighlighted);
    button_->setTitleColorForState(Color::white(0.6), ControlStateDisabled);
    button_->setImageForState(image_, ControlStateNormal);
    button_->titleLabel()->setFont(style_ == BarButtonItemStyle::Done ? Font::boldSystemFontOfSize(kItemFontSize)
                                                                      : Font::systemFontOfSize(kItemFontSize));
    button_->setEnabled(enabled_);
    // Measured last, once the title, image and font that decide the size are in place.
    Size s = button_->sizeThatFits(Size{});
    Rect f = button_->frame();
    // The origin is kept, so the button stays where it was placed. A width_ above 0 replaces the
    // measured width, and the height is at least 30: a measured 21 becomes 30, a measured 44 stays
    // 44.
    button_->setFrame(Rect{f.origin, Size{width_ > 0 ? width_ : s.width, std::max(kItemHeight, s.height)}});
}

// For an item that is not a space this may create the button, since view() does so on demand. A
// custom view counts with its frame's width, and width_ plays no part.
double BarButtonItem::widthOnBar() {
    if (isFlexibleSpace()) return 0;
    if (isFixedSpace()) return width_;
    auto v = view();
    return v ? v->frame().size.width : 0;
}

kx::Value BarButtonItem::tintColorValue() const { return boxColor(tint_); }
void BarButtonItem::setTintColorValue(kx::Value v) { setTintColor(controls::colorFromValue(v, "tintColor")); }

}  // namespace plat
