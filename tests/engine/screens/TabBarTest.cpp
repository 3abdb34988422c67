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
#include "engine/foundation/KXNamedCall.h"
#include "engine/config/KXTabDefinition.h"
#include "engine/resources/ResourceTestContext.h"
#include "engine/screens/KXNavigationController.h"
#include "engine/screens/KXTabBarController.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/ui/Label.h"
#include "platform/ui/TabBar.h"
#include "platform/ui/TabBarItem.h"

namespace screens_test {
namespace {

using kx::Value;

// Builds a configured tab bar from tab definitions, shows it in the test window and checks what it
// made of them. A test registers screens and tabs through tab(), passes the tabs to show(), and
// then reads the bar's parallel lists of ids, screens and stacks, or the captured log. The bar
// builds its tabs on appearing, so badge, selection and analytics checks come after show(). Tests
// that need broken entries, nested bars or no usable tab fill the bar by hand. Screen definitions
// sit in a shared manager, which is emptied before each test.
class TabBar : public ScreensTest {
protected:
    void SetUp() override {
        ScreensTest::SetUp();
        // Runs after the base SetUp, which names the current configuration, so that the
        // definitions a test adds are the ones its tabs are resolved against.
        kx::KXControllerManager::sharedInstance()->removeAllObjects();
    }
    // Registers a plain KXViewController under the given id, so that a tab naming that id gets a
    // real screen and not the error screen.
    static void defineScreen(const char* uid) {
        auto def = std::make_shared<kx::KXControllerDefinition>();
        def->uid_ = uid;
        def->className_ = "KXViewController";
        kx::KXControllerManager::sharedInstance()->addDefinition(def);
    }
    // Also registers the screen the tab names, so a tab made here can be resolved. Without a name,
    // name_ stays unset and the bar has to number the tab itself.
    static kx::Ref<kx::KXTabDefinition> tab(const char* id, const char* name = nullptr, std::uint32_t visibleTest = 0) {
        defineScreen(id);
        auto t = std::make_shared<kx::KXTabDefinition>();
        t->controllerId_ = id;
        if (name) t->name_ = name;
        t->visibleTest_ = visibleTest;  // 1: only with an item (none here)
        return t;
    }
    // The bar has to be on the window and the loop turned before its tabs exist. The returned bar
    // is therefore built, and the tests can index its lists at once.
    kx::Ref<kx::KXTabBarController> show(std::vector<kx::Ref<kx::KXTabDefinition>> tabs) {
        auto bar = std::make_shared<kx::KXTabBarController>();
        bar->setUid(Value("tabs"));
        for (auto& t : tabs) bar->tabs_->addObject(Value(t));
        window->setRootViewController(bar);
        turn();
        return bar;
    }
    // Waits on the real clock, because a worker thread does not follow the test's manual one.
    // Turning the loop on each pass lets work handed to the main thread run. After ten seconds it
    // gives up with false, so a lost thread fails the test and does not hang it.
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
    // The hidden tab stands second on purpose: it must leave no gap, so b, the third definition,
    // takes index 1 in the ids, the screens and the item tags.
    auto bar = show({tab("a", "Alpha"), tab("hidden", "Hidden", 1), tab("b"), tab("s", "UITabBarSystemItemSearch")});
    ASSERT_EQ(bar->viewControllers().size(), 3u);
    EXPECT_EQ(bar->tabIds_->count(), 3u);
    EXPECT_EQ(bar->tabIds_->objectAtIndex(1), Value("b"));
    struct Case {
        std::size_t index;
        const char* title;
        bool system;
    };
    // The unnamed b is called "Tab 2" because it is numbered by its place among the shown tabs,
    // counted from 1; by its place among the definitions it would be 3. A name that is a system
    // item's constant gives a system item, and its screen is titled "Find", not with the constant.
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
    // Taking the bar off the window and setting it again makes it appear twice. If the second
    // appearance built tabs again, the count would grow past 3.
    window->setRootViewController(nullptr);
    turn();
    window->setRootViewController(bar);
    turn();
    EXPECT_EQ(bar->viewControllers().size(), 3u);
}

TEST_F(TabBar, BadTabEntriesNeverStopTheOtherTabs) {
    // A tab without its screen's id must not fall back on the root screen either.
    defineScreen("a");
    // With a root set, a tab that fell back on it would show screen a, which has a uid, and so
    // fail the check for the error screen below.
    kx::KXControllerManager::sharedInstance()->setRootControllerDefinitionId(Value("a"));
    auto lost = std::make_shared<kx::KXTabDefinition>();
    lost->name_ = "Lost";
    auto blank = std::make_shared<kx::KXTabDefinition>();
    blank->name_ = "Blank";
    blank->controllerId_ = "";
    auto bar = std::make_shared<kx::KXTabBarController>();
    bar->setUid(Value("tabs"));
    // The log numbers entries by their place in this list, while the bar numbers the tabs it
    // shows. Beta is entry 6 here but ends at index 3, because the text, the number and the
    // dictionary get no tab at all.
    for (const Value& entry : {Value(tab("a", "Alpha")), Value(lost), Value("a text"), Value(std::int64_t{5}),
                               Value(kx::Dictionary::of({{Value("controllerId"), Value("b")}})), Value(blank),
                               Value(tab("b", "Beta"))}) {
        bar->tabs_->addObject(entry);
    }
    window->setRootViewController(bar);
    turn();

    struct Case {
        const char* title;
        Value id;
        bool errorScreen;
    };
    // A tab without a usable id keeps its place with a null id, so that tabIds_, viewControllers()
    // and tabViewControllers_ can still be read with one index.
    const Case cases[] = {{"Alpha", Value("a"), false},
                          {"Lost", Value::null(), true},
                          {"Blank", Value::null(), true},
                          {"Beta", Value("b"), false}};
    ASSERT_EQ(bar->viewControllers().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.title);
        EXPECT_EQ(bar->tabIds_->objectAtIndex(i), c.id);
        EXPECT_EQ(bar->viewControllers()[i]->tabBarItem()->title(), c.title);
        auto screen = bar->tabViewControllers_->objectAtIndex(i).as<kx::KXViewController>();
        ASSERT_TRUE(screen);
        EXPECT_EQ(screen->uid().isAbsent(), c.errorScreen) << "the error screen has no uid; a made screen has its id";
    }
    // Only a and b can be looked up by id. The null ids of the two error tabs are not entered as
    // keys.
    EXPECT_EQ(bar->tabsById_->count(), 2u);
    // Each bad entry is named, with its container and its place among the tabs.
    for (const char* line : {"Screen tabs: tabs entry 1 has no controllerId", "Screen tabs: tabs entry 2 is not a tab definition",
                             "Screen tabs: tabs entry 3 is not a tab definition", "Screen tabs: tabs entry 4 is not a tab definition",
                             "Screen tabs: tabs entry 5 has no controllerId"}) {
        EXPECT_EQ(log.count(line), 1) << line;
    }
    // The tab is what is wrong, not the configuration, which names and shows its root.
    EXPECT_EQ(log.count("no screen id given"), 0);
    EXPECT_EQ(log.count("names no root screen"), 0);
    // Badges of the tabs that have an id still find them.
    bar->setTabBadgeToValue(Value("b"), Value("2"));
    // Beta is at index 3 because the two error tabs hold 1 and 2. A lookup that skipped them would
    // put the badge on the wrong item.
    EXPECT_EQ(bar->viewControllers()[3]->tabBarItem()->badgeValue(), std::optional<std::string>("2"));
}

TEST_F(TabBar, ATabThatNamesATabBarHoldingItShowsTheErrorScreenInsteadOfBuildingItselfForEver) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, std::vector<const char*>>> bars;  // uid, tab ids
        const char* line;
    };
    // The line names the bar that holds the bad entry, not the one shown. In the ring, home builds
    // inner for its entry 0, and inner's entry 0 then names home, which is still above it, so the
    // line comes from inner.
    const Case cases[] = {
        {"itself", {{"home", {"home", "a"}}}, "Screen home: tabs entry 0 names the tab bar home, which holds it"},
        {"a ring of two", {{"home", {"inner", "a"}}, {"inner", {"home", "a"}}},
         "Screen inner: tabs entry 0 names the tab bar home, which holds it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        // Both cases define a bar called home, so the definitions of the case before have to go
        // first.
        kx::KXControllerManager::sharedInstance()->removeAllObjects();
        defineScreen("a");
        for (const auto& [uid, ids] : c.bars) {
            auto tabs = kx::Array::make();
            for (const char* id : ids) {
                auto t = std::make_shared<kx::KXTabDefinition>();
                t->controllerId_ = id;
                tabs->addObject(Value(t));
            }
            auto def = std::make_shared<kx::KXControllerDefinition>();
            def->uid_ = uid;
            def->className_ = "KXTabBarController";
            // These bars are made by the manager and not by the test, so their tabs travel as the
            // definition's "tabs" property.
            def->properties_ = kx::Dictionary::of({{Value("tabs"), Value(tabs)}});
            kx::KXControllerManager::sharedInstance()->addDefinition(def);
        }
        auto home = std::dynamic_pointer_cast<kx::KXTabBarController>(kx::KXControllerManager::controllerFromDefinition(Value("home")));
        ASSERT_TRUE(home);
        window->setRootViewController(home);
        turn();
        // Home keeps both its tabs in either case. In the first, its entry 0 is the refused one;
        // in the ring, entry 0 is inner, and the refusal happens one level down.
        EXPECT_EQ(home->viewControllers().size(), 2u);
        EXPECT_EQ(log.count(c.line), 1);
        window->setRootViewController(nullptr);
        turn();
    }
}

