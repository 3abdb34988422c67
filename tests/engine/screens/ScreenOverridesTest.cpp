// Rotation and orientation overrides: the screen in front decides whether the device's turn
// is followed, values swap by orientation and back, and run-time properties rebuild only the
// controls they concern.
#include <gtest/gtest.h>

#include <memory>

#include "ScreensFixture.h"
#include "engine/config/KXConfiguredAction.h"
#include "engine/screens/KXNavigationController.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/ui/Application.h"
#include "platform/ui/BarButtonItem.h"

namespace screens_test {
namespace {

using kx::Value;

class ScreenOverrides : public ScreensTest {
protected:
    // Turns the device upright and clears the delegate's modifier while the base fixture still
    // stands, so that a rotation made in one test is not left behind for the next.
    void TearDown() override {
        app->setDeviceOrientation(1);
        kx::KXAppDelegate::appDelegate()->currentOrientationModifier.clear();
        ScreensTest::TearDown();
    }
    // The window keeps the navigation controller as its root, so a caller may drop the returned
    // reference and the screen stays shown.
    kx::Ref<kx::KXNavigationController> show(const kx::Ref<kx::KXViewController>& screen) {
        auto nav = kx::KXNavigationController::withRootViewController(screen);
        window->setRootViewController(nav);
        turn();
        return nav;
    }
};

TEST_F(ScreenOverrides, KeysThatForbidEveryOrientationLeaveTheApplicationsChoice) {
    auto screen = std::make_shared<kx::KXViewController>();
    for (const char* key : {"orientationPortrait", "orientationPortraitUpsideDown", "orientationLandscapeRight",
                            "orientationLandscapeLeft"}) {
        // With all four keys at 0 the screen would allow no orientation at all; it then answers
        // with the delegate's mask instead of an empty one.
        screen->setValueForKey(Value(0), key);
    }
    kx::KXConfigManager::sharedInstance()->setCurrentConfigUid(std::nullopt);
    const unsigned app = kx::KXAppDelegate::appDelegate()->supportedInterfaceOrientationsForConfigOrApp();
    // Rules out a match of two empty masks, which would let the next check pass without any
    // fallback.
    EXPECT_NE(app, 0u);
    EXPECT_EQ(screen->supportedInterfaceOrientations(), app);
}

TEST_F(ScreenOverrides, ATitleOverriddenForLandscapeLeftShowsThereAndTheBaseComesBack) {
    kx::KXConfigManager::sharedInstance()->setCurrentConfigUid(std::nullopt);  // the screen's keys count
    auto screen = std::make_shared<kx::KXViewController>();
    screen->titleTemplate_ = "Base";
    // Allowed explicitly, because a refused turn would leave the title as it was.
    screen->orientationLandscapeLeft_ = 1;
    // The text after the key name is the orientation modifier. While the delegate's modifier is
    // "~Os", "Left" takes the place of titleTemplate; "Base" is kept in baseOverrides_ and put
    // back when the device is upright again.
    screen->clientContextOverrides_->setObjectForKey(Value("Left"), Value("titleTemplate~Os"));
    // A key without a value when the overrides are first used never takes one.
    screen->clientContextOverrides_->setObjectForKey(Value("never"), Value("searchText~Os"));
    show(screen);
    EXPECT_EQ(screen->title(), "Base");
    app->setDeviceOrientation(4);  // the device's landscape right is the interface's landscape left
    EXPECT_EQ(screen->interfaceOrientation(), plat::InterfaceOrientation::LandscapeLeft);
    EXPECT_EQ(kx::KXAppDelegate::appDelegate()->currentOrientationModifier.view(), "~Os");
    EXPECT_EQ(screen->title(), "Left");
    EXPECT_FALSE(screen->searchText_);
    app->setDeviceOrientation(1);
    EXPECT_EQ(screen->title(), "Base");
    // The saved value stays in the dictionary after it has been restored.
    EXPECT_EQ(screen->baseOverrides_->objectForKey("titleTemplate"), Value("Base"));
}

// A refused turn leaves the interface as it was, here in portrait, and does not pick the landscape
// side that is allowed. The second turn shows that rotation is still followed after a refusal.
TEST_F(ScreenOverrides, TheFrontScreenRefusesOrientationsItForbids) {
    kx::KXConfigManager::sharedInstance()->setCurrentConfigUid(std::nullopt);
    auto screen = std::make_shared<kx::KXViewController>();
    screen->orientationLandscapeLeft_ = 0;
    screen->orientationLandscapeRight_ = 1;
    show(screen);
    app->setDeviceOrientation(4);  // interface landscape left: forbidden
    EXPECT_EQ(screen->interfaceOrientation(), plat::InterfaceOrientation::Portrait);
    app->setDeviceOrientation(3);  // interface landscape right: allowed
    EXPECT_EQ(screen->interfaceOrientation(), plat::InterfaceOrientation::LandscapeRight);
}

TEST_F(ScreenOverrides, RunTimePropertiesRebuildOnlyTheControlsTheyName) {
    auto screen = std::make_shared<kx::KXViewController>();
    auto titleAction = std::make_shared<kx::KXConfiguredAction>();
    titleAction->actionId_ = "title";
    titleAction->name_ = "Tap me";
    // With a tap action the title gets a view of its own, whose identity can be compared after the
    // properties change.
    screen->centerTitleTapAction_ = titleAction;
    show(screen);
    auto titleView = screen->navigationItem()->titleView();
    ASSERT_TRUE(titleView);
    auto right = std::make_shared<kx::KXConfiguredAction>();
    right->actionId_ = "right";
    right->name_ = "Right";
    screen->applyProperties(kx::Dictionary::of({{"rightTitleActions", Value(kx::Array::of({Value(right)}))}}));
    ASSERT_TRUE(screen->navigationItem()->rightBarButtonItem());
    EXPECT_EQ(screen->navigationItem()->rightBarButtonItem()->title(), "Right");
    // Compares the view object itself: a rebuilt title control would be a different object even if
    // it looked the same.
    EXPECT_EQ(screen->navigationItem()->titleView(), titleView);
    screen->applyProperties(kx::Dictionary::of({{"titleTemplate", Value("New")}}));
    EXPECT_EQ(screen->title(), "New");
}

}  // namespace
}  // namespace screens_test
