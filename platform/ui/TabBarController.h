#pragma once
// A row of tabs along the bottom, each showing one controller. At most five slots fit the bar:
// with more tabs the fifth slot is "More", which shows the More navigation stack, whose root
// lists the tabs that do not fit; choosing one there pushes it on that stack (a navigation
// controller tab lends its screens to the More stack while it shows there). Selecting sends
// the appearance calls (old will-disappear, new will-appear, then on the next turn the dids)
// while the container is on screen, and tells the delegate of a selection by the user.
// Created by name as "UITabBarController".
#include <cstddef>
#include <memory>
#include <vector>

#include "platform/ui/ViewController.h"

namespace plat {

class NavigationController;
class TabBar;
class TabBarController;
class TabBarItem;

class TabBarControllerDelegate {
public:
    virtual ~TabBarControllerDelegate() = default;
    // The user selected a tab (the More stack when the More slot was chosen).
    virtual void tabBarControllerDidSelectViewController(TabBarController&, ViewController&) {}
};

class TabBarController : public ViewController {
    KX_DECLARE_CLASS(TabBarController)

public:
    // The selected index when no tab (or the More stack) is selected.
    static constexpr std::size_t kNoSelection = static_cast<std::size_t>(-1);
    static constexpr std::size_t kMaxBarItems = 5;

    TabBarController();
    ~TabBarController() override;

    const std::vector<kx::Ref<ViewController>>& viewControllers() const { return tabs_; }
    // Null entries are left out. The selection stays on the same screen when it is still
    // there, else moves to the first tab.
    void setViewControllersAnimated(std::vector<kx::Ref<ViewController>> controllers, bool animated);
    void setViewControllers(std::vector<kx::Ref<ViewController>> controllers) {
        setViewControllersAnimated(std::move(controllers), false);
    }
    std::size_t selectedIndex() const { return selected_; }
    // An index out of range changes nothing. Selecting a tab that only the More list holds
    // shows it on the More stack.
    void setSelectedIndex(std::size_t index);
    // The selected tab, or the More stack while it shows.
    kx::Ref<ViewController> selectedViewController() const;
    // A screen that is not one of the tabs (nor the More stack) changes nothing.
    void setSelectedViewController(const kx::Ref<ViewController>& controller);
    // The stack that lists the tabs that do not fit the bar; made on first use.
    kx::Ref<NavigationController> moreNavigationController();
    // Whether the bar has a More slot (more than five tabs).
    bool hasMoreSlot() const { return tabs_.size() > kMaxBarItems; }
    // The tabs the More list offers, in order.
    std::vector<kx::Ref<ViewController>> moreListControllers() const;

    kx::Ref<TabBar> tabBar();
    std::shared_ptr<TabBarControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<TabBarControllerDelegate>& delegate) { delegate_ = delegate; }

    // ---- what the user does (the runner and the tests call these)
    // A tap on the bar's slot `slot` (the More slot included); false when there is none.
    bool tapTab(std::size_t slot);
    // A choice in the More list: the More list's row `row`; false when there is none.
    bool chooseFromMoreList(std::size_t row);

    void loadView() override;
    void viewDidLayoutSubviews();
    std::vector<kx::Ref<ViewController>> appearanceChildren() const override;
    // The tab on show decides about rotation.
    bool shouldAutorotate() override;
    unsigned supportedInterfaceOrientations() override;

private:
    // Moves the view and the appearance calls from `old` to what now shows.
    void showSelected(const kx::Ref<ViewController>& old);
    void placeShownView();
    void layoutBar();
    void refreshBarItems();
    kx::Ref<ViewController> shown() const;
    // Gives a navigation controller tab back the screens it lent the More stack.
    void returnLentScreens();

    std::vector<kx::Ref<ViewController>> tabs_;
    std::size_t selected_ = kNoSelection;
    bool moreShown_ = false;
    kx::Ref<NavigationController> more_;
    kx::Ref<ViewController> moreList_;
    kx::Ref<TabBar> bar_;
    kx::Ref<TabBarItem> moreItem_;
    // The tab whose screens stand on the More stack, and those screens.
    kx::Ref<NavigationController> lender_;
    std::vector<kx::Ref<ViewController>> lent_;
    std::weak_ptr<TabBarControllerDelegate> delegate_;
};

}  // namespace plat
