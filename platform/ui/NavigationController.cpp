/*
 * Keeps a stack of view controllers and makes the container's views, the bars and the appearance
 * calls follow it. Methods that change the stack check their arguments first, then update stack_
 * and the parent links, and end in transition() with the previous top screen. transition() refills
 * the bars, swaps the content view and sends the appearance and delegate calls in two halves, the
 * second on the next turn. The bars are made on first use and pick up the state stored until then.
 * A tap on the back button comes back through the bar's back action into
 * popViewControllerAnimated(), so the stack changes first and the bar follows.
 */
#include "platform/ui/NavigationController.h"

#include <algorithm>

#include "platform/runtime/Exception.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/View.h"
#include "platform/ui/PersonInput.h"

namespace plat {

KX_CLASS_NAMED(NavigationController, "UINavigationController", ViewController) {
    c.accessor("navigationBarHidden", &NavigationController::isNavigationBarHidden,
               &NavigationController::setNavigationBarHidden);
    c.accessor("toolbarHidden", &NavigationController::isToolbarHidden, &NavigationController::setToolbarHidden);
}

NavigationController::NavigationController() = default;
NavigationController::~NavigationController() = default;

// The root goes through an ordinary push, so a null root, or one that already has a parent, raises
// here too.
kx::Ref<NavigationController> NavigationController::withRootViewController(const kx::Ref<ViewController>& root) {
    auto nav = std::make_shared<NavigationController>();
    nav->pushViewControllerAnimated(root, false);
    return nav;
}

// Follows the chain of presented controllers to its end: if this one presents A and A presents B,
// the result is B.
kx::Ref<ViewController> NavigationController::visibleViewController() const {
    // What the navigation controller presents covers its stack.
    if (auto shown = presentedViewController()) {
        while (auto p = shown->presentedViewController()) shown = p;
        return shown;
    }
    return topViewController();
}

kx::Ref<NavigationBar> NavigationController::navigationBar() {
    if (!bar_) {
        bar_ = std::make_shared<NavigationBar>(Rect(0, 0, 320, NavigationBar::kHeight));
        bar_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleBottomMargin);
        // The hidden flag may have been set before the bar existed, so it is applied now.
        bar_->setHidden(barHidden_);
        // The controller owns the bar and the bar owns this action; a strong reference here would
        // keep both alive for good.
        kx::Weak<NavigationController> weak = std::static_pointer_cast<NavigationController>(self());
        bar_->setBackAction([weak] {
            if (auto nav = weak.lock()) nav->popViewControllerAnimated(true);
        });
        // Must come after bar_ is assigned, since syncBar() does nothing without a bar. It brings
        // in the screens pushed before the bar was first asked for.
        syncBar();
    }
    return bar_;
}

// Made on first use like the bar, with the stored hidden flag and the current top screen's items.
// Later changes arrive through transition() and toolbarItemsChanged().
kx::Ref<Toolbar> NavigationController::toolbar() {
    if (!toolbar_) {
        toolbar_ = std::make_shared<Toolbar>(Rect(0, 0, 320, Toolbar::kHeight));
        toolbar_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleTopMargin);
        toolbar_->setHidden(toolbarHidden_);
        if (auto top = topViewController()) toolbar_->setItems(top->toolbarItems());
    }
    return toolbar_;
}

void NavigationController::adopt(const kx::Ref<ViewController>& controller) {
    controller->setParentViewController(std::static_pointer_cast<ViewController>(self()));
}

// Clears the parent link only while it still points here, so a screen that has meanwhile been
// given another parent keeps it.
void NavigationController::release(const kx::Ref<ViewController>& controller) {
    if (controller->parentViewController().get() == this) controller->setParentViewController(nullptr);
}

// Hands the bar the items of the whole stack, bottom first. The bar needs the item below the top
// one as well, for the title of its back button.
void NavigationController::syncBar() {
    if (!bar_) return;
    std::vector<kx::Ref<NavigationItem>> items;
    items.reserve(stack_.size());
    for (auto& c : stack_) items.push_back(c->navigationItem());
    bar_->setItems(std::move(items));
}

// All checks come before the first change, so a push that raises or is not allowed leaves the
// stack, the parent links and the bars as they were.
void NavigationController::pushViewControllerAnimated(const kx::Ref<ViewController>& controller, bool animated) {
    if (!controller) kx::throwException("NSInvalidArgumentException", "Cannot push a nil view controller");
    if (std::find(stack_.begin(), stack_.end(), controller) != stack_.end()) {
        kx::throwException("NSInvalidArgumentException",
                           "Pushing the same view controller instance more than once is not supported");
    }
    if (controller.get() == this || controller->parentViewController()) {
        kx::throwException("NSInvalidArgumentException", "The view controller already has a parent");
    }
    if (!navigationAllowed(*this, "push", *controller)) return;
    // Read before the push, because transition() finds the new top itself and compares the two.
    auto oldTop = topViewController();
    adopt(controller);
    stack_.push_back(controller);
    transition(oldTop, animated);
}

