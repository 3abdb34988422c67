// The boot screen: which launch image it finds for a screen size, the fallbacks and their log
// lines, how the image is fitted under the status bar, and the refit after rotating back.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ScreensFixture.h"
#include "engine/app/KXSplashViewController.h"
#include "engine/ui/KXActivityIndicatorView.h"
#include "platform/device/Device.h"
#include "platform/graphics/Image.h"
#include "platform/ui/ImageView.h"

namespace screens_test {
namespace {

using kx::KXSplashViewController;

// A delegate whose status-bar orientation the test turns.
struct TurningDelegate : kx::KXAppDelegate {
    // Read anew on each call, so a test can turn the device between two rotation messages without
    // making another delegate.
    int orientation = 1;
    int statusBarOrientation() const override { return orientation; }
};

class Splash : public ScreensTest {
protected:
    // A phone of the given size at scale 1, so that an image of the screen's size in points is
    // that many pixels.
    static void usePhone(double width, double height, const char* system, bool tablet = false) {
        // Works on a copy, so the built-in profile keeps its values for the next caller. The
        // tablet flag changes only the idiom and not the size, which lets a case vary one thing at
        // a time.
        plat::DeviceProfile profile = *plat::Device::builtInProfile("phone");
        profile.screenWidth = width;
        profile.screenHeight = height;
        profile.screenScale = 1;
        profile.systemVersion = system;
        if (tablet) profile.idiom = plat::UserInterfaceIdiom::Pad;
        plat::Device::setProfile(profile);
    }
    static void useBundle(const char* name) {
        plat::Bundle::setMainBundlePath(fixtureBundle(name));
        // Images are cached by name, and the bundles use the same names; without this a picture
        // from the bundle before could be returned.
        plat::Image::clearNamedCache();
    }
};

// The fixture images are told apart by the colour of a single pixel, so no whole pictures need
// comparing.
const plat::Color kRed = plat::Color::redColor(), kGreen = plat::Color::greenColor(),
                  kBlue = plat::Color::blueColor(), kWhite = plat::Color::whiteColor();

// The search goes from the image meant for the size key, to a default image, to none. Only the
// exact match counts as loaded; a fallback returns an image but logs a warning that names what was
// missing.
TEST_F(Splash, TheScreenSizeChoosesTheLaunchImageAndMissingOnesFallBackInOrder) {
    struct Case {
        const char* bundle;
        const char* sizeKey;
        std::optional<plat::Color> corner;  // the found image's top-left pixel; none: no image
        std::vector<const char*> logged;
    };
    const Case cases[] = {
        {"bundle", "375x667", kGreen, {"[I] Loaded splash image: LaunchImage-800-667h (375x667)"}},
        // The same phone on its side has no launch image of its own.
        {"bundle", "667x375", kRed, {"[W] Unable to load splash image: [unsupported] (667x375)"}},
        {"bundle", "320x568", kRed, {"[W] Unable to load splash image: LaunchImage-700-568h (320x568)"}},
        {"defaultonly", "320x480", kWhite, {"[W] Unable to load splash image: LaunchImage-700 (320x480)"}},
        {"none", "1024x768", std::nullopt,
         {"[W] Unable to load splash image: LaunchImage-700-Landscape~ipad (1024x768)",
          "[W] Unable to load any splash image"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sizeKey);
        useBundle(c.bundle);
        log.clear();
        auto splash = std::make_shared<KXSplashViewController>();
        // The size is handed in as text, so this test needs no device profile, unlike the ones
        // that build the view.
        kx::Ref<plat::Image> image = splash->getDefaultImageForSizeKey(c.sizeKey);
        if (c.corner) {
            ASSERT_TRUE(image);
            EXPECT_EQ(image->pixelAt(0, 0), *c.corner);
        } else {
            EXPECT_FALSE(image);
        }
        // Comparing the number of lines first also catches an extra line that none of the expected
        // texts would match.
        ASSERT_EQ(log.lines.size(), c.logged.size());
        for (std::size_t i = 0; i < c.logged.size(); ++i) EXPECT_EQ(log.count(c.logged[i]), 1) << c.logged[i];
        // Expects 1 only for the green image. The 320x568 case also logs one line, but its corner
        // is red, so 0 is expected; an empty corner compares unequal to any colour.
        EXPECT_EQ(log.count("Loaded splash image"), c.logged.size() == 1 && c.corner == kGreen ? 1 : 0);
    }
}

// The cut needs all of these: a system before 7, a phone, a visible status bar, and an image as
// large as the screen. Each case after the second changes one of them and gets the whole image
// back.
TEST_F(Splash, TheStatusBarBandIsCutOffOnlyForFullScreenPhoneImagesBeforeSystemSeven) {
    struct Case {
        const char* name;
        double width, height;
        const char* system;
        bool tablet;
        bool statusBarHidden;
        // At scale 1 the cut leaves 480 - 20 = 460 rows. The old row 20 becomes the top one, so
        // the corner turns from red to blue.
        double imageHeight;
        plat::Color corner;
    };
    const Case cases[] = {
        {"system 7 shows the whole image", 320, 480, "7.1", false, false, 480, kRed},
        {"system 6 cuts the top 20 points", 320, 480, "6.1", false, false, 460, kBlue},
        {"no status bar: nothing to cut", 320, 480, "6.1", false, true, 480, kRed},
        {"tablets keep the image", 320, 480, "6.1", true, false, 480, kRed},
        {"an image of another size is kept", 414, 736, "6.1", false, false, 480, kRed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The profile and the status bar must be set before the splash view is built, because the
        // image is fitted during that step.
        usePhone(c.width, c.height, c.system, c.tablet);
        app->setStatusBarHidden(c.statusBarHidden);
        auto splash = std::make_shared<KXSplashViewController>();
        // The first call to view() builds everything checked below: the image view, its fitted
        // image and the indicator.
        kx::Ref<plat::View> view = splash->view();
        ASSERT_TRUE(splash->splashView_);
        EXPECT_EQ(view, splash->splashView_);
        // The view fills the screen even when the image does not: in the last case it is 414 x 736
        // while the image stays 320 x 480.
        EXPECT_EQ(view->frame(), plat::Rect(0, 0, c.width, c.height));
        kx::Ref<plat::Image> shown = splash->splashView_->image();
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->size(), (plat::Size{320, c.imageHeight}));
        EXPECT_EQ(shown->pixelAt(0, 0), c.corner);
        // The scale has to survive the cut; with another one the same pixels would give a
        // different size in points.
        EXPECT_DOUBLE_EQ(shown->scale(), 1);
        // The indicator waits over the image.
        ASSERT_TRUE(splash->activityIndicator_);
        EXPECT_TRUE(splash->isActivityIndicatorShowing());
        EXPECT_EQ(splash->activityIndicator_->superview(), view);
    }
    app->setStatusBarHidden(false);
}

// A missing image is no reason to fail: the image view exists at full size with a null image, and
// the user still sees the indicator.
TEST_F(Splash, WithoutAnyImageTheViewStaysEmptyUnderTheIndicator) {
    useBundle("none");
    usePhone(320, 480, "7.1");
    auto splash = std::make_shared<KXSplashViewController>();
    splash->view();
    EXPECT_FALSE(splash->splashView_->image());
    EXPECT_EQ(splash->splashView_->frame(), plat::Rect(0, 0, 320, 480));
    EXPECT_TRUE(splash->isActivityIndicatorShowing());
    EXPECT_EQ(log.count("[W] Unable to load any splash image"), 1);
}

// What counts is the orientation the delegate reports now compared with its launchOrientation, not
// the orientation passed in, which is the one being left.
TEST_F(Splash, RotatingBackToTheLaunchOrientationFitsTheImageAgain) {
    usePhone(320, 480, "7.1");
    auto delegate = std::make_shared<TurningDelegate>();
    delegate->launchOrientation = 1;
    kx::KXAppDelegate::setAppDelegate(delegate);
    auto splash = std::make_shared<KXSplashViewController>();
    splash->view();
    // Keeps the first image alive, so that a different pointer later means a new image and not a
    // reused address.
    kx::Ref<plat::Image> first = splash->splashView_->image();
    ASSERT_TRUE(first);

    delegate->orientation = 3;
    splash->didRotateFromInterfaceOrientation(plat::InterfaceOrientation::Portrait);
    EXPECT_EQ(splash->splashView_->image(), first) << "not the launch orientation: left alone";

    delegate->orientation = 1;
    splash->didRotateFromInterfaceOrientation(plat::InterfaceOrientation::LandscapeRight);
    // The size is the same as before, so only the changed pointer shows that the image was fitted
    // once more.
    EXPECT_NE(splash->splashView_->image(), first) << "fitted again";
    EXPECT_EQ(splash->splashView_->image()->size(), (plat::Size{320, 480}));
}

}  // namespace
}  // namespace screens_test
