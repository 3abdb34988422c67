#pragma once
// A popover on every device: shows a view controller's view in a bubble whose arrow points at
// an anchor rectangle, on top of the application's key view, fading in and out in 0.25 s, and
// dismisses it when the user touches outside the bubble (unless the delegate objects, or the
// touch falls on a view let through).
#include <memory>
#include <optional>
#include <vector>

#include "engine/ui/KXPopoverContainerViewProperties.h"
#include "engine/ui/KXTouchableView.h"
#include "platform/graphics/Geometry.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

namespace plat {
class BarButtonItem;
class View;
class ViewController;
}

namespace kx {

class KXPopoverContainerView;
class KXPopoverController;

// Both optional: a user's dismissal is allowed unless the delegate says otherwise.
class KXPopoverControllerDelegate {
public:
    virtual ~KXPopoverControllerDelegate() = default;
    virtual void popoverControllerDidDismissKXPopover(KXPopoverController&) {}
    virtual bool popoverControllerShouldDismissKXPopover(KXPopoverController&) { return true; }
};

// A view that names the area popovers shown from it may use (in its own coordinates).
class KXPopoverParentView {
public:
    virtual ~KXPopoverParentView() = default;
    virtual std::optional<plat::Rect> displayAreaForPopover() { return std::nullopt; }
};

class KXPopoverController : public Object, public KXTouchableViewDelegate {
    KX_DECLARE_CLASS(KXPopoverController)
public:
    static constexpr double kFadeDuration = 0.25;

    KXPopoverController();
    explicit KXPopoverController(const Ref<plat::ViewController>& contentViewController);
    ~KXPopoverController() override;

    const Ref<plat::ViewController>& contentViewController() const { return contentViewController_; }
    // A different controller resets the content size to zero (its own preference then).
    void setContentViewController(const Ref<plat::ViewController>& controller);
    plat::Size popoverContentSize() const { return popoverContentSize_; }
    void setPopoverContentSize(plat::Size size) { popoverContentSize_ = size; }
    // Null means the default look.
    const Ref<KXPopoverContainerViewProperties>& containerViewProperties() const { return properties_; }
    void setContainerViewProperties(const Ref<KXPopoverContainerViewProperties>& p) { properties_ = p; }
    const std::vector<Ref<plat::View>>& passthroughViews() const { return passthroughViews_; }
    void setPassthroughViews(std::vector<Ref<plat::View>> views);
    // Not retained.
    void setDelegate(const std::shared_ptr<KXPopoverControllerDelegate>& delegate) { delegate_ = delegate; }
    const Value& context() const { return context_; }
    void setContext(const Value& context) { context_ = context; }
    // The bubble shown, or null.
    const Ref<KXPopoverContainerView>& view() const { return view_; }
    bool isPopoverVisible() const { return popoverVisible_; }
    unsigned popoverArrowDirection() const { return popoverArrowDirection_; }
    const Ref<KXTouchableView>& backgroundView() const { return background_; }

    void presentPopoverFromRectInViewPermittedArrowDirectionsAnimated(const plat::Rect& rect,
                                                                     const Ref<plat::View>& view,
                                                                     unsigned arrowDirections, bool animated);
    void presentPopoverFromBarButtonItemPermittedArrowDirectionsAnimated(const Ref<plat::BarButtonItem>& item,
                                                                        unsigned arrowDirections, bool animated);
    void repositionPopoverFromRectInViewPermittedArrowDirections(const plat::Rect& rect, const Ref<plat::View>& view,
                                                                 unsigned arrowDirections);
    // Not user initiated: the delegate is not told.
    void dismissPopoverAnimated(bool animated) { dismissPopoverAnimatedUserInitiated(animated, false); }

    void viewWasTouched(KXTouchableView& view) override;

    // The first subview of the key window, or the key window itself.
    static Ref<plat::View> keyView();
    // The view's own area when it names one, else the screen below the status bar in the
    // view's coordinates.
    static plat::Rect displayAreaForView(const Ref<plat::View>& view);
    // The default look, tinted by the active screen's popover style (else "popover").
    static Ref<KXPopoverContainerViewProperties> defaultContainerViewProperties();

private:
    void dismissPopoverAnimatedUserInitiated(bool animated, bool userInitiated);
    void removeViews();

    Ref<plat::ViewController> contentViewController_;
    plat::Size popoverContentSize_;
    Ref<KXPopoverContainerViewProperties> properties_;
    std::vector<Ref<plat::View>> passthroughViews_;
    std::weak_ptr<KXPopoverControllerDelegate> delegate_;
    Value context_;
    Ref<KXPopoverContainerView> view_;
    Ref<KXTouchableView> background_;
    bool popoverVisible_ = false;
    unsigned popoverArrowDirection_ = KXPopoverArrowDirectionUnknown;
    // Counts presentations and dismissals: a fade whose end comes after a later one is stale.
    unsigned generation_ = 0;
};

// A bar button item's place, for popovers anchored on one.
namespace UIBarButtonItemKXPopover {
// The item's view's frame in the view's coordinates; the zero rectangle without a view.
plat::Rect frameInView(plat::BarButtonItem& item, const plat::View* view);
Ref<plat::View> superview(plat::BarButtonItem& item);
}  // namespace UIBarButtonItemKXPopover

}  // namespace kx
