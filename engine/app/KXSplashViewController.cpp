/*
 * Shows the launch image that matches the screen while the engine starts. The screen's size in its
 * current orientation becomes a text key, the key picks a name from a fixed table, and the name is
 * looked up as a resource or in the bundle, with general names tried when that fails. The image
 * view must exist before the image is fitted, since fitting does nothing without it. Fitting runs
 * again after a rotation back to the launch orientation.
 */
#include "engine/app/KXSplashViewController.h"

#include <cmath>
#include <cstdlib>

#include "engine/app/KXAppDelegate.h"
#include "engine/foundation/KXLog.h"
#include "engine/resources/KXResourceManager.h"
#include "platform/device/Device.h"
#include "platform/graphics/Image.h"
#include "platform/runtime/CheckedInteger.h"
#include "platform/runtime/Format.h"
#include "platform/ui/Application.h"
#include "platform/ui/ImageView.h"

namespace kx {

KX_CLASS(KXSplashViewController, KXViewController) {}

namespace {
// The key is compared as exact text with what screenSizeKey builds, so it must stay width, "x",
// height in whole numbers.
struct LaunchImage {
    const char* sizeKey;
    const char* name;
};
// Width comes first, so each orientation needs its own entry: 736x414 is listed beside 414x736,
// while 667x375 is not and goes to the fallbacks.
constexpr LaunchImage kLaunchImages[] = {
    {"320x480", "LaunchImage-700"},
    {"320x568", "LaunchImage-700-568h"},
    {"375x667", "LaunchImage-800-667h"},
    {"414x736", "LaunchImage-800-Portrait-736h"},
    {"736x414", "LaunchImage-800-Landscape-736h"},
    {"768x1024", "LaunchImage-700-Portrait~ipad"},
    {"1024x768", "LaunchImage-700-Landscape~ipad"},
};
constexpr const char* kFallbackImages[] = {"LaunchImage-700", "Default.png"};

// The status bar no longer takes room off the top of the launch image from system 7 on.
bool systemDrawsUnderStatusBar() {
    // strtol stops at the first dot, so "6.1.3" gives 6 and "10.2" gives 10; as text, "10" would
    // sort below "7".
    return std::strtol(plat::Device::current().systemVersion().c_str(), nullptr, 10) >= 7;
}
}  // namespace

KXSplashViewController::KXSplashViewController() = default;

KXSplashViewController::~KXSplashViewController() = default;

std::string KXSplashViewController::screenSizeKey() {
    plat::Rect bounds = KXAppDelegate::appDelegate()->orientationRelativeScreenBounds();
    return format("%@x%@", Value(checkedInteger<std::int64_t>(bounds.size.width)),
                  Value(checkedInteger<std::int64_t>(bounds.size.height)));
}

std::optional<std::string> KXSplashViewController::launchImageNameForSizeKey(const std::string& sizeKey) {
    for (const LaunchImage& entry : kLaunchImages) {
        if (sizeKey == entry.sizeKey) return std::string(entry.name);
    }
    return std::nullopt;
}

Ref<plat::Image> KXSplashViewController::getImage(const std::string& name) {
    Ref<plat::Image> image;
    if (imagePath_ && !imagePath_->empty()) image = KXResourceManager::sharedInstance()->loadImage(Value(name));
    if (!image) image = plat::Image::named(name);
    // Set for a bundle image too, and left as it was when nothing is found.
    if (image) currentImagePath_ = imagePath_;
    return image;
}

Ref<plat::Image> KXSplashViewController::getDefaultImage() { return getDefaultImageForSizeKey(screenSizeKey()); }

Ref<plat::Image> KXSplashViewController::getDefaultImageForSizeKey(const std::string& sizeKey) {
    std::optional<std::string> name = launchImageNameForSizeKey(sizeKey);
    if (name) {
        // A listed size whose image can't be loaded goes on to the same fallbacks as an unlisted
        // one.
        if (Ref<plat::Image> image = getImage(*name)) {
            _KXLogVerbose(3, "Loaded splash image: %@ (%@)", Value(*name), Value(sizeKey));
            return image;
        }
    }
    _KXLogVerbose(2, "Unable to load splash image: %@ (%@)", Value(name ? *name : "[unsupported]"), Value(sizeKey));
    for (const char* fallback : kFallbackImages) {
        if (Ref<plat::Image> image = getImage(fallback)) return image;
    }
    _KXLogVerbose(2, "Unable to load any splash image");
    return nullptr;
}

void KXSplashViewController::loadView() {
    splashView_ = std::make_shared<plat::ImageView>(plat::Rect::zero());
    setView(splashView_);
    loadImage();
    showActivityIndicator();
}

void KXSplashViewController::loadImage() {
    if (!splashView_) return;
    Ref<plat::Image> image = getDefaultImage();
    plat::Device device = plat::Device::current();
    plat::Size screen{device.screenWidth(), device.screenHeight()};
    if (image && device.userInterfaceIdiom() != plat::UserInterfaceIdiom::Pad && image->size() == screen &&
        !plat::Application::sharedApplication()->isStatusBarHidden()) {
        // The size is in points and the crop in pixels, hence the scale. An image of 320 by 568 at
        // scale 2 gives a part of 640 by 1136, or before system 7 one of 640 by 1096 starting at
        // row 40.
        double s = image->scale();
        plat::Size size = image->size();
        // Before system 7 the status bar covered the top 20 points of the screen, so they are
        // cut off the picture.
        plat::Rect part = systemDrawsUnderStatusBar() ? plat::Rect(0, 0, s * size.width, s * size.height)
                                                      : plat::Rect(0, 20 * s, s * size.width, s * (size.height - 20));
        // If cropping yields nothing, the uncut image is shown.
        if (Ref<plat::Image> redrawn = image->cropped(part)) image = redrawn->withOrientation(image->orientation());
    }
    splashView_->setFrame(plat::Rect(0, 0, screen.width, screen.height));
    splashView_->setImage(image);
}

unsigned KXSplashViewController::supportedInterfaceOrientations() {
    return KXAppDelegate::appDelegate()->supportedInterfaceOrientationsForConfigOrApp();
}

void KXSplashViewController::didRotateFromInterfaceOrientation(plat::InterfaceOrientation) {
    Ref<KXAppDelegate> delegate = KXAppDelegate::appDelegate();
    if (delegate->statusBarOrientation() == delegate->launchOrientation) loadImage();
}

}  // namespace kx
