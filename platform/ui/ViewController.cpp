/*
 * Runs a screen controller's life: its lazily made view, its bar items, its modal links and its
 * appearance calls. Presenting and dismissing act on the outermost container and change links and
 * views at once, while the did-calls and the completion wait for the next main run-loop turn. Both
 * go through beginAppearanceTransition and endAppearanceTransition, which move state_ round a
 * four-step cycle and pass each half on to the child controllers. Strong links point down
 * (presented_) and weak ones point up (parent_, presenting_), so a chain of controllers does not
 * keep itself alive.
 */
#include "platform/ui/ViewController.h"

#include "platform/ui/TabBarItem.h"

#include <algorithm>

#include "platform/device/Device.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/PersonInput.h"
#include "platform/ui/TabBar.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace plat {

KX_CLASS_NAMED(NavigationItem, "UINavigationItem", kx::Object) {
    c.accessor("title", &NavigationItem::title, &NavigationItem::setTitle);
    c.accessor("prompt", &NavigationItem::prompt, &NavigationItem::setPrompt);
    c.accessor("hidesBackButton", &NavigationItem::hidesBackButton, &NavigationItem::setHidesBackButton);
}

KX_CLASS_NAMED(ViewController, "UIViewController", Responder) {
    c.accessor("title", &ViewController::title, &ViewController::setTitle);
    c.getter("viewLoaded", &ViewController::isViewLoaded);
    c.accessor("hidesBottomBarWhenPushed", &ViewController::hidesBottomBarWhenPushed,
               &ViewController::setHidesBottomBarWhenPushed);
}

void performOnNextTurn(std::function<void()> fn) { RunLoop::main()->perform(std::move(fn)); }

// A 320 by 480 screen with a status bar 20 high gives (0, 20, 320, 460); a bar height of 0 gives
// the whole screen.
Rect applicationFrame() {
    Device d = Device::current();
    Rect screen(0, 0, d.screenWidth(), d.screenHeight());
    double bar = Application::sharedApplication()->statusBarFrame().size.height;
    return Rect(0, bar, screen.size.width, screen.size.height - bar);
}

// ---- NavigationItem

NavigationItem::~NavigationItem() = default;

void NavigationItem::changed() {
    // The link is weak, so an item that is on no bar, or has outlived its bar, just keeps its new
    // values.
    if (auto bar = bar_.lock()) bar->setNeedsLayout();
}

void NavigationItem::setTitle(std::string title) {
    // An unchanged title costs no layout; the other setters do not compare and ask for one every
    // time.
    if (title == title_) return;
    title_ = std::move(title);
    changed();
}

void NavigationItem::setPrompt(std::string prompt) {
    prompt_ = std::move(prompt);
    changed();
}

void NavigationItem::setTitleView(kx::Ref<View> view) {
    titleView_ = std::move(view);
    changed();
}

// The animated flag is ignored: the new item shows at the bar's next layout either way.
void NavigationItem::setLeftBarButtonItemAnimated(kx::Ref<BarButtonItem> item, bool) {
    left_ = std::move(item);
    changed();
}

void NavigationItem::setRightBarButtonItemAnimated(kx::Ref<BarButtonItem> item, bool) {
    right_ = std::move(item);
    changed();
}

void NavigationItem::setBackBarButtonItem(kx::Ref<BarButtonItem> item) {
    back_ = std::move(item);
    changed();
}

void NavigationItem::setHidesBackButtonAnimated(bool hides, bool) {
    hidesBackButton_ = hides;
    changed();
}

// ---- ViewController

ViewController::ViewController() = default;

ViewController::~ViewController() {
    // The view may outlive the controller, so its link back is cleared, but only if it still names
    // this controller and not a later owner.
    if (view_ && view_->owningResponder().get() == this) view_->setOwningResponder(nullptr);
}

