#pragma once
// The image screen: one zoomable picture, from a fixed URL (macros resolved with the shown item)
// or from an image or image URL at a key path of the shown item. Bound to a list, it keeps the
// items sorted, shows one at a time, steps with prev and next and titles itself "n of m" unless
// a title is configured. The picture carries its own tap areas with actions, single-, double-
// and two-finger-tap actions, and can zoom by itself on taps.
#include <memory>
#include <optional>
#include <string>

#include "engine/macros/KXTemplateText.h"
#include "engine/screens/KXLayeredImageViewController.h"
#include "engine/ui/KXZoomingImageHolder.h"

namespace kx {

class KXSortManager;

class KXImageViewController : public KXLayeredImageViewController, public KXZoomingImageHolderDelegate {
    KX_DECLARE_CLASS(KXImageViewController)

public:
    KXImageViewController();
    ~KXImageViewController() override;

    // ---- configuration keys
    std::optional<KXTemplateText> imageUrl_;
    std::optional<std::string> imageKeyPath_;
    std::optional<std::string> styleId_;
    Ref<Array> imageActions_;
    Ref<Array> imagePathArrays_;
    bool imageActionShowNames_ = false;
    bool imageActionShowImages_ = false;
    bool imageActionShowPaths_ = false;
    std::optional<std::string> imageActionStyleId_;
    Ref<KXConfiguredAction> imageSingleTapAction_;
    Ref<KXConfiguredAction> imageDoubleTapAction_;
    Ref<KXConfiguredAction> imageTwoFingerTapAction_;
    // 0 none; 1 a double tap toggles between home and zoomFull times; 2 a double tap zooms in
    // by zoomStep, a single tap out.
    int autoZoom_ = 0;
    double minZoom_ = 0;
    double maxZoom_ = 0;
    double zoomFull_ = 2.0;
    double zoomStep_ = 1.5;
    // Accepted and reprocesses the data when changed; the screen filters nothing by itself.
    int filterType_ = 0;

    // ---- state
    const Ref<KXZoomingImageHolder>& holder() const { return holder_; }
    KXSortManager* sortManager() const { return sortManager_.get(); }
    bool isZoomed() const;
    long lastKnownIndex() const { return lastKnownIndex_; }
    bool manageTitle() const { return manageTitle_; }

    // ---- data
    Value focusItem();
    Value itemContext() override { return focusItem(); }
    Value fieldContext() override { return {}; }
    void processData();
    void refreshDataSource() override;
    void onDataSourceUpdatedWithShareKey(const Value& sourceId, const Value& shareKey) override;
    void setupView();
    void resolveTitle();

    // ---- stepping
    void prev();
    void next();
    void prevAndApplyProperties(const Ref<Dictionary>& properties);
    void nextAndApplyProperties(const Ref<Dictionary>& properties);

    // ---- zoom, forwarded to the holder
    void zoomHome();
    void zoomIn(const Value& factor);
    void zoomOut(const Value& factor);
    void zoomToRect(const Value& rect);
    void zoomToRectAndMask(const Value& rect);
    void zoomToCGRect(const plat::Rect& rect);

    // ---- the holder's delegate
    void didFinishLoadingZoomingImageHolder(KXZoomingImageHolder& holder) override;
    void didFailLoadingZoomingImageHolderWithError(KXZoomingImageHolder& holder, const Ref<Error>& error) override;
    void didTapZoomingImageHolder(KXZoomingImageHolder&) override {}
    bool takesAreaTaps() const override { return true; }
    void didTapZoomingImageHolderInPathIndex(KXZoomingImageHolder& holder, long index) override;
    void didSingleTapZoomingImageHolderAtPoint(KXZoomingImageHolder& holder, plat::Point point) override;
    void didDoubleTapZoomingImageHolderAtPoint(KXZoomingImageHolder& holder, plat::Point point) override;
    void didTwoFingerTapZoomingImageHolderAtPoint(KXZoomingImageHolder& holder, plat::Point point) override;

    // ---- screen hooks
    void loadView() override;
    void viewWillAppear(bool animated) override;
    void applyProperties(const Ref<Dictionary>& properties) override;

private:
    // A tap view rectangle in the holder's visible coordinates, as a KXRect.
    Value holderRect(const plat::Rect& inTapView) const;
    // The tap view's point in the zoomed content's coordinates.
    plat::Point zoomPoint(plat::Point inTapView) const;
    void zoomAnimatedTo(double scale, plat::Point inTapView);
    void refocus(const Value& focus);

    Ref<KXZoomingImageHolder> holder_;
    std::unique_ptr<KXSortManager> sortManager_;
    long lastKnownIndex_ = 0;
    bool manageTitle_ = true;
};

}  // namespace kx
