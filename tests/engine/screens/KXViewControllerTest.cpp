// The base screen's orientation mask and its return to the master configuration.
#include <gtest/gtest.h>

#include <memory>

#include "ScreensFixture.h"
#include "platform/ui/AlertView.h"

namespace screens_test {
namespace {

using kx::KXViewController;

using ScreenOrientation = ScreensTest;

// Each key works on one bit: 1 sets it, 0 clears it, and other values leave it as the application
// has it. The result applies only while the screen is the active one or no configuration is
// current; otherwise the application's mask is returned unchanged.
TEST_F(ScreenOrientation, TheKeysChangeTheirOwnBitsOfTheApplicationMaskWhileTheScreenDecides) {
    constexpr unsigned P = plat::InterfaceOrientationMaskPortrait, U = plat::InterfaceOrientationMaskPortraitUpsideDown,
                       R = plat::InterfaceOrientationMaskLandscapeRight, L = plat::InterfaceOrientationMaskLandscapeLeft;
    struct Case {
        const char* name;
        int portrait, upsideDown, right, left;
        // The bits the four keys are expected to add to and take from the application's mask.
        unsigned set, cleared;
    };
    const Case cases[] = {
        {"no keys: the application's mask", -1, -1, -1, -1, 0, 0},
        {"upside down allowed", -1, 1, -1, -1, U, 0},
        {"landscape left forbidden", -1, -1, -1, 0, 0, L},
        {"values other than 0 and 1 leave the bit", 7, -1, 2, -1, 0, 0},
        {"all four", 0, 1, 1, 1, U | R | L, P},
    };
    auto delegate = kx::KXAppDelegate::appDelegate();
    // Read once as the base for all cases, so the test does not depend on which orientations the
    // application allows.
    const unsigned app = delegate->supportedInterfaceOrientationsForConfigOrApp();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto screen = std::make_shared<KXViewController>();
        screen->setValueForKey(c.portrait, "orientationPortrait");
        screen->setValueForKey(c.upsideDown, "orientationPortraitUpsideDown");
        screen->setValueForKey(c.right, "orientationLandscapeRight");
        screen->setValueForKey(c.left, "orientationLandscapeLeft");
        // For "all four" this is (app | U | R | L) & ~P, which leaves exactly U, R and L, whatever
        // the application allowed before.
        const unsigned own = (app | c.set) & ~c.cleared;

        // A configuration is shown and another screen is the active one.
        delegate->activeViewController.reset();
        EXPECT_EQ(screen->supportedInterfaceOrientations(), app);
        delegate->activeViewController = screen;
        EXPECT_EQ(screen->supportedInterfaceOrientations(), own);
        // Without a configuration every screen decides for itself.
        delegate->activeViewController.reset();
        // The active screen is still unset here, so the own mask can only come from the missing
        // configuration.
        kx::KXConfigManager::sharedInstance()->setCurrentConfigUid(std::nullopt);
        EXPECT_EQ(screen->supportedInterfaceOrientations(), own);
        // Puts a current configuration back; without it the next case would get its own mask where
        // the application's is expected.
        kx::KXConfigManager::sharedInstance()->setCurrentConfigUid(kx::Value("cfg"));
    }
}

class ReturnToMaster : public ScreensTest {
protected:
    void SetUp() override {
        ScreensTest::SetUp();
        actions = kx::KXActionManager::sharedInstance();
        screen = std::make_shared<KXViewController>();
    }
    // One such line is written for each attempt that finds something running, the first one
    // included, so this counts attempts and not only retries.
    int waits() const { return log.count("[I] Not safe to run displayMasterConfig action. Will retry in 0.2s"); }
    int givenUp() const { return log.count("[C] Unable to run displayMasterConfig action after multiple retries."); }

