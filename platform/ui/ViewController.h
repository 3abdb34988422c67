#pragma once
// A screen's controller: owns a view made on first use, a title and a navigation item, links to
// the container it lives in and to the controllers it presents or is presented by, and hears
// the appearance calls in the platform's order: the old screen's will-disappear, the new
// screen's will-appear, then on the next main run-loop turn the old screen's did-disappear and
// the new screen's did-appear. Created by name as "UIViewController".
#include <functional>
#include <string>
#include <vector>

#include "platform/graphics/Geometry.h"
#include "platform/runtime/Class.h"
#include "platform/ui/Responder.h"

namespace plat {

class BarButtonItem;
class NavigationBar;
class NavigationController;
class TabBarItem;
class View;
class Window;

// Values as the platform's.
enum class InterfaceOrientation { Portrait = 1, PortraitUpsideDown = 2, LandscapeRight = 3, LandscapeLeft = 4 };
enum InterfaceOrientationMask : unsigned {
    InterfaceOrientationMaskPortrait = 1 << 1,
    InterfaceOrientationMaskPortraitUpsideDown = 1 << 2,
    InterfaceOrientationMaskLandscapeRight = 1 << 3,
    InterfaceOrientationMaskLandscapeLeft = 1 << 4,
    InterfaceOrientationMaskAll = (1 << 1) | (1 << 2) | (1 << 3) | (1 << 4),
    InterfaceOrientationMaskAllButUpsideDown = (1 << 1) | (1 << 3) | (1 << 4),
};
enum class ModalTransitionStyle { CoverVertical = 0, FlipHorizontal = 1, CrossDissolve = 2, PartialCurl = 3 };

// What a navigation bar shows for one controller. Created by name as "UINavigationItem".
class NavigationItem : public kx::Object {
    KX_DECLARE_CLASS(NavigationItem)
public:
    NavigationItem() = default;
    explicit NavigationItem(std::string title) : title_(std::move(title)) {}
    ~NavigationItem() override;

    const std::string& title() const { return title_; }
    void setTitle(std::string title);
    const kx::Ref<View>& titleView() const { return titleView_; }
    void setTitleView(kx::Ref<View> view);
    const kx::Ref<BarButtonItem>& leftBarButtonItem() const { return left_; }
    void setLeftBarButtonItem(kx::Ref<BarButtonItem> item) { setLeftBarButtonItemAnimated(std::move(item), false); }
    void setLeftBarButtonItemAnimated(kx::Ref<BarButtonItem> item, bool animated);
    const kx::Ref<BarButtonItem>& rightBarButtonItem() const { return right_; }
    void setRightBarButtonItem(kx::Ref<BarButtonItem> item) { setRightBarButtonItemAnimated(std::move(item), false); }
    void setRightBarButtonItemAnimated(kx::Ref<BarButtonItem> item, bool animated);
    // The item the next screen's bar shows to come back here; its title is used, the action
    // is always the pop.
    const kx::Ref<BarButtonItem>& backBarButtonItem() const { return back_; }
    void setBackBarButtonItem(kx::Ref<BarButtonItem> item);
    bool hidesBackButton() const { return hidesBackButton_; }
    void setHidesBackButton(bool hides) { setHidesBackButtonAnimated(hides, false); }
    void setHidesBackButtonAnimated(bool hides, bool animated);
    const std::string& prompt() const { return prompt_; }
    void setPrompt(std::string prompt);

    // The bar showing this item (not retained); told of every change.
    void setBar(const kx::Ref<NavigationBar>& bar) { bar_ = bar; }
    void leaveBar(const NavigationBar* bar) {
        if (bar_.lock().get() == bar) bar_.reset();
    }

private:
    void changed();

    std::string title_;
    std::string prompt_;
    kx::Ref<View> titleView_;
    kx::Ref<BarButtonItem> left_;
    kx::Ref<BarButtonItem> right_;
    kx::Ref<BarButtonItem> back_;
    bool hidesBackButton_ = false;
    kx::Weak<NavigationBar> bar_;
};

class ViewController : public Responder {
    KX_DECLARE_CLASS(ViewController)
public:
    ViewController();
    ~ViewController() override;

    // ---- the view
    // Loads the view on first access: loadView, then viewDidLoad, once.
    kx::Ref<View> view();
    void setView(kx::Ref<View> view);
    bool isViewLoaded() const { return view_ != nullptr; }
    // Makes the view; the default is a plain view filling the application frame (the screen
    // below the status bar) that follows its superview's size.
    virtual void loadView();
    virtual void viewDidLoad();
    virtual void didReceiveMemoryWarning();

    // The size the controller's content would like when shown in a smaller container (a
    // popover); zero when it has no preference.
    Size preferredContentSize() const { return preferredContentSize_; }
    void setPreferredContentSize(Size size) { preferredContentSize_ = size; }

    // ---- title and navigation item
    const std::string& title() const { return title_; }
    // Also the navigation item's title.
    virtual void setTitle(std::string title);
    // Made on first use, titled with the controller's title.
    kx::Ref<NavigationItem> navigationItem();
    // The controller's entry on a tab bar: made on first use, titled with the controller's
    // title.
    kx::Ref<TabBarItem> tabBarItem();
    void setTabBarItem(kx::Ref<TabBarItem> item);
    const std::vector<kx::Ref<BarButtonItem>>& toolbarItems() const { return toolbarItems_; }
    void setToolbarItems(std::vector<kx::Ref<BarButtonItem>> items) { setToolbarItemsAnimated(std::move(items), false); }
    void setToolbarItemsAnimated(std::vector<kx::Ref<BarButtonItem>> items, bool animated);
    bool hidesBottomBarWhenPushed() const { return hidesBottomBarWhenPushed_; }
    void setHidesBottomBarWhenPushed(bool on) { hidesBottomBarWhenPushed_ = on; }

