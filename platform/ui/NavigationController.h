#pragma once
// A stack of screens with a navigation bar on top and an optional toolbar at the bottom. The
// top screen's view fills the room between them; the bar shows the top screen's navigation
// item with a back button to the one below. Pushing and popping send the appearance calls
// (old will-disappear, new will-appear, then on the next turn old did-disappear and new
// did-appear) while the navigation controller itself is on screen, and tell the delegate
// before and after each change of the top screen. Created by name as
// "UINavigationController".
#include <memory>
#include <vector>

#include "platform/ui/ViewController.h"

namespace plat {

class NavigationBar;
class NavigationController;
class Toolbar;

class NavigationControllerDelegate {
public:
    virtual ~NavigationControllerDelegate() = default;
    virtual void navigationControllerWillShowViewControllerAnimated(NavigationController&, ViewController&, bool) {}
    virtual void navigationControllerDidShowViewControllerAnimated(NavigationController&, ViewController&, bool) {}
};

class NavigationController : public ViewController {
    KX_DECLARE_CLASS(NavigationController)
public:
    NavigationController();
    ~NavigationController() override;
    // initWithRootViewController:
    static kx::Ref<NavigationController> withRootViewController(const kx::Ref<ViewController>& root);

    const std::vector<kx::Ref<ViewController>>& viewControllers() const { return stack_; }
    kx::Ref<ViewController> topViewController() const { return stack_.empty() ? nullptr : stack_.back(); }
    // What the navigation controller presents (the last of a chain), else the top screen.
    kx::Ref<ViewController> visibleViewController() const;

    // A null controller, one already in the stack, or one with another parent raises
    // NSInvalidArgumentException.
    void pushViewControllerAnimated(const kx::Ref<ViewController>& controller, bool animated);
    // The popped screen; null (nothing changes) when only the root is left.
    kx::Ref<ViewController> popViewControllerAnimated(bool animated);
    // The popped screens, bottom first. A controller not in the stack raises
    // NSInvalidArgumentException.
    std::vector<kx::Ref<ViewController>> popToViewControllerAnimated(const kx::Ref<ViewController>& controller,
                                                                     bool animated);
    std::vector<kx::Ref<ViewController>> popToRootViewControllerAnimated(bool animated);
    // Replaces the stack; nulls and repeats raise NSInvalidArgumentException.
    void setViewControllersAnimated(std::vector<kx::Ref<ViewController>> controllers, bool animated);
    void setViewControllers(std::vector<kx::Ref<ViewController>> controllers) {
        setViewControllersAnimated(std::move(controllers), false);
    }

    kx::Ref<NavigationBar> navigationBar();
    bool isNavigationBarHidden() const { return barHidden_; }
    void setNavigationBarHidden(bool hidden) { setNavigationBarHiddenAnimated(hidden, false); }
    void setNavigationBarHiddenAnimated(bool hidden, bool animated);
    // Shows the top screen's toolbar items.
    kx::Ref<Toolbar> toolbar();
    bool isToolbarHidden() const { return toolbarHidden_; }
    void setToolbarHidden(bool hidden) { setToolbarHiddenAnimated(hidden, false); }
    void setToolbarHiddenAnimated(bool hidden, bool animated);

    std::shared_ptr<NavigationControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<NavigationControllerDelegate>& delegate) { delegate_ = delegate; }

    // The room the top screen's view gets, in the navigation controller's view.
    Rect contentFrame();

    void loadView() override;
    std::vector<kx::Ref<ViewController>> appearanceChildren() const override;
    // The top screen decides about rotation.
    bool shouldAutorotateToInterfaceOrientation(InterfaceOrientation orientation) override;
    bool shouldAutorotate() override;
    unsigned supportedInterfaceOrientations() override;

    // A screen's toolbar items changed (ViewController calls this for the top screen).
    void toolbarItemsChanged(bool animated);

private:
    // Moves from `oldTop` to the current top: views, bar, appearance calls and delegate.
    void transition(const kx::Ref<ViewController>& oldTop, bool animated);
    void adopt(const kx::Ref<ViewController>& controller);
    void release(const kx::Ref<ViewController>& controller);
    void syncBar();
    void layoutContent();

    std::vector<kx::Ref<ViewController>> stack_;
    kx::Ref<NavigationBar> bar_;
    kx::Ref<Toolbar> toolbar_;
    bool barHidden_ = false;
    bool toolbarHidden_ = true;
    std::weak_ptr<NavigationControllerDelegate> delegate_;
};

}  // namespace plat
