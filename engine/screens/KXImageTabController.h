#pragma once
// The image-tab container: its tabs are areas of one picture. Each visible tab owns the tap
// path of its definition; tapping an area pushes that tab's screen. The areas can show the
// tabs' names, images and badges. Screens are made for every tab once, while the areas follow
// the tabs' visibility tests each time the container appears or resolves its bars.
#include <optional>
#include <string>

#include "engine/macros/KXTemplateText.h"
#include "engine/screens/KXLayeredImageViewController.h"
#include "engine/ui/KXImageHolder.h"

namespace kx {

class KXSize;

class KXImageTabController : public KXLayeredImageViewController, public KXImageHolderDelegate {
    KX_DECLARE_CLASS(KXImageTabController)

public:
    KXImageTabController();
    ~KXImageTabController() override;

    // ---- configuration keys
    Ref<Array> tabs_;
    std::optional<KXTemplateText> imageUrl_;
    std::optional<std::string> imageStyleId_;
    std::optional<std::string> styleId_;
    std::optional<std::string> tabImageStyleId_;
    bool showTabNames_ = false;
    bool showTabImages_ = false;
    bool showTabPaths_ = false;
    bool scaleTabLabels_ = true;
    std::optional<std::string> badgeStyleId_;
    Ref<KXSize> tabImageSize_;
    bool passDownInheritableDefaults_ = false;
    bool suppressInheritableDefaultsForSelf_ = false;

    // ---- state
    Ref<Array> viewControllers_;
    Ref<KXImageHolder> holder_;
    Ref<KXStyle> badgeStyle_;
    Ref<Dictionary> controllersByTabId_;
    Ref<Array> visibleTabIds_;
    // The definition of each screen of viewControllers_, and the screen of each visible area.
    Ref<Array> screenTabs_;
    Ref<Array> visibleScreens_;
    bool emptyTabsReported_ = false;
    Ref<Dictionary> badgesById_;

    void setupDisplay();
    void setupViewControllers();

    // ---- badges
    void setTabBadgeToValue(const Value& tabId, const Value& value);
    void setTabBadgeToContentsOfUrl(const Value& tabId, const Value& resourceIdOrUrl);
    void clearTabBadge(const Value& tabId);
    void clearTabBadges();
    void loadBadgeFromUrl(const Ref<Dictionary>& request);
    void setLoadedBadge(const Ref<Dictionary>& loaded);

    // ---- the picture's taps
    bool takesAreaTaps() const override { return true; }
    void didTapImageHolderInPathIndex(KXImageHolder& holder, long index) override;

    // ---- screen hooks
    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void didRotateFromInterfaceOrientation(plat::InterfaceOrientation from) override;
    void applyProperties(const Ref<Dictionary>& properties) override;
    void resolveControls(bool animated) override;
    void resolveCenterNav(bool animated) override;
    void resolveLeftNav(bool animated) override;
    void resolveRightNav(bool animated) override;
    void resolveToolBar(bool animated) override;
    void resolveSearchBar() override;

private:
    // The index of a visible tab id, or -1.
    long visibleIndexOf(const Value& tabId) const;
};

}  // namespace kx