    // ---- containers
    kx::Ref<ViewController> parentViewController() const { return parent_.lock(); }
    // The nearest navigation controller among this controller and its parents.
    kx::Ref<NavigationController> navigationController() const;
    // How far the containers' bars (the navigation bar above; the toolbar and the tab bar
    // below) cover the view's top and bottom: where content that runs under the bars must
    // start and end. Our containers lay a screen out between their bars, so both are 0 unless
    // a view is placed under one; 0 too while the view is not in a window.
    double topLayoutGuideLength();
    double bottomLayoutGuideLength();

    // ---- modal presentation
    kx::Ref<ViewController> presentedViewController() const { return presented_; }
    kx::Ref<ViewController> presentingViewController() const { return presenting_.lock(); }
    // The older names.
    kx::Ref<ViewController> modalViewController() const { return presented_; }
    // What covers this controller's screen: the last controller of the chain presented from its
    // outermost container (where a presentation is recorded, whichever of its children asked
    // for it); null when nothing is presented there.
    kx::Ref<ViewController> frontmostPresentedViewController();
    // Presents `controller` over the screen from the outermost container of this controller.
    // A controller that already presents one, or one already presented, leaves everything
    // as it is (and the completion does not run). The completion runs after the did-appear.
    void presentViewControllerAnimatedCompletion(const kx::Ref<ViewController>& controller, bool animated,
                                                 std::function<void()> completion);
    void presentModalViewControllerAnimated(const kx::Ref<ViewController>& controller, bool animated) {
        presentViewControllerAnimatedCompletion(controller, animated, {});
    }
    // Dismisses what this controller presents, or, when it presents nothing, itself from its
    // presenter. Nothing to dismiss: the completion does not run. The completion runs after
    // the did-disappear.
    void dismissViewControllerAnimatedCompletion(bool animated, std::function<void()> completion);
    void dismissModalViewControllerAnimated(bool animated) { dismissViewControllerAnimatedCompletion(animated, {}); }
    ModalTransitionStyle modalTransitionStyle() const { return transitionStyle_; }
    void setModalTransitionStyle(ModalTransitionStyle style) { transitionStyle_ = style; }

    // ---- appearance (the defaults do nothing)
    virtual void viewWillAppear(bool animated);
    virtual void viewDidAppear(bool animated);
    virtual void viewWillDisappear(bool animated);
    virtual void viewDidDisappear(bool animated);
    // Whether the view is on screen, between the will-appear and the will-disappear.
    bool isVisible() const { return state_ == Appearance::Appearing || state_ == Appearance::Appeared; }

    // ---- rotation
    virtual bool shouldAutorotateToInterfaceOrientation(InterfaceOrientation orientation);
    virtual bool shouldAutorotate();
    virtual unsigned supportedInterfaceOrientations();
    virtual void willRotateToInterfaceOrientationDuration(InterfaceOrientation orientation, double duration);
    virtual void willAnimateRotationToInterfaceOrientationDuration(InterfaceOrientation orientation, double duration);
    virtual void didRotateFromInterfaceOrientation(InterfaceOrientation from);
    InterfaceOrientation interfaceOrientation() const { return orientation_; }

    // ---- responder: the view's superview, else the parent or the presenter
    Responder* nextResponder() const override;

    // ---- for containers and windows
    // The controllers that appear and disappear with this one (a navigation controller's
    // top screen); none here.
    virtual std::vector<kx::Ref<ViewController>> appearanceChildren() const { return {}; }
    // One half of an appearance change: the will-call now (passed on to the children) and
    // the did-call later through endAppearanceTransition. A call that would repeat the
    // current state is dropped, so no screen hears will-appear twice in a row.
    void beginAppearanceTransition(bool appearing, bool animated);
    void endAppearanceTransition();
    // Sets the parent link (containers only).
    void setParentViewController(const kx::Ref<ViewController>& parent) { parent_ = parent; }
    void setInterfaceOrientation(InterfaceOrientation o) { orientation_ = o; }
    // The outermost container of this controller (itself when it has no parent).
    kx::Ref<ViewController> rootAncestor();

private:
    enum class Appearance { Disappeared, Appearing, Appeared, Disappearing };

    std::string title_;
    kx::Ref<View> view_;
    bool loadingView_ = false;
    kx::Ref<NavigationItem> navigationItem_;
    kx::Ref<TabBarItem> tabBarItem_;
    std::vector<kx::Ref<BarButtonItem>> toolbarItems_;
    bool hidesBottomBarWhenPushed_ = false;
    kx::Weak<ViewController> parent_;
    kx::Ref<ViewController> presented_;
    kx::Weak<ViewController> presenting_;
    ModalTransitionStyle transitionStyle_ = ModalTransitionStyle::CoverVertical;
    Appearance state_ = Appearance::Disappeared;
    Size preferredContentSize_;
    bool pendingAnimated_ = false;
    InterfaceOrientation orientation_ = InterfaceOrientation::Portrait;
};

// Runs `fn` on the next turn of the main run loop: where every "did" of a transition goes.
void performOnNextTurn(std::function<void()> fn);

// The screen below the status bar (the whole screen when the bar is hidden), in window points.
Rect applicationFrame();

}  // namespace plat