    kx::Ref<kx::KXActionManager> actions;
    kx::Ref<KXViewController> screen;
};

// Advancing the clock by 5 seconds shows that nothing was left scheduled after the immediate
// return.
TEST_F(ReturnToMaster, GoesAtOnceWhenNoActionRuns) {
    screen->invokeReturnToMasterConfig(true);
    EXPECT_EQ(KXViewController::returnToMasterRetryCount(), 0);
    clock->advance(5);
    EXPECT_EQ(waits(), 0);
    EXPECT_TRUE(app->visibleAlerts().empty());
}

TEST_F(ReturnToMaster, WaitsInStepsOfAFifthOfASecondUntilTheRunningActionEnds) {
    actions->setActionRunning(true);
    screen->invokeReturnToMasterConfig(true);
    // The count becomes 1 with the first refused attempt; from then until it is back at 0 a
    // request is waiting.
    EXPECT_EQ(KXViewController::returnToMasterRetryCount(), 1);
    EXPECT_EQ(waits(), 1);
    // Another request while one waits is dropped, from this screen or any other.
    screen->invokeReturnToMasterConfig(true);
    // The retry count is static and so shared by all screens, which is why a request from a new
    // screen is dropped as well.
    std::make_shared<KXViewController>()->invokeReturnToMasterConfig(true);
    EXPECT_EQ(waits(), 1);

    // 0.19 s is just short of the step, and the next 0.01 s completes it, so the retry is tied to
    // 0.2 s from both sides.
    clock->advance(0.19);
    EXPECT_EQ(waits(), 1);
    clock->advance(0.01);
    EXPECT_EQ(waits(), 2);
    actions->setActionRunning(false);
    // The action has ended, but canRunAction is still false because of the list, so the third line
    // is written.
    actions->setListRunning(true);  // a list holds it back just the same
    clock->advance(0.2);
    EXPECT_EQ(waits(), 3);
    actions->setListRunning(false);
    clock->advance(0.2);
    // The retry that finds both flags clear goes through and resets the count; the 10 seconds
    // after it must add no line.
    EXPECT_EQ(KXViewController::returnToMasterRetryCount(), 0);
    clock->advance(10);
    EXPECT_EQ(waits(), 3);
    EXPECT_EQ(givenUp(), 0);
    EXPECT_TRUE(app->visibleAlerts().empty());
}

TEST_F(ReturnToMaster, GivesUpAfterTwentyRetriesWithOneLineAndOneAlert) {
    actions->setActionRunning(true);
    screen->invokeReturnToMasterConfig(true);
    for (int i = 0; i < 19; ++i) clock->advance(0.2);
    EXPECT_EQ(waits(), 20);
    EXPECT_EQ(givenUp(), 0);
    EXPECT_TRUE(app->visibleAlerts().empty());

    clock->advance(0.2);
    EXPECT_EQ(waits(), 20);
    EXPECT_EQ(givenUp(), 1);
    auto alerts = app->visibleAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->title(), "");
    EXPECT_EQ(alerts[0]->message(), "The master configuration cannot be shown now.");
    ASSERT_EQ(alerts[0]->numberOfButtons(), 1);
    EXPECT_EQ(alerts[0]->buttonTitleAtIndex(0), "OK");
    // Must return to 0 on giving up too; a leftover count would make later requests look like
    // duplicates and be dropped.
    EXPECT_EQ(KXViewController::returnToMasterRetryCount(), 0);
    clock->advance(10);
    EXPECT_EQ(waits(), 20) << "nothing is left scheduled";
    EXPECT_TRUE(app->answerAlert("OK"));

    // Giving up clears the way for a new request.
    screen->invokeReturnToMasterConfig(true);
    EXPECT_EQ(waits(), 21);
    actions->setActionRunning(false);
    clock->advance(0.2);
    // The action has ended by this retry, so the second request goes through and leaves the count
    // at 0.
    EXPECT_EQ(KXViewController::returnToMasterRetryCount(), 0);
}

}  // namespace
}  // namespace screens_test
