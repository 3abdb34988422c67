#include <gtest/gtest.h>

#include "engine/app/AppLaunchHarness.h"
#include "engine/config/KXConfig.h"
#include "engine/screens/KXViewController.h"

using app_test::LaunchHarness;
using kx::KXConfig;
using kx::KXConfigManager;

namespace {

const plat::Point kInStatusBar{100, 10};
const plat::Point kBelowStatusBar{100, 200};

// Far enough apart that the platform counts each as a tap of its own.
void singleTap(LaunchHarness& h, plat::Point p) {
    h.clock->advance(1.0);
    h.app->tap(p);
    h.clock->runUntilIdle();
}

TEST(KXAppApplication, FourSingleTapsOnTheStatusBarOpenTheInspector) {
    LaunchHarness h;
    h.launch();
    singleTap(h, kBelowStatusBar);  // the count starts from nothing

    for (int i = 0; i < 3; ++i) singleTap(h, kInStatusBar);
    EXPECT_EQ(h.count("Display Config: inspector"), 0);
    singleTap(h, kInStatusBar);
    EXPECT_EQ(h.count("Display Config: inspector"), 1);

    // The count starts again after the fourth tap, and after a tap elsewhere or a drag (whose
    // end on the status bar counts as a tap of its own).
    for (int i = 0; i < 3; ++i) singleTap(h, kInStatusBar);
    singleTap(h, kBelowStatusBar);
    singleTap(h, kInStatusBar);
    singleTap(h, kInStatusBar);
    h.clock->advance(1.0);
    h.app->drag({100, 5}, {100, 15});
    singleTap(h, kInStatusBar);
    singleTap(h, kInStatusBar);
    EXPECT_EQ(h.count("Display Config: inspector"), 1);
    singleTap(h, kInStatusBar);
    EXPECT_EQ(h.count("Display Config: inspector"), 2);
}

TEST(KXAppApplication, DoubleTapsReturnToTheMasterAtMostOnceInTwoSeconds) {
    LaunchHarness h;
    h.launch();
    h.clock->advance(100);  // clear of any return made earlier in this process
    auto configs = KXConfigManager::sharedInstance();
    auto master = std::make_shared<KXConfig>();
    master->uid_ = "master";
    master->displayViaStatusDoubleTap_ = true;
    auto other = std::make_shared<KXConfig>();
    other->uid_ = "other";
    configs->setMasterConfig(master);
    configs->setCurrentConfig(other);
    auto screen = std::make_shared<kx::KXViewController>();
    h.delegate->activeViewController = screen;

    // The return itself makes the master current when its work is done; each tap is made
    // with the configuration the case needs on screen at that moment.
    auto doubleTap = [&](double after, const std::shared_ptr<KXConfig>& showing) {
        h.clock->advance(after);
        configs->setCurrentConfig(showing);
        h.app->doubleTap(kInStatusBar);
        h.clock->runUntilIdle();
    };
    doubleTap(1.0, other);
    EXPECT_EQ(h.count("Display master Config"), 1);
    doubleTap(1.0, other);  // within 2 s of the return
    EXPECT_EQ(h.count("Display master Config"), 1);
    doubleTap(1.5, other);
    EXPECT_EQ(h.count("Display master Config"), 2);

    // Not while the master shows, nor when it does not ask for it.
    doubleTap(3.0, master);
    master->displayViaStatusDoubleTap_ = false;
    doubleTap(3.0, other);
    EXPECT_EQ(h.count("Display master Config"), 2);
    configs->setCurrentConfig(nullptr);
}

TEST(KXAppApplication, TheDelegateIsTheSharedApplicationsDelegate) {
    LaunchHarness h;
    h.launch();
    EXPECT_EQ(kx::KXAppDelegate::appDelegate(), h.delegate);
    EXPECT_EQ(kx::KXAppAppDelegate::appDelegate(), h.delegate);
}

}  // namespace
