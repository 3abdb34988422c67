// The base screen's keys with their defaults, its life cycle as the platform orders it, the
// active screen, the view-did-appear action's retries, view analytics, its place in the
// stack, and the modal container.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ScreensFixture.h"
#include "engine/actions/KXActionInvocation.h"
#include "engine/config/KXConfiguredAction.h"
#include "engine/foundation/KXKeyValue.h"
#include "engine/screens/KXModalController.h"
#include "engine/screens/KXNavigationController.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/ui/View.h"

namespace screens_test {
namespace {

using kx::Value;
using Log = std::vector<std::string>;

// Records the actions it is asked to run.
struct Recorder : kx::KXActionManager {
    // Ids in the order they were asked for, one entry per request, so a test can check both what
    // ran and how often.
    std::vector<std::string> runs;
    // The base manager's work is left out, so no action really runs and a test sees only that it
    // was asked for. An id that is not text is kept as "?", which still counts as a run.
    void invokeActionId(const Value& actionId, const kx::KXActionInvocation&) override {
        runs.push_back(actionId.isString() ? actionId.str() : "?");
    }
};

// A screen that records its appearance calls (and what the delegate's active screen is at
// each), then does what the base screen does.
struct Traced : kx::KXViewController {
    // The screens of one test share a log, so their calls fall into one sequence and the order
    // between two screens can be compared, not just the order within each.
    Traced(std::string n, std::shared_ptr<Log> l) : name(std::move(n)), log(std::move(l)) {}
    std::string name;
    std::shared_ptr<Log> log;
    // The base method runs first and the entry follows, so a line in the log means the base
    // screen's part of that call is done. The other three overrides keep the same order; dropping
    // the base call in one of them would switch off the behaviour under test.
    void viewWillAppear(bool a) override {
        KXViewController::viewWillAppear(a);
        log->push_back(name + " willAppear");
    }
    void viewDidAppear(bool a) override {
        KXViewController::viewDidAppear(a);
        log->push_back(name + " didAppear");
    }
    void viewWillDisappear(bool a) override {
        KXViewController::viewWillDisappear(a);
        log->push_back(name + " willDisappear");
    }
    void viewDidDisappear(bool a) override {
        KXViewController::viewDidDisappear(a);
        log->push_back(name + " didDisappear");
    }
};

// Sets only the id, which is the one thing Recorder looks at.
kx::Ref<kx::KXConfiguredAction> action(const char* id) {
    auto a = std::make_shared<kx::KXConfiguredAction>();
    a->actionId_ = id;
    return a;
}

class ScreenLife : public ScreensTest {
protected:
    // A new recorder takes the place of the shared action manager for each test, so its list
    // begins empty and holds only what this test's screens asked for.
    void SetUp() override {
        ScreensTest::SetUp();
        recorder = std::make_shared<Recorder>();
        kx::KXActionManager::setSharedInstance(recorder);
    }
    // The delegate holds the active screen weakly, so lock() gives an empty reference once that
    // screen has been released.
    kx::Ref<plat::ViewController> active() { return kx::KXAppDelegate::appDelegate()->activeViewController.lock(); }

