#pragma once
// The pull-to-refresh control of a scroll view. Added to a scroll view, it sits just above the
// content; a drag that pulls the content down by at least kHeight past its top and is let go
// starts refreshing: the control sends value-changed once, shows its spinner, and the scroll
// view keeps it in sight (its top inset grows by kHeight) until endRefreshing. Refreshing from
// code (beginRefreshing) sends nothing. Created by name as "UIRefreshControl".
#include "platform/ui/Control.h"

namespace plat {

class ActivityIndicator;

class RefreshControl : public Control {
    KX_DECLARE_CLASS(RefreshControl)
public:
    static constexpr double kHeight = 60;

    RefreshControl();
    ~RefreshControl() override;

    bool isRefreshing() const { return refreshing_; }
    // Whether it keeps the scroll view's top inset grown by kHeight now: whoever sets that
    // inset afresh while it refreshes must leave the room in.
    bool holdsScrollViewOpen() const { return heldOpen_; }
    void beginRefreshing();
    void endRefreshing();

    // The scroll view's report at the end of a drag: how far the content was pulled down past
    // its top (0 when it was not).
    void scrollViewDidEndDraggingPulledBy(double distance);

    // Touches pass through to the scroll view, which is what a pull drags.
    kx::Ref<View> hitTestWithEvent(Point point, Event* event) override;
    void didMoveToSuperview() override;
    void layoutSubviews() override;

private:
    // Grows or shrinks the scroll view's top inset by the control's height.
    void holdOpen(bool open);

    bool refreshing_ = false;
    bool heldOpen_ = false;
    kx::Ref<ActivityIndicator> spinner_;
};

}  // namespace plat
