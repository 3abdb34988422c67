#pragma once
// The base of the content screens: a base screen with two optional picture layers, a
// background behind all content (tag 1111) and a foreground in front of it (tag 9999). The
// foreground can carry tap areas, each bound to a configured action, and single-, double- and
// two-finger-tap actions. Each layer is resolved from its resource id or URL; the specific id
// it last showed is kept, so that appearances, rotations and property changes reload a picture
// only when its variant changed (or after a memory warning). Layers can enter with a
// transition on appearance and be shown, hidden or toggled by configured method calls. The
// screen also answers taps on the title image and the title button of its navigation bar.
#include <functional>
#include <optional>
#include <string>

#include "engine/macros/KXTemplateText.h"
#include "engine/screens/KXViewController.h"
#include "engine/ui/KXTapImageView.h"

namespace plat {
class Image;
class RefreshControl;
class View;
}  // namespace plat

namespace kx {

class KXStyle;

class KXLayeredImageViewController : public KXViewController, public KXTapImageViewDelegate {
    KX_DECLARE_CLASS(KXLayeredImageViewController)

public:
    static constexpr long kBackgroundImageTag = 1111;
    static constexpr long kForegroundImageTag = 9999;

    KXLayeredImageViewController();
    ~KXLayeredImageViewController() override;

    // Adds a pull-to-refresh control to a list's scroll view, where the platform offers one: a
    // pull reloads the screen's source. Null when there is no such control.
    Ref<plat::RefreshControl> addPullToRefresh(plat::View& scrollView);
    // Ends a pull's refreshing unless the screen's source is still loading what the pull asked
    // for: the load's end, loaded or failed, reloads the screen, and that reload ends it. A
    // pull that started no load (no source, one that loads nothing) ends at once.
    void endRefreshingUnlessSourceLoads(const Ref<plat::RefreshControl>& control);

    // ---- configuration keys
    std::optional<KXTemplateText> backgroundImageUrl_;
    std::optional<std::string> backgroundImageStyleId_;
    int backgroundImageTransition_ = 0;
    int backgroundImageTransitionMode_ = 0;
    double backgroundImageTransitionDuration_ = 0.4;
    bool backgroundImageHidden_ = false;
    std::optional<KXTemplateText> foregroundImageUrl_;
    std::optional<std::string> foregroundImageStyleId_;
    int foregroundImageTransition_ = 0;
    int foregroundImageTransitionMode_ = 0;
    double foregroundImageTransitionDuration_ = 0.4;
    bool foregroundImageHidden_ = false;
    Ref<Array> foregroundImageActions_;
    Ref<Array> foregroundImagePathArrays_;
    bool foregroundImageActionShowNames_ = false;
    bool foregroundImageActionShowImages_ = false;
    bool foregroundImageActionShowPaths_ = false;
    bool foregroundImageSuppressBackTaps_ = false;
    std::optional<std::string> foregroundImageActionStyleId_;
    Ref<KXConfiguredAction> foregroundImageSingleTapAction_;
    Ref<KXConfiguredAction> foregroundImageDoubleTapAction_;
    Ref<KXConfiguredAction> foregroundImageTwoFingerTapAction_;

    // ---- further state
    Ref<KXStyle> backgroundImageStyle_;
    Ref<KXStyle> foregroundImageStyle_;
    std::string oldBackgroundImageUrl_;
    std::string oldForegroundImageUrl_;
    bool backgroundImageAnimatedOnce_ = false;
    bool foregroundImageAnimatedOnce_ = false;

    // The layer views, found by tag in the screen's view (null when absent).
    Ref<KXImageView> backgroundImageView();
    Ref<KXTapImageView> foregroundImageView();

    // ---- layers
    void resolveBackgroundImage(bool unused = false);
    void resolveForegroundImage(bool unused = false);
    plat::Rect getBackgroundRect();
    plat::Rect getForegroundRect();
    void adjustBackgroundOrientation();
    void adjustForegroundOrientation();
    void showBackgroundImage();
    void hideBackgroundImage();
    void toggleBackgroundImage();
    void showBackgroundImageWithTransition(const Value& transition);
    void hideBackgroundImageWithTransition(const Value& transition);
    void toggleBackgroundImageWithTransition(const Value& transition);
    void showForegroundImage();
    void hideForegroundImage();
    void toggleForegroundImage();
    void showForegroundImageWithTransition(const Value& transition);
    void hideForegroundImageWithTransition(const Value& transition);
    void toggleForegroundImageWithTransition(const Value& transition);

    // ---- taps (the foreground layer, the title image and the title button)
    void didTapImageView(KXTapImageView& view) override;
    bool takesAreaTaps() const override { return true; }
    void didTapImageViewInPathIndex(KXTapImageView& view, long index) override;
    void didDoubleTapImageViewAtPoint(KXTapImageView& view, plat::Point point) override;
    void didTwoFingerTapImageViewAtPoint(KXTapImageView& view, plat::Point point) override;
    void didTapCenterButton(Object* sender) override;
    void didTapTitleImage() override;

    // ---- base screen hooks
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void didRotateFromInterfaceOrientation(plat::InterfaceOrientation from) override;
    void applyProperties(const Ref<Dictionary>& properties) override;
    void didReceiveMemoryWarning() override;

private:
    // Whether a layer's entry transition runs on this appearance.
    static bool entryApplies(int mode, bool animatedOnce, bool animated);
    void setBackgroundHidden(bool hidden, int transition, bool toggle);
    void setForegroundHidden(bool hidden, int transition, bool toggle);
    void configureForegroundTaps(KXTapImageView& view);
    Ref<KXStyle> styleOrBuiltIn(const std::optional<std::string>& styleId, const char* builtIn);
    std::function<void(const Ref<plat::Image>&)> layerAgain(std::string KXLayeredImageViewController::*shown,
                                                            const std::string& specific,
                                                            void (KXLayeredImageViewController::*resolve)(bool));

    // The area tap just reported: the plain tap that the tap view reports after it is not a
    // tap outside the areas.
    bool areaTapReported_ = false;
    bool lastAppearanceAnimated_ = false;
};

}  // namespace kx