TEST_F(TabBar, WithNoTabToShowTheBarShowsTheErrorScreenAndSaysWhy) {
    struct Case {
        const char* name;
        std::vector<Value> entries;
    };
    const Case cases[] = {
        {"no tabs", {}},
        {"only entries that are not tabs", {Value("a text"), Value(kx::Dictionary::make())}},
        {"only hidden tabs", {Value(tab("hidden", "Hidden", 1))}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        auto bar = std::make_shared<kx::KXTabBarController>();
        bar->setUid(Value("tabs"));
        for (const Value& entry : c.entries) bar->tabs_->addObject(entry);
        window->setRootViewController(bar);
        turn();
        // The error screen takes the place of the tabs, in a navigation stack of its own like a
        // normal tab's screen.
        ASSERT_EQ(bar->viewControllers().size(), 1u);
        auto nav = std::dynamic_pointer_cast<kx::KXNavigationController>(bar->viewControllers()[0]);
        ASSERT_TRUE(nav);
        bool says = false;
        // Looks through the direct subviews of the error screen's view for its message. The id in
        // the message is the bar's own, "tabs", since there is no tab to blame.
        for (const auto& view : nav->topViewController()->view()->subviews()) {
            if (auto label = std::dynamic_pointer_cast<plat::Label>(view)) {
                says = label->text().find("Error attempting to create controller with id: tabs") != std::string::npos;
            }
        }
        EXPECT_TRUE(says) << "the error screen is shown";
        EXPECT_EQ(log.count("Screen tabs: its tabs hold no tab to show"), 1);
        window->setRootViewController(nullptr);
        turn();
    }
}

TEST_F(TabBar, TheContainerPassesItsBarSettingsDownWithoutOverridingAChildsOwn) {
    // The settings are passed down by a static call on two bare controllers, so nothing has to be
    // shown. The child sets a title bar style and a banner of its own and leaves the tool bar
    // style and the actions open, which covers both sides of the rule.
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
    // The parent has no search action, so the child must not end up with one.
    EXPECT_FALSE(child->searchAction_);
}

TEST_F(TabBar, BadgesComeFromValuesAndFromTheFirstEightCharactersAtAUrl) {
    auto bar = show({tab("a", "A"), tab("b", "B")});
    auto itemOf = [&](std::size_t i) { return bar->viewControllers()[i]->tabBarItem(); };
    bar->setTabBadgeToValue(Value("b"), Value("3"));
    EXPECT_EQ(itemOf(1)->badgeValue(), std::optional<std::string>("3"));
    EXPECT_TRUE(bar->tabBar()->badgeViewForItem(*itemOf(1)));
    // An id that no tab has is passed over quietly here, because the call is not made within a
    // KXNamedCall::Scope. The same kind of call inside one throws, as the test of calls by name
    // shows.
    bar->setTabBadgeToValue(Value("nope"), Value("9"));
    bar->setTabBadgeToValue(Value("b"), Value(""));
    EXPECT_FALSE(itemOf(1)->badgeValue());
    EXPECT_FALSE(itemOf(0)->badgeValue());

    resource_test::ResourceWorld world;
    // Each body is written to the same path and so served at the same URL. The cases pass only if
    // the badge is fetched again on each call.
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
    // The second body shows why characters are counted: its first eight, up to and including the
    // second accented letter, take ten bytes. A cut at eight bytes would stop after the "w". The
    // bytes of the third body can't occur in UTF-8, so there is no text to cut.
    const Case cases[] = {
        {"cut to eight", "123456789", "12345678"},
        {"eight characters, not bytes", "h\xc3\xa9llo w\xc3\xb6rld", "h\xc3\xa9llo w\xc3\xb6"},
        {"not UTF-8: unchanged", "\xff\xfe", "keep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives the tab a known badge before each fetch. Otherwise the case that must change
        // nothing would find the badge of the case before, and could not tell "left alone" from
        // "cleared".
        bar->setTabBadgeToValue(Value("a"), Value("keep"));
        log.clear();
        bar->setTabBadgeToContentsOfUrl(Value("a"), Value(serve(c.body)));
        // The log was cleared just before the fetch, so a count of one means this fetch's thread
        // has ended. The turn that follows runs what is still waiting on the main thread before
        // the badge is read.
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

// A call by name whose tab argument is missing says so, where it named the missing value
// "(null)" as if some tab had that id or index.
TEST_F(TabBar, ACallByNameWithoutItsTabArgumentSaysTheArgumentIsMissing) {
    auto bar = show({tab("a", "A"), tab("b", "B")});
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* reason;
    };
    // Value() is a missing argument, while "c" is one that was given but matches no tab, and the
    // two get different reasons. Both list what would have been valid: the ids a and b, or for two
    // tabs the indexes 0 to 1.
    const Case cases[] = {
        {"a badge for no tab id", [&] { bar->setTabBadgeToValue(Value(), Value("3")); },
         "no tab id was given (its argument is missing) (the tabs: a, b)"},
        {"a badge for a tab no tab has", [&] { bar->setTabBadgeToValue(Value("c"), Value("3")); },
         "no tab has the id \"c\" (the tabs: a, b)"},
        {"a selection of no index", [&] { bar->setSelectedIndexByName(Value()); },
         "no tab index was given (its argument is missing) (the tabs are numbered 0 to 1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // While this scope lives, a failed lookup throws with its reason. If nothing is thrown,
        // the reason stays empty and the comparison fails.
        kx::KXNamedCall::Scope byName;
        std::string reason;
        try {
            c.call();
        } catch (const kx::Exception& e) {
            reason = e.reason();
        }
        EXPECT_EQ(reason, c.reason);
    }
}

TEST_F(TabBar, SelectionsAreRecordedFromTheBarAndFromTheMoreListButNotForTheListItself) {
    log_test::ConsoleLogCapture analytics(true);
    // Six tabs are more than the bar has room for: t1 to t4 keep slots 0 to 3, slot 4 becomes
    // More, and t5 and t6 move to rows 0 and 1 of its list.
    auto bar = show({tab("t1"), tab("t2"), tab("t3"), tab("t4"), tab("t5"), tab("t6")});
    ASSERT_TRUE(bar->hasMoreSlot());
    auto select = [](const char* id) { return std::string("Select tab: host tabs, selected ") + id; };
    ASSERT_TRUE(bar->tapTab(1));
    turn();
    EXPECT_EQ(analytics.count(select("t2")), 1);
    ASSERT_TRUE(bar->tapTab(4));  // the More slot: its list shows
    turn();
    // Counts selections of whatever tab since the capture began. It is still 1, for t2, so neither
    // showing the bar nor opening the More list was recorded.
    EXPECT_EQ(analytics.count("Select tab"), 1);
    ASSERT_TRUE(bar->chooseFromMoreList(1));
    turn();
    EXPECT_EQ(analytics.count(select("t6")), 1);
    // The active screen is found by the tab's place among all six tabs, 5 for t6, not by its row
    // in the More list, which is 1.
    EXPECT_EQ(kx::KXAppDelegate::appDelegate()->activeViewController.lock(),
              bar->tabViewControllers_->objectAtIndex(5).as<kx::KXViewController>());
    // Back to the list: nothing recorded.
    bar->moreNavigationController()->popViewControllerAnimated(false);
    turn();
    // The two are t2 and t6; going back to the list added none.
    EXPECT_EQ(analytics.count("Select tab"), 2);
    ASSERT_TRUE(bar->chooseFromMoreList(0));
    turn();
    EXPECT_EQ(analytics.count(select("t5")), 1);
}

}  // namespace
}  // namespace screens_test
