/*
 * Runs a pull-to-refresh control as a two-state switch. A long enough pull or a direct call enters
 * the refreshing state, which starts the spinner and widens the parent scroll view's top inset;
 * endRefreshing undoes both. The two flags are separate: refreshing_ follows the calls, while
 * heldOpen_ records whether the inset was really changed.
 */
#include "platform/ui/RefreshControl.h"

#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/ScrollView.h"

namespace plat {

KX_CLASS_NAMED(RefreshControl, "UIRefreshControl", Control) {
    c.getter("refreshing", &RefreshControl::isRefreshing);
    c.method("beginRefreshing", &RefreshControl::beginRefreshing);
    c.method("endRefreshing", &RefreshControl::endRefreshing);
}

RefreshControl::RefreshControl() : Control(Rect(0, -kHeight, 320, kHeight)) {
    spinner_ = std::make_shared<ActivityIndicator>(ActivityIndicatorStyle::Gray);
}

RefreshControl::~RefreshControl() = default;

void RefreshControl::beginRefreshing() {
    if (refreshing_) return;
    refreshing_ = true;
    spinner_->startAnimating();
    holdOpen(true);
}

void RefreshControl::endRefreshing() {
    if (!refreshing_) return;
    refreshing_ = false;
    spinner_->stopAnimating();
    holdOpen(false);
}

void RefreshControl::scrollViewDidEndDraggingPulledBy(double distance) {
    if (refreshing_ || !isEnabled() || distance < kHeight) return;
    // Runs before the action is sent, so a handler that calls endRefreshing at once finds
    // refreshing_ set and closes the control; in the other order that call would return early and
    // the control would stay open.
    beginRefreshing();
    sendActionsForControlEvents(ControlEventValueChanged);
}

void RefreshControl::holdOpen(bool open) {
    auto scroll = std::dynamic_pointer_cast<ScrollView>(superview());
    // heldOpen_ keeps the inset from being grown or shrunk twice in a row.
    if (!scroll || open == heldOpen_) return;
    heldOpen_ = open;
    EdgeInsets insets = scroll->contentInset();
    insets.top += open ? kHeight : -kHeight;
    scroll->setContentInset(insets);
    // Closing scrolls the content back up when it was left showing the control.
    if (!open) scroll->setContentOffset(scroll->clampedContentOffset(scroll->contentOffset()));
}

kx::Ref<View> RefreshControl::hitTestWithEvent(Point, Event*) { return nullptr; }

void RefreshControl::didMoveToSuperview() {
    Control::didMoveToSuperview();
    if (auto parent = superview()) setFrame(Rect(0, -kHeight, parent->bounds().size.width, kHeight));
    setAutoresizingMask(AutoresizingFlexibleWidth);
    // The spinner joins once the control lives in a view tree (a view cannot own subviews
    // while it is being made).
    if (!spinner_->superview()) addSubview(spinner_);
    setNeedsLayout();
}

void RefreshControl::layoutSubviews() {
    Control::layoutSubviews();
    Size s = spinner_->sizeThatFits(Size{0, 0});
    // Centres the spinner: one 20 high gets y = (60 - 20) / 2 = 20.
    spinner_->setFrame(Rect((bounds().size.width - s.width) / 2, (kHeight - s.height) / 2, s.width, s.height));
}

}  // namespace plat
