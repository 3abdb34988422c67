/*
 * Draws the bar's background and lays out what the top item of a stack of navigation items calls
 * for. The methods that change items or colours mostly store the new value and mark the bar for
 * layout or drawing. layoutSubviews() then works out from the top two items which views belong in
 * the bar, adds and removes subviews to match, and places them. The back button is made there too,
 * so backButton_ is only as fresh as the last layout pass. A tap on it runs backAction_, and the
 * bar does not pop its own item.
 */
#include "platform/ui/NavigationBar.h"

#include <algorithm>

#include "platform/graphics/Font.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/ControlSupport.h"
#include "platform/ui/Label.h"
#include "platform/ui/ViewController.h"

namespace plat {

// Both accessors use the wrapper forms (an int for the style, a boxed value for the colour), which
// end in the typed setters, so setting by name also marks the bar for drawing and layout.
KX_CLASS_NAMED(NavigationBar, "UINavigationBar", View) {
    c.accessor("barStyle", &NavigationBar::barStyleValue, &NavigationBar::setBarStyleValue);
    c.accessor("tintColor", &NavigationBar::tintColorValue, &NavigationBar::setTintColorValue);
}

NavigationBar::NavigationBar() : NavigationBar(Rect{}) {}

// The two labels are made once and reused for whichever item is on top. They are not added as
// subviews here; layoutSubviews() adds each one when it has something to show.
NavigationBar::NavigationBar(const Rect& frame) : View(frame) {
    setOpaque(false);
    titleLabel_ = std::make_shared<Label>();
    titleLabel_->setFont(Font::boldSystemFontOfSize(kTitleFontSize));
    titleLabel_->setTextAlignment(TextAlignment::Center);
    titleLabel_->setBackgroundColor(std::nullopt);
    promptLabel_ = std::make_shared<Label>();
    promptLabel_->setFont(Font::systemFontOfSize(kPromptFontSize));
    promptLabel_->setTextAlignment(TextAlignment::Center);
    promptLabel_->setBackgroundColor(std::nullopt);
}

NavigationBar::~NavigationBar() = default;

void NavigationBar::attach(const kx::Ref<NavigationItem>& item) {
    item->setBar(std::static_pointer_cast<NavigationBar>(self()));
}

void NavigationBar::detach(const kx::Ref<NavigationItem>& item) {
    // Only this bar's own link is dropped: the item may have moved to another bar since.
    item->leaveBar(this);
}

// Old items are detached before the new ones are attached. An item present in both lists thus ends
// up linked to this bar; in the other order it would lose its link. Null entries are dropped
// first, since attach() dereferences each item.
void NavigationBar::setItemsAnimated(std::vector<kx::Ref<NavigationItem>> items, bool) {
    items.erase(std::remove(items.begin(), items.end(), nullptr), items.end());
    for (auto& old : items_) detach(old);
    items_ = std::move(items);
    for (auto& item : items_) attach(item);
    setNeedsLayout();
}

void NavigationBar::pushNavigationItemAnimated(const kx::Ref<NavigationItem>& item, bool) {
    if (!item) return;
    items_.push_back(item);
    attach(item);
    setNeedsLayout();
}

// This may remove the last item as well, leaving the bar empty.
kx::Ref<NavigationItem> NavigationBar::popNavigationItemAnimated(bool) {
    if (items_.empty()) return nullptr;
    auto item = items_.back();
    items_.pop_back();
    detach(item);
    setNeedsLayout();
    return item;
}

// A change of items only marks the bar for layout, so a pending pass runs first; without it
// backButton_ could still be the button of the previous top item.
bool NavigationBar::tapBackButton() {
    layoutIfNeeded();
    if (!backButton_) return false;
    backButton_->performAction();
    return true;
}

// Gives the top item's title even when a title view is shown in place of the label.
std::string NavigationBar::titleText() const {
    auto top = topItem();
    return top ? top->title() : std::string();
}

std::string NavigationBar::promptText() const {
    auto top = topItem();
    // A bar kept at the items' height (a navigation controller's) has no room for it.
    if (!top || bounds().size.height < kHeight + kPromptHeight) return {};
    return top->prompt();
}

// The style affects both passes: drawRect() picks the background and bottom line from it,
// layoutSubviews() the default text and button colours.
void NavigationBar::setBarStyle(BarStyle style) {
    barStyle_ = style;
    setNeedsDisplay();
    setNeedsLayout();
}

void NavigationBar::setTintColor(const std::optional<Color>& color) {
    tint_ = color;
    setNeedsDisplay();
    setNeedsLayout();
}

// Layout alone is enough, because layoutSubviews() hands this colour to the button items and
// drawRect() does not use it.
void NavigationBar::setItemTintColor(const std::optional<Color>& color) {
    itemTint_ = color;
    setNeedsLayout();
}

void NavigationBar::setTitleTextColor(const std::optional<Color>& color) {
    titleColor_ = color;
    setNeedsLayout();
}

void NavigationBar::layoutSubviews() {
    View::layoutSubviews();
    auto top = topItem();
    auto back = backItem();

    kx::Ref<View> leftView;
    kx::Ref<View> rightView;
    kx::Ref<View> titleView;
    kx::Ref<BarButtonItem> backButton;
    if (top) {
        // An item's own left button wins over the back button. No back button exists then, and
        // tapBackButton() returns false.
        if (top->leftBarButtonItem()) {
            leftView = top->leftBarButtonItem()->view();
        } else if (back && !top->hidesBackButton()) {
            // The item below may name its back button through a separate bar button item, of which
            // just the title is used here. Otherwise its own title serves, and "Back" stands in
            // for an empty one.
            std::string title = back->backBarButtonItem() ? back->backBarButtonItem()->title() : back->title();
            if (title.empty()) title = "Back";
            backButton = backButton_;
            // The button of the last pass is kept while its title still fits, so repeated layouts
            // don't swap its view.
            if (!backButton || backButton->title() != title) {
                // The bar holds the button and the button holds this action, so a strong reference
                // to the bar would form a cycle and keep both alive. backAction_ is looked up at
                // tap time, so an action set later is still used.
                auto weak = kx::Weak<NavigationBar>(std::static_pointer_cast<NavigationBar>(self()));
                backButton = BarButtonItem::withTitle(title, BarButtonItemStyle::Bordered, [weak](BarButtonItem&) {
                    auto bar = weak.lock();
                    if (bar && bar->backAction_) bar->backAction_();
                });
            }
            leftView = backButton->view();
        }
        if (top->rightBarButtonItem()) rightView = top->rightBarButtonItem()->view();
        if (top->titleView()) {
            titleView = top->titleView();
        } else {
            titleLabel_->setText(top->title());
            titleLabel_->setTextColor(
                titleColor_.value_or(barStyle_ == BarStyle::Black ? Color::whiteColor() : Color::blackColor()));
            titleView = titleLabel_;
        }
    }
    // Becomes null when this pass shows no back button, which is how tapBackButton() and
    // backButtonItem() know.
    backButton_ = backButton;
    Color itemTint = itemTint_.value_or(barStyle_ == BarStyle::Black ? Color::whiteColor() : controls::kSystemTint);
    for (auto* item : {top ? top->leftBarButtonItem().get() : nullptr, top ? top->rightBarButtonItem().get() : nullptr,
                       backButton_.get()}) {
        if (item) item->setBarTint(itemTint);
    }

    std::string prompt = promptText();
    kx::Ref<View> promptView;
    if (!prompt.empty()) {
        promptLabel_->setText(prompt);
        promptLabel_->setTextColor(
            titleColor_.value_or(barStyle_ == BarStyle::Black ? Color::whiteColor() : Color::blackColor()));
        promptView = promptLabel_;
    }

    std::vector<kx::Ref<View>> views;
    for (auto& v : {promptView, leftView, titleView, rightView}) {
        if (v) views.push_back(v);
    }
    // Takes away views of the last pass that are no longer wanted. The superview check leaves
    // alone a view that has since moved to another parent, for example into another bar.
    for (auto& old : shown_) {
        if (std::find(views.begin(), views.end(), old) == views.end() && old->superview().get() == this) {
            old->removeFromSuperview();
        }
    }
    shown_ = views;
    for (auto& v : views) {
        // Views already in the bar are not added again, so they keep their place among the
        // subviews.
        if (v->superview().get() != this) addSubview(v);
    }

    Rect b = bounds();
    if (promptView) {
        // With a prompt, the rest of the layout works in what is left of the bounds: in a bar 74
        // high the prompt takes the top 30 and the items get y = 30 and height 44.
        promptView->setFrame(Rect{b.origin.x + kMargin, b.origin.y, std::max(0.0, b.size.width - 2 * kMargin),
                                  kPromptHeight});
        // The items keep the bar's usual height below the prompt's line.
        b.origin.y += kPromptHeight;
        b.size.height -= kPromptHeight;
    }
    // Keeps the view's width, limits its height to the items' area and centres it vertically: a
    // view 30 high in an area of 44 sits 7 from the top.
    auto centred = [&](const kx::Ref<View>& v, double x) {
        Size s = v->frame().size;
        double h = std::min(s.height, b.size.height);
        v->setFrame(Rect{x, b.origin.y + (b.size.height - h) / 2, s.width, h});
    };
    // These edges close in as side items are placed, and what remains between them is the title's
    // room.
    double leftEdge = b.origin.x + kMargin;
    double rightEdge = b.origin.x + b.size.width - kMargin;
    if (leftView) {
        centred(leftView, leftEdge);
        leftEdge += leftView->frame().size.width + kMargin;
    }
    if (rightView) {
        centred(rightView, rightEdge - rightView->frame().size.width);
        rightEdge -= rightView->frame().size.width + kMargin;
    }
    if (titleView) {
        double width;
        double height;
        // The label is measured from its text and font, as its frame may still fit an earlier
        // title. A custom title view keeps the width it came with.
        if (titleView == titleLabel_) {
            Size s = controls::lineSize(titleLabel_->text(), *titleLabel_->font());
            width = s.width;
            height = s.height;
        } else {
            width = titleView->frame().size.width;
            height = std::min(titleView->frame().size.height, b.size.height);
        }
        // Centred on the bar when the side items leave room, else in the room between them.
        double room = std::max(0.0, rightEdge - leftEdge);
        width = std::min(width, room);
        double x = b.origin.x + (b.size.width - width) / 2;
        // Example: in a bar 320 wide with a left view of 100 and no right view, the edges are 110
        // and 315. A title of 200 would be centred at x = 60, under the left view, so it is
        // clamped into 110 to 115 and lands at 110. The inner max keeps the upper limit from
        // falling below the lower one, which std::clamp requires.
        x = std::clamp(x, leftEdge, std::max(leftEdge, rightEdge - width));
        titleView->setFrame(Rect{x, b.origin.y + (b.size.height - height) / 2, width, height});
    }
}

// Asks the item for its prompt directly. promptText() stays empty until the bar is tall enough, so
// relying on it would keep the bar from ever being sized up from 44 to 74. A width of zero or less
// means the current width.
Size NavigationBar::sizeThatFits(Size size) const {
    auto top = topItem();
    bool prompt = top && !top->prompt().empty();
    return {size.width > 0 ? size.width : bounds().size.width, kHeight + (prompt ? kPromptHeight : 0)};
}

void NavigationBar::drawRect(const Rect&) {
    GraphicsContext* ctx = currentContext();
    if (!ctx) return;
    Rect b = bounds();
    Color fill = tint_.value_or(barStyle_ == BarStyle::Black ? Color::white(0.1) : Color::white(0.97));
    ctx->saveGState();
    ctx->setFillColor(fill);
    ctx->fillRect(b);
    ctx->setFillColor(barStyle_ == BarStyle::Black ? Color::white(0.0) : Color::white(0.7));
    // A line half a point high along the bottom edge, drawn after the fill so that it stays
    // visible.
    ctx->fillRect(Rect{b.origin.x, b.origin.y + b.size.height - 0.5, b.size.width, 0.5});
    ctx->restoreGState();
}

kx::Value NavigationBar::tintColorValue() const { return boxColor(tint_); }
void NavigationBar::setTintColorValue(kx::Value v) { setTintColor(controls::colorFromValue(v, "tintColor")); }

}  // namespace plat
