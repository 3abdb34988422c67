/*
 * Shows a view controller's view in a bubble laid over the key view and takes it down again.
 * Presenting builds two layers, a clear background that fills the key view and catches touches,
 * and the bubble inside it; a touch on the background comes back through viewWasTouched and may
 * start a dismissal. view_ and background_ are set together and cleared together, and a null view_
 * means there is nothing to dismiss or move. Animated changes finish in a stop handler, which
 * compares its own token with generation_ to learn whether a later change has overtaken it.
 * Presenting and animated dismissal call shared_from_this, so the controller must be held by a
 * shared pointer.
 */
#include "engine/ui/KXPopoverController.h"

#include "engine/app/KXAppDelegate.h"
#include "engine/ui/KXPopoverContainerView.h"
#include "engine/ui/KXStyle.h"
#include "engine/ui/KXStyleManager.h"
#include "platform/ui/Application.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace kx {

KX_CLASS(KXPopoverController, Object) {}

KXPopoverController::KXPopoverController() = default;

KXPopoverController::KXPopoverController(const Ref<plat::ViewController>& contentViewController)
    : contentViewController_(contentViewController) {}

// Must stay unanimated: the fade path calls shared_from_this, which throws once the last owner is
// gone.
KXPopoverController::~KXPopoverController() { dismissPopoverAnimatedUserInitiated(false, false); }

void KXPopoverController::setContentViewController(const Ref<plat::ViewController>& controller) {
    // Setting the same controller again keeps a content size that was set by hand. With a
    // different one the size is cleared, so a custom size has to be set after the controller, not
    // before.
    if (controller == contentViewController_) return;
    contentViewController_ = controller;
    popoverContentSize_ = {};
}

void KXPopoverController::setPassthroughViews(std::vector<Ref<plat::View>> views) {
    passthroughViews_ = std::move(views);
    // Reaches a popover that is already up; otherwise the stored list is handed over at the next
    // presentation.
    if (background_) background_->setPassthroughViews(passthroughViews_);
}

Ref<plat::View> KXPopoverController::keyView() {
    Ref<plat::Window> window = plat::Application::sharedApplication()->keyWindow();
    // Without a key window there is nowhere to put a popover, and both present methods give up on
    // the null.
    if (!window) return nullptr;
    return window->subviews().empty() ? Ref<plat::View>(window) : window->subviews().front();
}

plat::Rect KXPopoverController::displayAreaForView(const Ref<plat::View>& view) {
    // A null view fails this cast as well and ends up with the plain application frame below.
    if (auto* parent = dynamic_cast<KXPopoverParentView*>(view.get())) {
        if (std::optional<plat::Rect> area = parent->displayAreaForPopover()) return *area;
    }
    Ref<plat::Window> window = plat::Application::sharedApplication()->keyWindow();
    return view ? view->convertRectFromView(plat::applicationFrame(), window.get()) : plat::applicationFrame();
}

Ref<KXPopoverContainerViewProperties> KXPopoverController::defaultContainerViewProperties() {
    auto properties = std::make_shared<KXPopoverContainerViewProperties>();
    // Starts from the built-in style id, which is replaced only by a non-empty string from the
    // active screen.
    Value styleId(kKXStylePopover);
    if (Ref<KXAppDelegate> delegate = KXAppDelegate::appDelegate()) {
        if (Ref<plat::ViewController> active = delegate->activeViewController.lock()) {
            // Screens that name a popover style have the key; others keep the built-in one.
            if (active->classInfo().property("popoverStyleId")) {
                Value own = active->valueForKey("popoverStyleId");
                if (own.isString() && !own.str().empty()) styleId = own;
            }
        }
    }
    Ref<KXStyle> style =
        KXStyleManager::sharedInstance()->styleSynthesizedFromStyleByAddingStyleIdWithContext(nullptr, styleId, Value());
    // A style without a background colour leaves the tint at the properties' own default, black.
    if (style && !style->colorText(KXStyle::kBack).empty()) properties->tintColor = style->backUIColor();
    return properties;
}

