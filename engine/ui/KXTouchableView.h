#pragma once
// A transparent view behind a popover that catches touches outside it: it tells its delegate
// of every touch it receives, and lets touches through to the views it was given (and their
// subviews).
#include <memory>
#include <vector>

#include "platform/runtime/Class.h"
#include "platform/ui/View.h"

namespace kx {

class KXTouchableView;

class KXTouchableViewDelegate {
public:
    virtual ~KXTouchableViewDelegate() = default;
    virtual void viewWasTouched(KXTouchableView&) {}
};

class KXTouchableView : public plat::View {
    KX_DECLARE_CLASS(KXTouchableView)
public:
    KXTouchableView();
    explicit KXTouchableView(const plat::Rect& frame);

    bool touchForwardingDisabled() const { return touchForwardingDisabled_; }
    void setTouchForwardingDisabled(bool on) { touchForwardingDisabled_ = on; }
    // Not retained.
    void setDelegate(const std::shared_ptr<KXTouchableViewDelegate>& delegate) { delegate_ = delegate; }
    const std::vector<Ref<plat::View>>& passthroughViews() const { return passthroughViews_; }
    void setPassthroughViews(std::vector<Ref<plat::View>> views) { passthroughViews_ = std::move(views); }

    Ref<plat::View> hitTestWithEvent(plat::Point point, plat::Event* event) override;
    void touchesBeganWithEvent(const plat::TouchSet& touches, plat::Event* event) override;
    bool isPassthroughView(const plat::View* view) const;

private:
    bool touchForwardingDisabled_ = false;
    std::weak_ptr<KXTouchableViewDelegate> delegate_;
    std::vector<Ref<plat::View>> passthroughViews_;
    bool testingHits_ = false;
};

}  // namespace kx