    std::shared_ptr<Recorder> recorder;
    std::shared_ptr<Log> trace = std::make_shared<Log>();
};

// Goes through the runtime, creating the screen by class name and reading by key text, so a key
// that is renamed or not registered fails here even if the C++ field still exists.
TEST_F(ScreenLife, EveryKeyIsReachableByNameWithItsDefault) {
    auto screen = std::dynamic_pointer_cast<kx::KXViewController>(kx::Class::named("KXViewController")->create());
    ASSERT_TRUE(screen);
    struct Case {
        const char* key;
        Value expected;
    };
    // An empty Value() means that nothing is set. The orientation keys start at -1, which is
    // neither the 0 that forbids nor the 1 that allows in the rotation tests. This screen was
    // never shown, so lifetimeVisible is 0.0, isBottom is false and navDepth is the number for a
    // screen outside any stack, the state that the next test compares with kNotFound.
    const Case cases[] = {
        {"uid", Value()}, {"tag", Value()}, {"viewCreated", Value()}, {"viewLastAppeared", Value()},
        {"lifetimeVisible", Value(0.0)}, {"dataSource", Value()}, {"dataSourceId", Value()},
        {"dataSourceShareKey", Value("shared")}, {"dataSourceKeyPath", Value()}, {"itemIdKeyPath", Value()},
        {"dataSourceLoading", Value(false)}, {"titleTemplate", Value()}, {"displayStatusBar", Value(true)},
        {"displayTitleBar", Value(true)}, {"extendedLayout", Value(true)}, {"activityIndicator", Value()},
        {"activityMessage", Value()}, {"activityWaitType", Value(0)}, {"controlStyleId", Value()},
        {"titleBarStyleId", Value()}, {"toolBarStyleId", Value()}, {"popoverStyleId", Value()},
        {"popoverMenuStyleId", Value()}, {"orientationPortrait", Value(-1)},
        {"orientationPortraitUpsideDown", Value(-1)}, {"orientationLandscapeRight", Value(-1)},
        {"orientationLandscapeLeft", Value(-1)}, {"fadeOnRotate", Value(true)}, {"searchBarStyleId", Value()},
        {"searchBarType", Value(1)}, {"displaySearchBar", Value(false)}, {"searchAction", Value()},
        {"searchText", Value()}, {"centerTitleMomentary", Value(true)}, {"centerTitleSelectedIndex", Value(0)},
        {"centerTitleTapAction", Value()}, {"leftTitleSelectedIndex", Value(0)}, {"leftTitleMomentary", Value(true)},
        {"rightTitleSelectedIndex", Value(0)}, {"rightTitleMomentary", Value(true)},
        {"visibleCenterNavActions", Value()}, {"visibleLeftNavActions", Value()}, {"visibleRightNavActions", Value()},
        {"viewDidAppearAction", Value()}, {"shakeAction", Value()}, {"timerInterval", Value()},
        {"timerAction", Value()}, {"timerTicks", Value(0)}, {"triggerInterval", Value()}, {"triggerAction", Value()},
        {"bannerContentTemplate", Value()}, {"bannerContentIsUrl", Value(true)}, {"bannerOnBottom", Value(true)},
        {"bannerTransition", Value()}, {"searchBar", Value()}, {"controlStyle", Value()}, {"titleBarStyle", Value()},
        {"toolBarStyle", Value()}, {"searchBarStyle", Value()}, {"isBottom", Value(false)},
        {"navDepth", Value(2147483647)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        Value v = screen->valueForKey(c.key);
        EXPECT_TRUE(kx::KXEqual(v, c.expected)) << v.description();
        // A flag must also come back as a boolean; equality alone would not tell whether KXEqual
        // had matched it against a number.
        if (c.expected.isBoolean()) {
            EXPECT_TRUE(v.isBoolean());
        }
    }
    // Containers start empty and mutable.
    for (const char* key : {"actions", "centerTitleActions", "leftTitleActions", "rightTitleActions"}) {
        auto list = screen->valueForKey(key).array();
        ASSERT_TRUE(list) << key;
        EXPECT_EQ(list->count(), 0u) << key;
    }
    for (const char* key : {"tags", "clientContextOverrides", "baseOverrides", "userDict"}) {
        auto dict = screen->valueForKey(key).dictionary();
        ASSERT_TRUE(dict) << key;
        EXPECT_EQ(dict->count(), 0u) << key;
    }
}

// Each step clears the log, makes one transition and turns the main loop so that it can finish.
// Push, present, dismiss and pop share one pattern: the leaving screen's will-disappear, the
// arriving one's will-appear, then the two did-calls in the same order. The first showing has no
// leaving screen, so only a's two calls appear.
TEST_F(ScreenLife, PushPopAndPresentKeepThePlatformsOrderAndMoveTheActiveScreen) {
    auto a = std::make_shared<Traced>("a", trace);
    auto b = std::make_shared<Traced>("b", trace);
    auto c = std::make_shared<Traced>("c", trace);
    auto nav = kx::KXNavigationController::withRootViewController(a);
    window->setRootViewController(nav);
    turn();
    EXPECT_EQ(*trace, (Log{"a willAppear", "a didAppear"}));
    EXPECT_EQ(active(), a);

    trace->clear();
    nav->pushViewControllerAnimated(b, true);
    EXPECT_EQ(active(), b);  // from b's will-appear on
    turn();
    EXPECT_EQ(*trace, (Log{"a willDisappear", "b willAppear", "a didDisappear", "b didAppear"}));
    // a's did-disappear came after b became active, so b stays the active screen.
    EXPECT_EQ(active(), b);
    // Depth counts up from the bottom of the stack: with a below it, b has 1, and isBottom() is
    // true for a alone.
    EXPECT_EQ(b->navDepth(), 1u);
    EXPECT_FALSE(b->isBottom());
    EXPECT_TRUE(a->isBottom());

    trace->clear();
    // The request goes to a, which is covered, yet b is the one that disappears because b is the
    // screen in front. c stands in a navigation controller of its own and gets its appearance
    // calls through it.
    a->presentViewControllerAnimatedCompletion(kx::KXNavigationController::withRootViewController(c), true, {});
    turn();
    EXPECT_EQ(*trace, (Log{"b willDisappear", "c willAppear", "b didDisappear", "c didAppear"}));
    EXPECT_EQ(active(), c);
    trace->clear();
    // c itself is asked to dismiss, although the presented controller is the navigation controller
    // around it. The whole container goes, and b, still on top of its stack, appears again.
    c->dismissViewControllerAnimatedCompletion(true, {});
    turn();
    EXPECT_EQ(*trace, (Log{"c willDisappear", "b willAppear", "c didDisappear", "b didAppear"}));
    EXPECT_EQ(active(), b);

    trace->clear();
    nav->popViewControllerAnimated(true);
    turn();
    EXPECT_EQ(*trace, (Log{"b willDisappear", "a willAppear", "b didDisappear", "a didAppear"}));
    EXPECT_EQ(active(), a);

    // A screen outside any stack.
    auto loose = std::make_shared<kx::KXViewController>();
    // Having no stack is told apart from being the root: the depth is kNotFound, and isBottom() is
    // false where a root's is true.
    EXPECT_EQ(loose->navDepth(), kx::KXViewController::kNotFound);
    EXPECT_FALSE(loose->isBottom());
}

// Two things could outlive b: its repeating timer and the waiting retry of its view-did-appear
// action. A strong reference in either would keep b alive, so the test checks the release first
// and the silence afterwards.
TEST_F(ScreenLife, APoppedAndReleasedScreenIsNeverCalledBackByItsTimersOrActions) {
    auto a = std::make_shared<kx::KXViewController>();
    auto nav = kx::KXNavigationController::withRootViewController(a);
    window->setRootViewController(nav);
    turn();
    std::weak_ptr<kx::KXViewController> gone;
    {
        auto b = std::make_shared<kx::KXViewController>();
        b->timerInterval_ = "10";
        b->timerAction_ = action("tick");
        b->viewDidAppearAction_ = action("appeared");
        recorder->setActionRunning(true);  // the view-did-appear action waits
        nav->pushViewControllerAnimated(b, false);
        turn();
        // Confirms that a timer existed before the pop; otherwise the later checks would pass on a
        // screen that had nothing to stop.
        ASSERT_TRUE(b->timer());
        nav->popViewControllerAnimated(false);
        turn();
        EXPECT_FALSE(b->timer());
        // Only a weak reference leaves the block; a strong one would keep b alive and make the
        // expiry check fail.
        gone = b;
    }
    EXPECT_TRUE(gone.expired());
    // The flag is cleared before time moves on, so a retry left behind would be free to run its
    // action. The 60 seconds cover six periods of the 10 second timer and 300 retries at 0.2
    // seconds.
    recorder->setActionRunning(false);
    clock->advance(60);
    turn();
    EXPECT_TRUE(recorder->runs.empty());
}

TEST_F(ScreenLife, TheViewDidAppearActionWaitsForTheRunningActionAndGivesUpAfter21Retries) {
    const std::string wait = "[I] Not safe to run viewDidAppear action. Will retry in 0.2s";
    const std::string giveUp = "[C] Unable to run viewDidAppear action after multiple retries.";
    struct Case {
        const char* name;
        double runningFor;  // seconds the other action runs
        int runs, waits, givenUp;
    };
    // The first try comes when the screen appears and logs the first wait. In the 1 s case the
    // loop below makes five steps of 0.2 s, each with one more failed try, which gives six waits;
    // then the flag is cleared and the retry at 1.2 s runs the action. In the endless case 21
    // waits take 21 x 0.2 = 4.2 s, after which the give-up line comes once and nothing runs.
    const Case cases[] = {
        {"nothing runs: at once", 0, 1, 0, 0},
        {"ends after 1 s: runs at the next retry", 1.0, 1, 6, 0},
        {"never ends: 21 retries", 100, 0, 21, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        recorder->runs.clear();
        auto screen = std::make_shared<kx::KXViewController>();
        screen->viewDidAppearAction_ = action("appeared");
        recorder->setActionRunning(c.runningFor > 0);
        window->setRootViewController(kx::KXNavigationController::withRootViewController(screen));
        turn();
        if (c.runningFor > 0) {
            // The small margin keeps the number of steps exact: sums of 0.2 are rounded, and a t
            // just short of 1.0 would add a sixth step and with it a seventh wait.
            for (double t = 0; t < c.runningFor - 1e-9; t += 0.2) clock->advance(0.2);
            recorder->setActionRunning(c.runningFor > 10);
        }
        // Ten more seconds leave room for the next retry, and also for a second run or a second
        // give-up line, which the exact counts below would catch.
        clock->advance(10);
        turn();
        EXPECT_EQ(static_cast<int>(recorder->runs.size()), c.runs);
        EXPECT_EQ(log.count(wait), c.waits);
        EXPECT_EQ(log.count(giveUp), c.givenUp);
        // The recorder and the window serve all the cases, so both are put back before the next
        // screen is made.
        recorder->setActionRunning(false);
        window->setRootViewController(nullptr);
        turn();
    }
}

TEST_F(ScreenLife, VisibleTimeIsSummedAcrossAppearancesAndReportedWhenTheScreenGoes) {
    log_test::ConsoleLogCapture analytics(true);
    std::weak_ptr<kx::KXViewController> weak;
    {
        auto screen = std::make_shared<kx::KXViewController>();
        screen->setUid(Value("home"));
        weak = screen;
        window->setRootViewController(screen);
        turn();
        EXPECT_EQ(analytics.count("View create: home"), 1);
        EXPECT_EQ(analytics.count("View appear: home\n    Source: [nil]\n    Item: [none]"), 1);
        clock->advance(3);
        // Taking the root away makes the screen disappear but does not destroy it, because the
        // local reference still holds it. It can then be shown again with its sum kept.
        window->setRootViewController(nullptr);
        turn();
        window->setRootViewController(screen);
        turn();
        clock->advance(2);
        window->setRootViewController(nullptr);
        turn();
        // The field adds up both stretches, 3 + 2 = 5, while the disappear lines report one
        // stretch each, 3 and then 2.
        EXPECT_DOUBLE_EQ(screen->lifetimeVisible_, 5.0);
        EXPECT_EQ(analytics.count("View disappear: home\n    Source: [nil]\n    Item: [none]\n    Visible duration: 3"), 1);
        EXPECT_EQ(analytics.count("View disappear: home\n    Source: [nil]\n    Item: [none]\n    Visible duration: 2"), 1);
    }
    // The destroy line is written when the last reference goes at the end of the block, so it can
    // only be counted out here.
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(analytics.count("View destroy: home\n    Lifetime visible duration: 5"), 1);
}

TEST_F(ScreenLife, MarkingItemsViewedNeedsAListAndADateOrText) {
    struct Case {
        const char* name;
        Value bound;
        Value datetime;
        const char* warning;
    };
    // A bound dictionary is the screen's item, not a list, so the first warning is about the list
    // and not about the absent date. In the second case the list exists and the number 5 is what
    // gets refused.
    const Case cases[] = {
        {"no list", Value(kx::Dictionary::make()), Value(), "[W] Attempt to mark items viewed with no list context."},
        {"a number is no date", Value(kx::Array::of({Value(kx::Dictionary::make())})), Value(5),
         "[W] Mark current item viewed action: datetime parameter must be string or date class, no action taken"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        auto screen = std::make_shared<kx::KXViewController>();
        screen->setDataSource(c.bound);
        screen->markAllItemsAsViewedWithDatetime(c.datetime);
        EXPECT_EQ(log.count(c.warning), 1);
        // Only the second case has a list. Its one dictionary started empty, so a mark written to
        // it would raise the count above 0.
        if (auto list = c.bound.array()) {
            EXPECT_EQ(list->objectAtIndex(0).dictionary()->count(), 0u) << "nothing changed";
        }
    }
}

TEST_F(ScreenLife, TheModalContainerHostsOneViewBelowItsCloseImage) {
    auto modal = std::make_shared<kx::KXModalController>();
    auto first = std::make_shared<plat::View>(plat::Rect{5, 5, 10, 10});
    auto second = std::make_shared<plat::View>(plat::Rect{5, 5, 10, 10});
    modal->addView(first);
    // Adding a second view replaces the first, which loses its superview, so the container holds
    // two subviews: the hosted view at index 0 and the close image after it. The order matters,
    // because a hosted view that fills the bounds would cover the image if it lay in front.
    modal->addView(second);
    auto container = modal->view();
    ASSERT_EQ(container->subviews().size(), 2u);
    EXPECT_FALSE(first->superview());
    EXPECT_EQ(container->subviews()[0], second);
    EXPECT_EQ(second->frame(), container->bounds());
    auto close = container->subviews()[1];
    EXPECT_EQ(close->tag(), kx::KXModalController::kCloseImageTag);
    EXPECT_EQ(close->frame().origin, (plat::Point{0, 0}));
    EXPECT_GT(close->frame().size.width, 0);

    // Shown over a screen, the close image dismisses it.
    auto base = std::make_shared<kx::KXViewController>();
    window->setRootViewController(base);
    turn();
    base->presentViewControllerAnimatedCompletion(modal, true, {});
    turn();
    EXPECT_EQ(base->presentedViewController(), modal);
    ASSERT_TRUE(app->tapView(*close));
    turn();
    EXPECT_FALSE(base->presentedViewController());
}

}  // namespace
}  // namespace screens_test

namespace screens_test {
namespace {

using SourceContext = ScreensTest;

TEST_F(SourceContext, NamesTheBindingAsAnalyticsShowIt) {
    auto plainValue = kx::Dictionary::make();
    struct Case {
        const char* name;
        const char* sourceId;
        const char* shareKey;
        const char* keyPath;
        Value bound;
        std::string expected;
    };
    // A null entry leaves the field at its default. The text is the source id, "_-_" and the share
    // key, then a dot and the key path if there is one: id "feed" with key path "items" and the
    // default share key "shared" gives "feed_-_shared.items". With a plain value bound and no id,
    // the value's class name stands there instead.
    const Case cases[] = {
        {"by id, default share key, key path", "feed", nullptr, "items", {}, "feed_-_shared.items"},
        {"by id and share key", "feed", "mine", nullptr, {}, "feed_-_mine"},
        {"nothing bound", nullptr, nullptr, nullptr, {}, "[nil]"},
        {"nothing bound, with a key path", "", nullptr, "a.b", {}, "[nil].a.b"},
        {"a plain value bound", nullptr, nullptr, nullptr, Value(plainValue), plainValue->classNameText()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto screen = std::make_shared<kx::KXViewController>();
        if (c.sourceId) screen->dataSourceId_ = c.sourceId;
        if (c.shareKey) screen->dataSourceShareKey_ = c.shareKey;
        if (c.keyPath) screen->dataSourceKeyPath_ = c.keyPath;
        screen->dataSource_ = c.bound;
        EXPECT_EQ(kx::KXControllerManager::controllerSourceContext(screen), c.expected);
    }
}

TEST_F(SourceContext, ADrilldownOpensNothingForValuesItCannotShow) {
    auto root = std::make_shared<kx::KXViewController>();
    auto nav = kx::KXNavigationController::withRootViewController(root);
    window->setRootViewController(nav);
    turn();
    const std::string invalid = "[W] Invalid setup for requested autoDrilldown";
    struct Case {
        const char* name;
        Value object;
        Value hint;
        int warnings;
    };
    // A number is passed over silently even with the hint "web", and so is an absent value. A text
    // is different: with the hint "Web", or with none, it logs the warning once.
    const Case cases[] = {
        {"a number", Value(3), Value("web"), 0},
        {"nothing", Value(), Value(), 0},
        {"a text without a usable hint", Value("http://x"), Value("Web"), 1},
        {"a text without a hint", Value("http://x"), Value(), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        kx::KXControllerManager::drilldownFromParentControllerWithControllerContextAndObjectTargetHint(root, nullptr,
                                                                                                   c.object, c.hint);
        EXPECT_EQ(log.count(invalid), c.warnings);
        // The stack still holds root alone. root was put in a navigation controller so that a
        // pushed screen would show up in this count.
        EXPECT_EQ(nav->viewControllers().size(), 1u);
    }
}

}  // namespace
}  // namespace screens_test