// Builds the bubble in the coordinates of the given view, then moves it into the background's. Any
// popover still up is dismissed first, without a fade, even if the checks that follow then stop
// the new one. viewDidAppear and popoverVisible_ come at once without animation, and at the end of
// the fade with it.
void KXPopoverController::presentPopoverFromRectInViewPermittedArrowDirectionsAnimated(const plat::Rect& rect,
                                                                                     const Ref<plat::View>& view,
                                                                                     unsigned arrowDirections,
                                                                                     bool animated) {
    dismissPopoverAnimatedUserInitiated(false, false);
    Ref<plat::View> key = keyView();
    if (!contentViewController_ || !view || !key) return;
    // The view is fetched before the size is read, because a controller may work out its preferred
    // size while loading its view, as KXPopoverMenuController does in loadView.
    Ref<plat::View> content = contentViewController_->view();
    // Zero stands for no size chosen. The preferred size is stored here, so later presentations of
    // the same controller use it again unless the size is set anew.
    if (popoverContentSize_ == plat::Size{}) popoverContentSize_ = contentViewController_->preferredContentSize();
    const plat::Rect area = displayAreaForView(view);
    Ref<KXPopoverContainerViewProperties> properties = properties_ ? properties_ : defaultContainerViewProperties();
    auto container =
        std::make_shared<KXPopoverContainerView>(popoverContentSize_, rect, area, arrowDirections, properties);
    // The container settles on one direction from the permitted ones, so the result is read back
    // from it.
    popoverArrowDirection_ = container->arrowDirection();

    background_ = std::make_shared<KXTouchableView>(key->bounds());
    background_->setAutoresizingMask(plat::AutoresizingFlexibleWidth | plat::AutoresizingFlexibleHeight |
                                     plat::AutoresizingFlexibleLeftMargin | plat::AutoresizingFlexibleRightMargin |
                                     plat::AutoresizingFlexibleTopMargin | plat::AutoresizingFlexibleBottomMargin);
    background_->setBackgroundColor(plat::Color::clearColor());
    background_->setOpaque(false);
    background_->setDelegate(std::static_pointer_cast<KXPopoverController>(shared_from_this()));
    // Added to the key view before the frame conversion below, which needs the background to have
    // its place in the view hierarchy.
    key->addSubview(background_);

    // The container's frame is in the coordinates of the anchor's view, while its parent will be
    // the background.
    container->setFrame(background_->convertRectFromView(container->frame(), view.get()));
    background_->addSubview(container);
    container->setContentView(content);
    container->setAutoresizingMask(plat::AutoresizingFlexibleLeftMargin | plat::AutoresizingFlexibleRightMargin);
    view_ = container;
    background_->setPassthroughViews(passthroughViews_);

    contentViewController_->viewWillAppear(animated);
    container->becomeFirstResponder();
    // Makes the end of any earlier fade stale. For example, a presentation takes token 1 and a
    // dismissal during the fade-in raises the counter to 2; the fade-in's handler still holds 1
    // and does nothing.
    const unsigned token = ++generation_;
    if (!animated) {
        popoverVisible_ = true;
        contentViewController_->viewDidAppear(false);
        return;
    }
    container->setAlpha(0);
    // The bubble takes no input until it has fully appeared. popoverVisible_ is also still false,
    // so viewWasTouched ignores touches outside during the fade-in.
    container->setUserInteractionEnabled(false);
    // Held weakly so that the fade does not keep the controller alive.
    std::weak_ptr<KXPopoverController> weak = std::static_pointer_cast<KXPopoverController>(shared_from_this());
    plat::View::beginAnimationsContext("FadeIn", Value());
    plat::View::setAnimationDuration(kFadeDuration);
    plat::View::setAnimationDidStopHandler([weak, token](const std::string&, bool, const Value&) {
        auto self = weak.lock();
        // A dismissal (or another presentation) since then owns the popover now.
        if (!self || self->generation_ != token || !self->view_) return;
        self->view_->setUserInteractionEnabled(true);
        self->popoverVisible_ = true;
        if (self->contentViewController_) self->contentViewController_->viewDidAppear(true);
    });
    container->setAlpha(1);
    plat::View::commitAnimations();
}

void KXPopoverController::presentPopoverFromBarButtonItemPermittedArrowDirectionsAnimated(
    const Ref<plat::BarButtonItem>& item, unsigned arrowDirections, bool animated) {
    Ref<plat::View> key = keyView();
    if (!item || !key) return;
    presentPopoverFromRectInViewPermittedArrowDirectionsAnimated(UIBarButtonItemKXPopover::frameInView(*item, key.get()),
                                                                 key, arrowDirections, animated);
}

