// A screen's own actions on the manual clock: the repeating timer and its floor of ten
// seconds, the one-shot trigger, the heartbeat, and shakes.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ScreensFixture.h"
#include "engine/actions/KXActionInvocation.h"
#include "engine/config/KXConfig.h"
#include "engine/config/KXConfiguredAction.h"
#include "engine/screens/KXNavigationController.h"
#include "platform/foundation/Timer.h"

namespace screens_test {
namespace {

using kx::Value;

struct Recorder : kx::KXActionManager {
    std::vector<std::string> runs;
    // Notes the id without calling the base manager, so a timer, trigger or shake leaves an entry
    // here and has no other effect.
    void invokeActionId(const Value& actionId, const kx::KXActionInvocation&) override {
        runs.push_back(actionId.isString() ? actionId.str() : "?");
    }
};

kx::Ref<kx::KXConfiguredAction> action(const char* id) {
    auto a = std::make_shared<kx::KXConfiguredAction>();
    a->actionId_ = id;
    return a;
}

struct Beating : kx::KXViewController {
    int beats = 0;
    // Counts instead of doing the base screen's heartbeat work, so the beats can be compared with
    // the time that has passed.
    void heartbeat() override { ++beats; }
};

class ScreenTimers : public ScreensTest {
protected:
    void SetUp() override {
        ScreensTest::SetUp();
        recorder = std::make_shared<Recorder>();
        kx::KXActionManager::setSharedInstance(recorder);
        // The banner state belongs to the class and not to one screen, so it is reset before each
        // test.
        kx::KXViewController::resetBannerState();
    }
    kx::Ref<kx::KXNavigationController> show(const kx::Ref<kx::KXViewController>& screen) {
        auto nav = kx::KXNavigationController::withRootViewController(screen);
        window->setRootViewController(nav);
        turn();
        return nav;
    }
    int runsOf(const std::string& id) const {
        return static_cast<int>(std::count(recorder->runs.begin(), recorder->runs.end(), id));
    }
    std::shared_ptr<Recorder> recorder;
};

TEST_F(ScreenTimers, TheIntervalTextGivesARepeatingTimerOfAtLeastTenSeconds) {
    struct Case {
        const char* interval;
        double period;  // 0: no timer
        double tolerance;
    };
    // The text is cut to whole seconds and raised to at least 10: "5" gives 10 and "12.7" gives
    // 12. The tolerance is a tenth of the period plus 0.1, so 30 gives 3.1 and 12 gives 1.3. Zero,
    // a negative number or text that is no number gives no timer, not one at the floor.
    const Case cases[] = {
        {"5", 10, 1.1}, {"30", 30, 3.1}, {"12.7", 12, 1.3}, {"0", 0, 0}, {"", 0, 0}, {"soon", 0, 0}, {"-20", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval);
        recorder->runs.clear();
        auto screen = std::make_shared<kx::KXViewController>();
        screen->timerInterval_ = kx::KXTemplateText::ownText(c.interval);
        screen->timerAction_ = action("tick");
        show(screen);
        if (c.period == 0) {
            EXPECT_FALSE(screen->timer());
            continue;
        }
        ASSERT_TRUE(screen->timer());
        EXPECT_DOUBLE_EQ(screen->timer()->timeInterval(), c.period);
        EXPECT_NEAR(screen->timer()->tolerance(), c.tolerance, 1e-9);
        // Stops half a second short of the period to show that nothing fires early. The next half
        // second brings the first tick and one more full period the second, so both the runs and
        // timerTicks_ are 2.
        clock->advance(c.period - 0.5);
        EXPECT_EQ(runsOf("tick"), 0);
        clock->advance(0.5);
        clock->advance(c.period);
        EXPECT_EQ(runsOf("tick"), 2);
        EXPECT_EQ(screen->timerTicks_, 2u);
    }
}

TEST_F(ScreenTimers, TimersActOnlyForTheActiveScreenAndRestartWhenItShowsAgain) {
    auto first = std::make_shared<kx::KXViewController>();
    first->timerInterval_ = "10";
    first->timerAction_ = action("tick");
    auto nav = show(first);
    auto timer = first->timer();
    ASSERT_TRUE(timer);
    // Another screen becomes active without this one leaving (a modal form, say).
    kx::KXAppDelegate::appDelegate()->activeViewController = std::make_shared<kx::KXViewController>();
    // A full period passes while first is not the active screen: the timer comes due, but it
    // neither runs the action nor counts a tick.
    clock->advance(10);
    EXPECT_EQ(runsOf("tick"), 0);
    EXPECT_EQ(first->timerTicks_, 0u);
    kx::KXAppDelegate::appDelegate()->activeViewController = first;
    // The timer went on repeating in the meantime, so the next period acts again without a
    // restart.
    clock->advance(10);
    EXPECT_EQ(runsOf("tick"), 1);

    // Covered by another screen the timer stops but keeps its setting; shown again it restarts.
    nav->pushViewControllerAnimated(std::make_shared<kx::KXViewController>(), false);
    turn();
    EXPECT_FALSE(first->timer());
    // The test still holds the old timer object, so it can see that the timer was invalidated and
    // not merely dropped by the screen.
    EXPECT_FALSE(timer->isValid());
    EXPECT_EQ(first->timerInterval_, std::optional<std::string>("10"));
    nav->popViewControllerAnimated(false);
    turn();
    ASSERT_TRUE(first->timer());
    // Unlike being covered, an explicit stop also clears the interval and the tick count, so the
    // setting that restarts the timer on the next showing is gone.
    first->stopTimer();
    EXPECT_FALSE(first->timerInterval_);
    EXPECT_EQ(first->timerTicks_, 0u);
}

TEST_F(ScreenTimers, ATriggerFiresOnceUntilItIsSetAgain) {
    auto screen = std::make_shared<kx::KXViewController>();
    screen->triggerInterval_ = "15";
    screen->triggerAction_ = action("once");
    auto nav = show(screen);
    // Four times the interval of 15 seconds: a repeating timer would have run the action four
    // times. Firing clears triggerInterval_, and so showing the screen again below starts nothing.
    clock->advance(60);
    EXPECT_EQ(runsOf("once"), 1);
    EXPECT_FALSE(screen->triggerInterval_);
    nav->pushViewControllerAnimated(std::make_shared<kx::KXViewController>(), false);
    turn();
    nav->popViewControllerAnimated(false);
    turn();
    clock->advance(60);
    EXPECT_EQ(runsOf("once"), 1);
    screen->setTrigger(Value("3"));  // below the floor: ten seconds
    // The screen is already showing, so setTrigger() starts the wait from this moment and uses the
    // triggerAction_ that is still set. Steps of 9.9 and 0.1 seconds place the run at 10, not at
    // 3.
    clock->advance(9.9);
    EXPECT_EQ(runsOf("once"), 1);
    clock->advance(0.1);
    EXPECT_EQ(runsOf("once"), 2);
    // An interval given as a number (a configuration's <integer>) sets it as its text does.
    screen->setTrigger(Value(12));
    clock->advance(11.9);
    EXPECT_EQ(runsOf("once"), 2);
    clock->advance(0.1);
    EXPECT_EQ(runsOf("once"), 3);
}

TEST_F(ScreenTimers, TheHeartbeatBeatsAtItsOwnPeriodWhileTheScreenShows) {
    auto screen = std::make_shared<Beating>();
    screen->setHeartbeatPeriod(2);
    auto nav = show(screen);
    // Beats at 2, 4 and 6 seconds make three. The period of 2 is kept as given; the floor of ten
    // seconds for timers and triggers does not apply to it.
    clock->advance(6);
    EXPECT_EQ(screen->beats, 3);
    nav->pushViewControllerAnimated(std::make_shared<kx::KXViewController>(), false);
    turn();
    clock->advance(6);
    // The count stays at 3 because the heartbeat stops while another screen covers this one.
    EXPECT_EQ(screen->beats, 3);
}

TEST_F(ScreenTimers, AShakeRunsTheScreensActionOnceElseTheConfigurationsOrTheMaster) {
    auto screen = std::make_shared<kx::KXViewController>();
    screen->shakeAction_ = action("shaken");
    show(screen);
    ASSERT_TRUE(screen->isFirstResponder());
    app->shake();
    app->shake();  // within 0.01 s of the first: the same shake
    EXPECT_EQ(runsOf("shaken"), 1);
    // Just past the 0.01 second window, so the next shake counts as a new one.
    clock->advance(0.02);
    app->shake();
    EXPECT_EQ(runsOf("shaken"), 2);

    // Without an action of its own the configuration's shake action runs.
    auto config = std::make_shared<kx::KXConfig>();
    config->shakeActionId_ = "configShake";
    kx::KXConfigManager::sharedInstance()->setCurrentConfig(config);
    // The screen's own action comes first, so it has to go before the configuration's can be
    // reached.
    screen->shakeAction_.reset();
    clock->advance(1);
    app->shake();
    EXPECT_EQ(runsOf("configShake"), 1);

    // Shakes are ignored while the delegate blocks them.
    kx::KXAppDelegate::appDelegate()->blockShake = true;
    clock->advance(1);
    app->shake();
    // Two runs of "shaken" and one of "configShake" make three, so the blocked shake added
    // nothing.
    EXPECT_EQ(recorder->runs.size(), 3u);
}

}  // namespace
}  // namespace screens_test
