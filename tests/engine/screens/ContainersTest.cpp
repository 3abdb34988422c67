// The engine's containers: the navigation stack made around a root screen, and the tab bar
// holding, selecting and showing its tabs.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ScreensFixture.h"
#include "engine/screens/KXNavigationController.h"
#include "engine/screens/KXTabBarController.h"
#include "platform/runtime/Class.h"
#include "platform/ui/TabBar.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace screens_test {
namespace {

using Log = std::vector<std::string>;

// Every tab writes its name and the callback into one log shared between tabs, so the order of
// calls across tabs can be compared as a single sequence. The four overrides do not call the base
// class.
struct Tab : kx::KXViewController {
    Tab(std::string n, std::shared_ptr<Log> l) : name(std::move(n)), log(std::move(l)) {}
    std::string name;
    std::shared_ptr<Log> log;
    void viewWillAppear(bool) override { log->push_back(name + " willAppear"); }
    void viewDidAppear(bool) override { log->push_back(name + " didAppear"); }
    void viewWillDisappear(bool) override { log->push_back(name + " willDisappear"); }
    void viewDidDisappear(bool) override { log->push_back(name + " didDisappear"); }
};

using Containers = ScreensTest;

TEST_F(Containers, ContainersAreFoundByTheirNames) {
    for (const char* name : {"KXViewController", "KXNavigationController", "KXTabBarController"}) {
        const kx::Class* cls = kx::Class::named(name);
        // Asserted rather than expected, because the next line goes through the pointer.
        ASSERT_TRUE(cls) << name;
        EXPECT_TRUE(std::dynamic_pointer_cast<plat::ViewController>(cls->create())) << name;
    }
    for (const char* key : {"uid", "tag", "orientationPortrait", "orientationPortraitUpsideDown",
                            "orientationLandscapeRight", "orientationLandscapeLeft", "activityMessage",
                            "activityWaitType", "tags", "userDict"}) {
        EXPECT_TRUE(kx::KXViewController::staticClass().property(key)) << key;
    }
}

TEST_F(Containers, ANavigationStackStartsAtItsRootAndIsItsOwnDelegate) {
    auto root = std::make_shared<kx::KXViewController>();
    auto nav = kx::KXNavigationController::withRootViewController(root);
    EXPECT_EQ(nav->topViewController(), root);
    EXPECT_EQ(root->navigationController(), nav);
    // The cast turns the controller's pointer into one to its delegate base, so both sides have
    // the same type and the comparison is between the same part of the object.
    EXPECT_EQ(nav->delegate().get(), static_cast<plat::NavigationControllerDelegate*>(nav.get()));

    auto named = std::dynamic_pointer_cast<kx::KXNavigationController>(
        kx::Class::named("KXNavigationController")->create());
    ASSERT_TRUE(named);
    // This controller was created through its class and never given a root screen. Its delegate is
    // read only after the view has been asked for, unlike the one above, which is checked straight
    // away.
    named->view();
    EXPECT_EQ(named->delegate().get(), static_cast<plat::NavigationControllerDelegate*>(named.get()));
}

TEST_F(Containers, TheTabBarShowsTheSelectedTabAndPassesAppearanceToItOnly) {
    auto log = std::make_shared<Log>();
    auto a = std::make_shared<Tab>("a", log);
    auto b = std::make_shared<Tab>("b", log);
    auto c = std::make_shared<Tab>("c", log);
    auto tabs = std::make_shared<kx::KXTabBarController>();
    EXPECT_EQ(tabs->selectedIndex(), kx::KXTabBarController::kNoSelection);
    EXPECT_FALSE(tabs->selectedViewController());

    // The null entry is dropped, so two tabs are left and b sits at index 1, not 2. The first tab
    // becomes the selected one without being asked for.
    tabs->setViewControllers({a, nullptr, b});
    ASSERT_EQ(tabs->viewControllers().size(), 2u);
    EXPECT_EQ(tabs->selectedViewController(), a);
    EXPECT_EQ(a->parentViewController(), tabs);
    window->setRootViewController(tabs);
    turn();
    EXPECT_EQ(*log, (Log{"a willAppear", "a didAppear"}));
    EXPECT_EQ(a->view()->superview(), tabs->view());
    // Only the selected tab's view has been loaded by now; b's stays unloaded until b is selected.
    EXPECT_FALSE(b->isViewLoaded());

    log->clear();
    tabs->setSelectedIndex(1);
    turn();
    EXPECT_EQ(tabs->selectedViewController(), b);
    // Both "will" calls come before both "did" calls, and the leaving tab goes first in each pair.
    EXPECT_EQ(*log, (Log{"a willDisappear", "b willAppear", "a didDisappear", "b didAppear"}));
    EXPECT_FALSE(a->view()->superview());
    EXPECT_EQ(b->view()->superview(), tabs->view());
    EXPECT_EQ(b->view()->frame().size.width, tabs->view()->bounds().size.width);
    // The selected tab's view takes the full width, but its height stops short by the height of
    // the tab bar.
    EXPECT_EQ(b->view()->frame().size.height, tabs->view()->bounds().size.height - plat::TabBar::kHeight);

    log->clear();
    // With two tabs the valid indexes are 0 and 1. An index past the end and a controller that is
    // no tab are both ignored, so the selection stays at 1.
    tabs->setSelectedIndex(7);
    tabs->setSelectedViewController(c);  // not a tab
    EXPECT_EQ(tabs->selectedIndex(), 1u);
    tabs->setSelectedViewController(a);
    EXPECT_EQ(tabs->selectedIndex(), 0u);
    turn();

    // Replacing the tabs keeps the selected screen when it stays, and lets the dropped go.
    tabs->setViewControllers({c, a});
    // The selection follows the controller, not the position: a was at index 0 and is now at 1.
    EXPECT_EQ(tabs->selectedIndex(), 1u);
    EXPECT_EQ(tabs->selectedViewController(), a);
    EXPECT_FALSE(b->parentViewController());
    tabs->setViewControllers({b});
    // The selected a is no longer among the tabs, so the selection falls to b, the only one left,
    // which gets its place back after having been dropped.
    EXPECT_EQ(tabs->selectedViewController(), b);
    EXPECT_FALSE(a->parentViewController());

    EXPECT_TRUE(tabs->moreNavigationController());
    // Repeated calls must give the same controller, not a new one each time.
    EXPECT_EQ(tabs->moreNavigationController(), tabs->moreNavigationController());
}

}  // namespace
}  // namespace screens_test