void KXPopoverController::repositionPopoverFromRectInViewPermittedArrowDirections(const plat::Rect& rect,
                                                                                 const Ref<plat::View>& view,
                                                                                 unsigned arrowDirections) {
    // Once an animated dismissal has begun view_ is null, so a bubble that is fading out is not
    // moved.
    if (!view_ || !background_ || !view) return;
    view_->updatePositionWithAnchorRectDisplayAreaPermittedArrowDirections(rect, displayAreaForView(view),
                                                                           arrowDirections);
    // The new anchor can call for another arrow side, and the frame comes back in the view's
    // coordinates, so both are taken over again as when presenting.
    popoverArrowDirection_ = view_->arrowDirection();
    view_->setFrame(background_->convertRectFromView(view_->frame(), view.get()));
}

void KXPopoverController::removeViews() {
    if (view_) view_->removeFromSuperview();
    if (background_) background_->removeFromSuperview();
    view_ = nullptr;
    background_ = nullptr;
}

// Tests view_ and not popoverVisible_, so a popover can also be dismissed in the middle of its
// fade-in. A second call finds view_ null and does nothing, which keeps the disappear callbacks
// from running twice.
void KXPopoverController::dismissPopoverAnimatedUserInitiated(bool animated, bool userInitiated) {
    if (!view_) return;
    // A copy, so that the fade's end reports to the controller that was told it would disappear,
    // even if another has been set meanwhile.
    Ref<plat::ViewController> content = contentViewController_;
    if (content) content->viewWillDisappear(animated);
    popoverVisible_ = false;
    view_->resignFirstResponder();
    const unsigned token = ++generation_;
    if (!animated) {
        if (content) content->viewDidDisappear(false);
        removeViews();
        return;
    }
    // The fading views go with the fade: the controller is free for the next presentation,
    // and a controller destroyed meanwhile leaves nothing on screen.
    Ref<KXPopoverContainerView> container = view_;
    Ref<KXTouchableView> background = background_;
    view_ = nullptr;
    background_ = nullptr;
    container->setUserInteractionEnabled(false);
    std::weak_ptr<KXPopoverController> weak = std::static_pointer_cast<KXPopoverController>(shared_from_this());
    plat::View::beginAnimationsContext("FadeOut", Value(userInitiated));
    plat::View::setAnimationDuration(kFadeDuration);
    plat::View::setAnimationDidStopHandler(
        [weak, token, container, background, content, userInitiated](const std::string&, bool, const Value&) {
            // The views are removed before the checks, so they leave the screen even if the
            // controller is gone or has presented again. The callbacks below are skipped in those
            // cases.
            container->removeFromSuperview();
            background->removeFromSuperview();
            auto self = weak.lock();
            if (!self || self->generation_ != token) return;
            if (content) content->viewDidDisappear(true);
            if (!userInitiated) return;
            if (auto d = self->delegate_.lock()) d->popoverControllerDidDismissKXPopover(*self);
        });
    container->setAlpha(0);
    plat::View::commitAnimations();
}

// Asks the delegate first; without a delegate the touch dismisses. This is the one path that
// counts as user initiated, so it is the only one after which the delegate hears of the dismissal.
void KXPopoverController::viewWasTouched(KXTouchableView&) {
    if (!popoverVisible_) return;
    auto d = delegate_.lock();
    if (d && !d->popoverControllerShouldDismissKXPopover(*this)) return;
    dismissPopoverAnimatedUserInitiated(true, true);
}

namespace UIBarButtonItemKXPopover {

plat::Rect frameInView(plat::BarButtonItem& item, const plat::View* view) {
    // A custom view takes precedence over the item's own view.
    Ref<plat::View> shown = item.customView() ? item.customView() : item.view();
    if (!shown) return {};
    Ref<plat::View> parent = shown->superview();
    if (!parent) return {};
    // A frame is expressed in its superview's coordinates, so the conversion starts from the
    // parent and not from the view itself.
    return parent->convertRectToView(shown->frame(), view);
}

// Answers for items with a custom view only; others give null, although frameInView can still
// place them.
Ref<plat::View> superview(plat::BarButtonItem& item) {
    return item.customView() ? item.customView()->superview() : nullptr;
}

}  // namespace UIBarButtonItemKXPopover

}  // namespace kx