kx::Ref<ViewController> NavigationController::popViewControllerAnimated(bool animated) {
    if (stack_.size() < 2) return nullptr;
    // The question is asked about the screen that would be uncovered, not the one being removed. A
    // refusal returns null, just as having only the root does.
    if (!navigationAllowed(*this, "pop", *stack_[stack_.size() - 2])) return nullptr;
    auto oldTop = stack_.back();
    stack_.pop_back();
    release(oldTop);
    transition(oldTop, animated);
    return oldTop;
}

// With a stack of A, B, C, D, popping to B returns C, D and leaves A, B. Popping to the screen
// already on top returns an empty list without asking for permission; a refused pop returns an
// empty list too.
std::vector<kx::Ref<ViewController>> NavigationController::popToViewControllerAnimated(
    const kx::Ref<ViewController>& controller, bool animated) {
    auto it = std::find(stack_.begin(), stack_.end(), controller);
    if (!controller || it == stack_.end()) {
        kx::throwException("NSInvalidArgumentException", "Tried to pop to a view controller that doesn't exist");
    }
    // Copied out before the erase, which would otherwise drop the stack's references to these
    // screens before they are released and returned.
    std::vector<kx::Ref<ViewController>> popped(it + 1, stack_.end());
    if (popped.empty()) return popped;
    if (!navigationAllowed(*this, "pop", *controller)) return {};
    auto oldTop = stack_.back();
    stack_.erase(it + 1, stack_.end());
    for (auto& c : popped) release(c);
    transition(oldTop, animated);
    return popped;
}

std::vector<kx::Ref<ViewController>> NavigationController::popToRootViewControllerAnimated(bool animated) {
    if (stack_.empty()) return {};
    // Passes a reference into stack_ itself. It stays valid because the erase begins after the
    // front element.
    return popToViewControllerAnimated(stack_.front(), animated);
}

// The whole list is checked before anything changes, so an exception leaves the old stack in
// place. Screens already in this stack are accepted, as their parent is this controller. An empty
// list is allowed and leaves no top screen.
void NavigationController::setViewControllersAnimated(std::vector<kx::Ref<ViewController>> controllers,
                                                      bool animated) {
    for (std::size_t i = 0; i < controllers.size(); ++i) {
        const auto& c = controllers[i];
        if (!c) kx::throwException("NSInvalidArgumentException", "Cannot set a nil view controller");
        // Searches just the entries before this one, so the second of two equal entries is the one
        // that raises.
        if (std::find(controllers.begin(), controllers.begin() + static_cast<long>(i), c) !=
            controllers.begin() + static_cast<long>(i)) {
            kx::throwException("NSInvalidArgumentException", "A view controller appears more than once");
        }
        auto parent = c->parentViewController();
        if (c.get() == this || (parent && parent.get() != this)) {
            kx::throwException("NSInvalidArgumentException", "The view controller already has a parent");
        }
    }
    auto oldTop = topViewController();
    // Only screens missing from the new list lose their parent; those that stay keep theirs and
    // are simply adopted again below.
    for (auto& c : stack_) {
        if (std::find(controllers.begin(), controllers.end(), c) == controllers.end()) release(c);
    }
    stack_ = std::move(controllers);
    for (auto& c : stack_) adopt(c);
    transition(oldTop, animated);
}

// Expects stack_ to be updated already, with `oldTop` the top screen from before the change;
// either of them may be null.
void NavigationController::transition(const kx::Ref<ViewController>& oldTop, bool animated) {
    auto newTop = topViewController();
    syncBar();
    if (toolbar_) toolbar_->setItems(newTop ? newTop->toolbarItems() : std::vector<kx::Ref<BarButtonItem>>{});
    // The bars are refreshed before this exit because the stack can change below an unchanged top:
    // going from A, C to B, C gives a new back button title but no new screen, so no views move
    // and no appearance calls are sent.
    if (oldTop == newTop) return;

    auto me = std::static_pointer_cast<NavigationController>(self());
    // Read once, so the begin calls below and the end calls on the next turn are sent both or not
    // at all, even if the visibility changes in between.
    bool onScreen = isVisible();
    auto delegate = delegate_.lock();
    if (onScreen && delegate && newTop) delegate->navigationControllerWillShowViewControllerAnimated(*this, *newTop, animated);
    if (onScreen) {
        if (oldTop) oldTop->beginAppearanceTransition(false, animated);
        if (newTop) newTop->beginAppearanceTransition(true, animated);
    }
    // While the container isn't loaded there is nothing to swap; loadView() puts in whichever
    // screen is on top by then.
    if (isViewLoaded()) {
        auto container = view();
        // isViewLoaded() is tested first so that the outgoing screen's view isn't loaded just to
        // be removed. A view that now sits under some other parent is left there.
        if (oldTop && oldTop->isViewLoaded() && oldTop->view()->superview() == container) {
            oldTop->view()->removeFromSuperview();
        }
        if (newTop) {
            auto v = newTop->view();
            v->setFrame(contentFrame());
            v->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
            // Below the bars.
            container->insertSubviewAtIndex(v, 0);
        }
    }
    if (onScreen) {
        // The captured references keep this controller and both screens alive until the next turn,
        // even if the caller drops a popped screen at once.
        performOnNextTurn([me, oldTop, newTop, animated] {
            if (oldTop) oldTop->endAppearanceTransition();
            if (newTop) newTop->endAppearanceTransition();
            auto d = me->delegate_.lock();
            // The top may have changed again in the meantime: after pushing B and then C in the
            // same turn, the delegate gets the did-show call for C but not for B.
            if (d && newTop && me->topViewController() == newTop) {
                d->navigationControllerDidShowViewControllerAnimated(*me, *newTop, animated);
            }
        });
    }
}