kx::Ref<View> ViewController::view() {
    // While loadingView_ is set, a nested call from inside loadView returns view_ as it stands,
    // possibly null, instead of recursing without end.
    if (!view_ && !loadingView_) {
        loadingView_ = true;
        struct Done {
            bool& flag;
            // Clears the flag on every way out, exceptions included, so a load that throws can be
            // tried again.
            ~Done() { flag = false; }
        } done{loadingView_};
        loadView();
        if (!view_) {
            // A loadView that made nothing still leaves the controller with a view.
            ViewController::loadView();
        }
        view_->setOwningResponder(std::static_pointer_cast<Responder>(self()));
        viewDidLoad();
    }
    return view_;
}

void ViewController::setView(kx::Ref<View> view) {
    if (view == view_) return;
    // The old view is released from this controller before the new one is claimed; a view that
    // another controller has taken over since is left alone.
    if (view_ && view_->owningResponder().get() == this) view_->setOwningResponder(nullptr);
    view_ = std::move(view);
    if (view_) view_->setOwningResponder(std::static_pointer_cast<Responder>(self()));
}

void ViewController::loadView() {
    auto v = std::make_shared<View>(applicationFrame());
    v->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    setView(std::move(v));
}

void ViewController::viewDidLoad() {}
void ViewController::didReceiveMemoryWarning() {}

void ViewController::setTitle(std::string title) {
    title_ = std::move(title);
    // This makes the navigation item if there is none yet.
    navigationItem()->setTitle(title_);
}

kx::Ref<NavigationItem> ViewController::navigationItem() {
    if (!navigationItem_) navigationItem_ = std::make_shared<NavigationItem>(title_);
    return navigationItem_;
}

kx::Ref<TabBarItem> ViewController::tabBarItem() {
    // The title is read only when the item is made; a later setTitle does not reach an existing
    // tab bar item.
    if (!tabBarItem_) tabBarItem_ = TabBarItem::withTitle(title_, nullptr, 0);
    return tabBarItem_;
}

void ViewController::setTabBarItem(kx::Ref<TabBarItem> item) { tabBarItem_ = std::move(item); }

void ViewController::setToolbarItemsAnimated(std::vector<kx::Ref<BarButtonItem>> items, bool animated) {
    toolbarItems_ = std::move(items);
    // The items are kept in any case, but only the top screen of the navigation controller has its
    // toolbar refreshed.
    if (auto nav = navigationController(); nav && nav->topViewController().get() == this) {
        nav->toolbarItemsChanged(animated);
    }
}

kx::Ref<NavigationController> ViewController::navigationController() const {
    // The walk starts at the parent, so a navigation controller gets the one around it, not
    // itself.
    for (auto p = parent_.lock(); p; p = p->parent_.lock()) {
        if (auto nav = std::dynamic_pointer_cast<NavigationController>(p)) return nav;
    }
    return nullptr;
}

namespace {

// The bars of the containers around a controller that are on screen with it.
std::vector<kx::Ref<View>> containerBars(const ViewController& controller, bool top) {
    std::vector<kx::Ref<View>> bars;
    if (auto nav = controller.navigationController(); nav && nav->isViewLoaded()) {
        if (top && !nav->isNavigationBarHidden()) bars.push_back(nav->navigationBar());
        if (!top && !nav->isToolbarHidden()) bars.push_back(nav->toolbar());
    }
    if (!top) {
        // Every enclosing tab bar controller counts, not just the nearest. Bars hidden as views or
        // in another window are left for the callers to drop.
        for (auto p = controller.parentViewController(); p; p = p->parentViewController()) {
            if (auto tabs = std::dynamic_pointer_cast<TabBarController>(p); tabs && tabs->isViewLoaded()) {
                bars.push_back(tabs->tabBar());
            }
        }
    }
    return bars;
}

}  // namespace

