#pragma once
// The boot view: the root screen from launch until the first configuration is shown. It shows
// the launch image that fits the screen's size and orientation under the loading indicator, so
// that the platform's own launch image gives way to the engine without a visible change.
#include <optional>
#include <string>

#include "engine/screens/KXViewController.h"

namespace plat {
class Image;
class ImageView;
}  // namespace plat

namespace kx {

class KXSplashViewController : public KXViewController {
    KX_DECLARE_CLASS(KXSplashViewController)

public:
    KXSplashViewController();
    ~KXSplashViewController() override;

    Ref<plat::ImageView> splashView_;  // the screen's view
    // With an image path set, images are first looked for as resources (ids or URLs).
    std::optional<std::string> imagePath_;
    std::optional<std::string> defaultPath_;
    std::optional<std::string> currentImagePath_;  // the image path of the last image found

    // An image view with a zero frame as the screen's view, its image fitted, and the loading
    // indicator over it.
    void loadView() override;
    // Fits the launch image to the screen and shows it.
    void loadImage();
    // The launch image for the screen's current size, else the fallbacks; null when none.
    Ref<plat::Image> getDefaultImage();
    Ref<plat::Image> getDefaultImageForSizeKey(const std::string& sizeKey);
    // The image with this name: a resource id or URL when an image path is set, else (or when
    // that finds nothing) the bundle's image.
    Ref<plat::Image> getImage(const std::string& name);
    // The size key of the orientation-relative screen ("320x480").
    static std::string screenSizeKey();
    // The launch image name for a size key, or none.
    static std::optional<std::string> launchImageNameForSizeKey(const std::string& sizeKey);

    // What the configuration or application allows, whatever the screen keys say.
    unsigned supportedInterfaceOrientations() override;
    // Back in the orientation the application was launched in, the image is fitted again.
    void didRotateFromInterfaceOrientation(plat::InterfaceOrientation from) override;
};

}  // namespace kx