// In a view 480 high with the bar shown and the toolbar hidden, the content starts at y = 44 and
// is 436 high. The height stops at zero when the view is shorter than its bars.
Rect NavigationController::contentFrame() {
    Rect b = view()->bounds();
    double top = barHidden_ ? 0 : NavigationBar::kHeight;
    double bottom = toolbarHidden_ ? 0 : Toolbar::kHeight;
    return Rect(b.origin.x, b.origin.y + top, b.size.width, std::max(0.0, b.size.height - top - bottom));
}

void NavigationController::loadView() {
    auto container = std::make_shared<View>(applicationFrame());
    container->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    container->setBackgroundColor(Color::whiteColor());
    // The container is set before anything is placed, because contentFrame() below measures
    // view().
    setView(container);
    Rect b = container->bounds();
    auto bar = navigationBar();
    bar->setFrame(Rect(0, 0, b.size.width, NavigationBar::kHeight));
    container->addSubview(bar);
    auto tb = toolbar();
    tb->setFrame(Rect(0, b.size.height - Toolbar::kHeight, b.size.width, Toolbar::kHeight));
    container->addSubview(tb);
    if (auto top = topViewController()) {
        auto v = top->view();
        v->setFrame(contentFrame());
        v->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
        // Index 0 puts the content beneath the two bars added above.
        container->insertSubviewAtIndex(v, 0);
    }
}

// Called after a bar is shown or hidden. It acts only if the top screen's view is already in the
// container, so changing a bar never causes a view to load.
void NavigationController::layoutContent() {
    if (!isViewLoaded()) return;
    if (auto top = topViewController(); top && top->isViewLoaded() && top->view()->superview() == view()) {
        top->view()->setFrame(contentFrame());
    }
}

// The flag is stored first because contentFrame() reads it, and navigationBar() applies it later
// if the bar doesn't exist yet. The change takes effect at once whether or not animation is asked
// for.
void NavigationController::setNavigationBarHiddenAnimated(bool hidden, bool) {
    barHidden_ = hidden;
    if (bar_) bar_->setHidden(hidden);
    layoutContent();
}

void NavigationController::setToolbarHiddenAnimated(bool hidden, bool) {
    toolbarHidden_ = hidden;
    if (toolbar_) toolbar_->setHidden(hidden);
    layoutContent();
}

void NavigationController::toolbarItemsChanged(bool animated) {
    // Without a toolbar there is nothing to update; toolbar() reads the top screen's items when it
    // makes one.
    if (!toolbar_) return;
    auto top = topViewController();
    toolbar_->setItemsAnimated(top ? top->toolbarItems() : std::vector<kx::Ref<BarButtonItem>>{}, animated);
}

// Only the top screen shares this controller's own appearance changes. Those below it get their
// calls from transition() when they are covered or uncovered.
std::vector<kx::Ref<ViewController>> NavigationController::appearanceChildren() const {
    if (auto top = topViewController()) return {top};
    return {};
}

// This and the two methods below pass the question to the top screen and fall back to the base
// class's answer when the stack is empty.
bool NavigationController::shouldAutorotateToInterfaceOrientation(InterfaceOrientation orientation) {
    auto top = topViewController();
    return top ? top->shouldAutorotateToInterfaceOrientation(orientation)
               : ViewController::shouldAutorotateToInterfaceOrientation(orientation);
}

bool NavigationController::shouldAutorotate() {
    auto top = topViewController();
    return top ? top->shouldAutorotate() : ViewController::shouldAutorotate();
}

unsigned NavigationController::supportedInterfaceOrientations() {
    auto top = topViewController();
    return top ? top->supportedInterfaceOrientations() : ViewController::supportedInterfaceOrientations();
}

}  // namespace plat