double ViewController::topLayoutGuideLength() {
    // Reads view_ directly, so that asking for the length never loads the view.
    if (!view_ || !view_->window()) return 0;
    const Rect v = view_->convertRectToView(view_->bounds(), nullptr);
    double length = 0;
    for (const auto& bar : containerBars(*this, true)) {
        if (!bar || bar->isHidden() || bar->window() != view_->window()) continue;
        const Rect b = bar->convertRectToView(bar->bounds(), nullptr);
        // Only a bar starting at or above the view's top counts. A view from 20 to 480 under a bar
        // from 20 to 64 gives min(64, 480) - 20 = 44; a view starting at 64 gives 0.
        if (b.minY() <= v.minY()) length = std::max(length, std::min(b.maxY(), v.maxY()) - v.minY());
    }
    return std::max(0.0, length);
}

double ViewController::bottomLayoutGuideLength() {
    if (!view_ || !view_->window()) return 0;
    const Rect v = view_->convertRectToView(view_->bounds(), nullptr);
    double length = 0;
    for (const auto& bar : containerBars(*this, false)) {
        if (!bar || bar->isHidden() || bar->window() != view_->window()) continue;
        const Rect b = bar->convertRectToView(bar->bounds(), nullptr);
        // The mirror case: a view from 64 to 480 and a bar from 431 to 480 give 480 - max(431, 64)
        // = 49; a view ending at 431 gives 0.
        if (b.maxY() >= v.maxY()) length = std::max(length, v.maxY() - std::max(b.minY(), v.minY()));
    }
    return std::max(0.0, length);
}

kx::Ref<ViewController> ViewController::rootAncestor() {
    auto me = std::static_pointer_cast<ViewController>(self());
    while (auto p = me->parent_.lock()) me = p;
    return me;
}

// ---- modal presentation

kx::Ref<ViewController> ViewController::frontmostPresentedViewController() {
    kx::Ref<ViewController> front = rootAncestor()->presented_;
    while (front && front->presented_) front = front->presented_;
    return front;
}

void ViewController::presentViewControllerAnimatedCompletion(const kx::Ref<ViewController>& controller, bool animated,
                                                             std::function<void()> completion) {
    // The outermost container presents, as on the platform.
    auto presenter = rootAncestor();
    // Also refuses a null controller, the presenter itself and a controller that sits in a
    // container, all without running the completion.
    if (!controller || controller.get() == presenter.get() || presenter->presented_ ||
        controller->presenting_.lock() || controller->parent_.lock()) {
        return;
    }
    if (!navigationAllowed(*presenter, "present", *controller)) return;
    // The links are set before the view loads, so viewDidLoad can already see the presenter.
    presenter->presented_ = controller;
    controller->presenting_ = presenter;

    auto presentedView = controller->view();
    // A presenter without a loaded view in a window still gets the links and the appearance calls;
    // the new view is just not placed anywhere.
    if (presenter->isViewLoaded()) {
        if (auto window = presenter->view_->window()) {
            presentedView->setFrame(applicationFrame());
            window->addSubview(presentedView);
        }
    }
    presenter->beginAppearanceTransition(false, animated);
    controller->beginAppearanceTransition(true, animated);
    performOnNextTurn([presenter, controller, completion = std::move(completion)] {
        presenter->endAppearanceTransition();
        controller->endAppearanceTransition();
        if (completion) completion();
    });
}

