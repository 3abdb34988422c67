// The configured tab bar: tabs built once from their definitions, system items, inherited bar
// settings, badges from values and from a URL, and tab selection analytics (More list
// included).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "ScreensFixture.h"
#include "engine/config/KXConfiguredAction.h"
#include "engine/config/KXControllerDefinition.h"
#include "engine/config/KXTabDefinition.h"
#include "engine/resources/ResourceTestContext.h"
#include "engine/screens/KXNavigationController.h"
#include "engine/screens/KXTabBarController.h"
#include "platform/runtime/Array.h"
#include "platform/ui/TabBar.h"
#include "platform/ui/TabBarItem.h"

namespace screens_test {
namespace {

using kx::Value;

class TabBar : public ScreensTest {
protected:
    void SetUp() override {
        ScreensTest::SetUp();
        kx::KXControllerManager::sharedInstance()->removeAllObjects();
    }
    static void defineScreen(const char* uid) {
        auto def = std::make_shared<kx::KXControllerDefinition>();
        def->uid_ = uid;
        def->className_ = "KXViewController";
        kx::KXControllerManager::sharedInstance()->addDefinition(def);
    }
    static kx::Ref<kx::KXTabDefinition> tab(const char* id, const char* name = nullptr, std::uint32_t visibleTest = 0) {
        defineScreen(id);
        auto t = std::make_shared<kx::KXTabDefinition>();
        t->controllerId_ = id;
        if (name) t->name_ = name;
        t->visibleTest_ = visibleTest;  // 1: only with an item (none here)
        return t;
    }
    kx::Ref<kx::KXTabBarController> show(std::vector<kx::Ref<kx::KXTabDefinition>> tabs) {
        auto bar = std::make_shared<kx::KXTabBarController>();
        bar->setUid(Value("tabs"));
        for (auto& t : tabs) bar->tabs_->addObject(Value(t));
        window->setRootViewController(bar);
        turn();
        return bar;
    }
    bool waitUntil(const std::function<bool()>& done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            turn();
            std::this_thread::yield();
        }
        return true;
    }
};

TEST_F(TabBar, VisibleTabsGetAScreenInAStackAnItemAndARunningIndex) {
    auto bar = show({tab("a", "Alpha"), tab("hidden", "Hidden", 1), tab("b"), tab("s", "UITabBarSystemItemSearch")});
    ASSERT_EQ(bar->viewControllers().size(), 3u);
    EXPECT_EQ(bar->tabIds_->count(), 3u);
    EXPECT_EQ(bar->tabIds_->objectAtIndex(1), Value("b"));
    struct Case {
        std::size_t index;
        const char* title;
        bool system;
    };
    const Case cases[] = {{0, "Alpha", false}, {1, "Tab 2", false}, {2, "Find", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        auto nav = std::dynamic_pointer_cast<kx::KXNavigationController>(bar->viewControllers()[c.index]);
        ASSERT_TRUE(nav);
        auto screen = std::dynamic_pointer_cast<kx::KXViewController>(nav->topViewController());
        ASSERT_TRUE(screen);
        EXPECT_EQ(screen, bar->tabViewControllers_->objectAtIndex(c.index).as<kx::KXViewController>());
        EXPECT_EQ(screen->titleTemplate_, std::optional<std::string>(c.title));
        auto item = nav->tabBarItem();
        EXPECT_EQ(item->tag(), static_cast<long>(c.index));
        EXPECT_EQ(item->systemItem().has_value(), c.system);
        if (!c.system) {
            EXPECT_EQ(item->title(), c.title);
        }
    }
    // The selected tab's screen is the active one, and a second appearance builds nothing.
    EXPECT_EQ(kx::KXAppDelegate::appDelegate()->activeViewController.lock(),
              bar->tabViewControllers_->objectAtIndex(0).as<kx::KXViewController>());
    window->setRootViewController(nullptr);
    turn();
    window->setRootViewController(bar);
    turn();
    EXPECT_EQ(bar->viewControllers().size(), 3u);
}

TEST_F(TabBar, TheContainerPassesItsBarSettingsDownWithoutOverridingAChildsOwn) {
    auto parent = std::make_shared<kx::KXTabBarController>();
    parent->titleBarStyleId_ = "parentTitle";
    parent->toolBarStyleId_ = "parentTools";
    parent->bannerContentTemplate_ = "http://banner";
    parent->bannerOnBottom_ = false;
    auto actions = kx::Array::of({Value(std::make_shared<kx::KXConfiguredAction>())});
    parent->actions_ = actions;
    auto child = std::make_shared<kx::KXViewController>();
    child->titleBarStyleId_ = "mine";
    child->bannerContentTemplate_ = "http://mine";
    kx::KXTabBarController::passDownInheritableTabPropertiesToChild(parent, child);
    EXPECT_EQ(child->titleBarStyleId_, std::optional<std::string>("mine"));
    EXPECT_EQ(child->toolBarStyleId_, std::optional<std::string>("parentTools"));
    EXPECT_EQ(child->actions_, actions);
    EXPECT_EQ(child->bannerContentTemplate_, std::optional<std::string>("http://banner"));
    EXPECT_FALSE(child->bannerOnBottom_);
    EXPECT_FALSE(child->searchAction_);
}

TEST_F(TabBar, BadgesComeFromValuesAndFromTheFirstEightCharactersAtAUrl) {
    auto bar = show({tab("a", "A"), tab("b", "B")});
    auto itemOf = [&](std::size_t i) { return bar->viewControllers()[i]->tabBarItem(); };
    bar->setTabBadgeToValue(Value("b"), Value("3"));
    EXPECT_EQ(itemOf(1)->badgeValue(), std::optional<std::string>("3"));
    EXPECT_TRUE(bar->tabBar()->badgeViewForItem(*itemOf(1)));
    bar->setTabBadgeToValue(Value("nope"), Value("9"));
    bar->setTabBadgeToValue(Value("b"), Value(""));
    EXPECT_FALSE(itemOf(1)->badgeValue());
    EXPECT_FALSE(itemOf(0)->badgeValue());

    resource_test::ResourceWorld world;
    auto serve = [&](const std::string& body) {
        std::string path = world.documents() + "/served/badge.txt";
        resource_test::writeFile(path, body);
        return world.server().url("/file?path=" + path);
    };
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::string> badge;
    };
    const Case cases[] = {
        {"cut to eight", "123456789", "12345678"},
        {"eight characters, not bytes", "h\xc3\xa9llo w\xc3\xb6rld", "h\xc3\xa9llo w\xc3\xb6"},
        {"not UTF-8: unchanged", "\xff\xfe", "keep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bar->setTabBadgeToValue(Value("a"), Value("keep"));
        log.clear();
        bar->setTabBadgeToContentsOfUrl(Value("a"), Value(serve(c.body)));
        ASSERT_TRUE(waitUntil([&] { return log.count("Exiting thread: Retrieve badge value thread") == 1; }));
        turn();
        EXPECT_EQ(itemOf(0)->badgeValue(), c.badge);
    }
    // A tab that is not shown starts no thread.
    log.clear();
    bar->setTabBadgeToContentsOfUrl(Value("hidden"), Value(serve("1")));
    EXPECT_EQ(log.count("Starting thread"), 0);
    bar->clearTabBadges();
    EXPECT_FALSE(itemOf(0)->badgeValue());
    window->setRootViewController(nullptr);
}

TEST_F(TabBar, SelectionsAreRecordedFromTheBarAndFromTheMoreListButNotForTheListItself) {
    log_test::ConsoleLogCapture analytics(true);
    auto bar = show({tab("t1"), tab("t2"), tab("t3"), tab("t4"), tab("t5"), tab("t6")});
    ASSERT_TRUE(bar->hasMoreSlot());
    auto select = [](const char* id) { return std::string("Select tab: host tabs, selected ") + id; };
    ASSERT_TRUE(bar->tapTab(1));
    turn();
    EXPECT_EQ(analytics.count(select("t2")), 1);
    ASSERT_TRUE(bar->tapTab(4));  // the More slot: its list shows
    turn();
    EXPECT_EQ(analytics.count("Select tab"), 1);
    ASSERT_TRUE(bar->chooseFromMoreList(1));
    turn();
    EXPECT_EQ(analytics.count(select("t6")), 1);
    EXPECT_EQ(kx::KXAppDelegate::appDelegate()->activeViewController.lock(),
              bar->tabViewControllers_->objectAtIndex(5).as<kx::KXViewController>());
    // Back to the list: nothing recorded.
    bar->moreNavigationController()->popViewControllerAnimated(false);
    turn();
    EXPECT_EQ(analytics.count("Select tab"), 2);
    ASSERT_TRUE(bar->chooseFromMoreList(0));
    turn();
    EXPECT_EQ(analytics.count(select("t5")), 1);
}

}  // namespace
}  // namespace screens_test