void ViewController::dismissViewControllerAnimatedCompletion(bool animated, std::function<void()> completion) {
    auto me = rootAncestor();
    kx::Ref<ViewController> presenter;
    // If A presents B and B presents C, asking A removes B and C, asking B removes only C, and
    // asking C removes C through its presenter B.
    if (me->presented_) {
        presenter = me;
    } else {
        presenter = me->presenting_.lock();
    }
    if (!presenter || !presenter->presented_) return;
    if (!navigationAllowed(*presenter, "dismiss", *presenter)) return;
    auto controller = presenter->presented_;
    // Whatever the dismissed controller presents goes with it.
    std::vector<kx::Ref<ViewController>> chain;
    for (auto c = controller; c; c = c->presented_) chain.push_back(c);
    auto top = chain.back();

    // Only the last of the chain is on screen, so it alone hears the disappearance; those between
    // went through theirs when they were covered.
    top->beginAppearanceTransition(false, animated);
    presenter->beginAppearanceTransition(true, animated);
    // The views go after the will-calls, so viewWillDisappear still finds its view in the window.
    for (auto& c : chain) {
        if (c->isViewLoaded()) c->view_->removeFromSuperview();
    }
    presenter->presented_ = nullptr;
    controller->presenting_.reset();
    // The captured references keep the whole chain alive until its did-calls have run, since the
    // presenter has already let go of it.
    performOnNextTurn([presenter, top, chain, completion = std::move(completion)] {
        top->endAppearanceTransition();
        presenter->endAppearanceTransition();
        // The inner links go once the transition is over, so that a dismissed chain is
        // unlinked all the way down.
        for (auto& c : chain) {
            c->presented_ = nullptr;
            c->presenting_.reset();
        }
        if (completion) completion();
    });
}

// ---- appearance

void ViewController::viewWillAppear(bool) {}
void ViewController::viewDidAppear(bool) {}
void ViewController::viewWillDisappear(bool) {}
void ViewController::viewDidDisappear(bool) {}

void ViewController::beginAppearanceTransition(bool appearing, bool animated) {
    if (appearing) {
        // A dropped repeat does not reach the children either. A change of direction midway is
        // accepted: Disappearing becomes Appearing, and the next end call reports only
        // viewDidAppear.
        if (state_ == Appearance::Appearing || state_ == Appearance::Appeared) return;
        // The state changes before the callback, so a repeated begin made from inside
        // viewWillAppear is dropped.
        state_ = Appearance::Appearing;
        pendingAnimated_ = animated;
        // The view is there before the screen hears it will appear.
        view();
        viewWillAppear(animated);
    } else {
        if (state_ == Appearance::Disappearing || state_ == Appearance::Disappeared) return;
        state_ = Appearance::Disappearing;
        pendingAnimated_ = animated;
        viewWillDisappear(animated);
    }
    for (auto& child : appearanceChildren()) child->beginAppearanceTransition(appearing, animated);
}

void ViewController::endAppearanceTransition() {
    // Holds the controller through the callbacks, which may release the last other reference to
    // it.
    auto keep = self();
    if (state_ == Appearance::Appearing) {
        state_ = Appearance::Appeared;
        viewDidAppear(pendingAnimated_);
    } else if (state_ == Appearance::Disappearing) {
        state_ = Appearance::Disappeared;
        viewDidDisappear(pendingAnimated_);
    } else {
        // No transition is under way, so a second end call does nothing, for the children as well.
        return;
    }
    for (auto& child : appearanceChildren()) child->endAppearanceTransition();
}

// ---- rotation

bool ViewController::shouldAutorotateToInterfaceOrientation(InterfaceOrientation orientation) {
    return orientation == InterfaceOrientation::Portrait;
}
bool ViewController::shouldAutorotate() { return true; }
// Each bit sits at its orientation's enum value, so Portrait (1) is 1 << 1 = 2. The mask here is 2
// + 8 + 16 = 26, without the 4 of PortraitUpsideDown.
unsigned ViewController::supportedInterfaceOrientations() { return InterfaceOrientationMaskAllButUpsideDown; }
void ViewController::willRotateToInterfaceOrientationDuration(InterfaceOrientation, double) {}
void ViewController::willAnimateRotationToInterfaceOrientationDuration(InterfaceOrientation, double) {}
void ViewController::didRotateFromInterfaceOrientation(InterfaceOrientation) {}

Responder* ViewController::nextResponder() const {
    // Uses the superview, not the controller's own view, so that the chain moves outward. The
    // result is a plain pointer that keeps nothing alive; callers must not store it.
    if (view_) {
        if (auto sup = view_->superview()) return sup.get();
    }
    if (auto p = parent_.lock()) return p.get();
    if (auto p = presenting_.lock()) return p.get();
    return nullptr;
}

}  // namespace plat
