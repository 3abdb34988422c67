#pragma once
// The image holder made scrollable and zoomable: a scroll view whose zoomable content holds a
// tap image view. It loads its image by URL in the background, shows a placeholder while it
// has none, fits the image into the view at the home zoom (1), derives its zoom limits, zooms
// to rectangles, in and out by factors and home, and passes its taps on to its delegate.
#include <memory>
#include <optional>
#include <string>

#include "engine/resources/KXLoadResource.h"
#include "engine/ui/KXImageLoader.h"
#include "engine/ui/KXTapImageView.h"
#include "platform/runtime/Class.h"
#include "platform/ui/ScrollView.h"

namespace plat {
class Image;
class ImageView;
}

namespace kx {

class KXStyle;
class KXZoomingImageHolder;

// Every operation optional.
class KXZoomingImageHolderDelegate {
public:
    virtual ~KXZoomingImageHolderDelegate() = default;
    virtual void didFinishLoadingZoomingImageHolder(KXZoomingImageHolder&) {}
    virtual void didFailLoadingZoomingImageHolderWithError(KXZoomingImageHolder&, const Ref<Error>&) {}
    virtual void didTapZoomingImageHolder(KXZoomingImageHolder&) {}
    virtual bool takesAreaTaps() const { return false; }
    virtual void didTapZoomingImageHolderInPathIndex(KXZoomingImageHolder&, long /*index*/) {}
    virtual void didSingleTapZoomingImageHolderAtPoint(KXZoomingImageHolder&, plat::Point) {}
    virtual void didDoubleTapZoomingImageHolderAtPoint(KXZoomingImageHolder&, plat::Point) {}
    virtual void didTwoFingerTapZoomingImageHolderAtPoint(KXZoomingImageHolder&, plat::Point) {}
};

class KXZoomingImageHolder : public plat::ScrollView,
                             public plat::ScrollViewDelegate,
                             public KXLoadResource,
                             public KXTapImageViewDelegate {
    KX_DECLARE_CLASS(KXZoomingImageHolder)
public:
    KXZoomingImageHolder();
    explicit KXZoomingImageHolder(const plat::Rect& frame);
    ~KXZoomingImageHolder() override;

    const std::optional<std::string>& imageUrl() const { return loader_.url(); }
    // Any non-empty URL is loaded in the background, bundle resources included.
    // The picture of a URL or resource id whose macros were resolved already (the image screen's
    // URL, or an item's value): it is asked for as it stands.
    void setImageUrl(const std::optional<std::string>& url);
    const std::optional<std::string>& noImageUrl() const { return loader_.noImageUrl(); }
    void setNoImageUrl(const std::optional<std::string>& url);
    const Ref<plat::Image>& image() const { return image_; }
    void setImage(const Ref<plat::Image>& image);
    Ref<plat::Image> getEmptyImage() const;

    const Ref<plat::View>& imageFrame() const { return imageFrame_; }
    const Ref<KXTapImageView>& imageView() const { return imageView_; }
    const Ref<plat::ImageView>& noImageView() const { return noImageView_; }

    std::string format = "p[std]";
    Ref<KXStyle> style;
    bool displayNoImage = true, stretchNoImage = true;
    // 0: derived from the image.
    double minZoom = 0, maxZoom = 0;
    double homeZoom() const { return homeZoom_; }
    bool isZoomed() const { return zoomScale() > homeZoom_; }
    plat::Point lastTapPoint() const { return lastTapPoint_; }

    // Not retained.
    void setHolderDelegate(const std::shared_ptr<KXZoomingImageHolderDelegate>& d) { holderDelegate_ = d; }

    plat::Rect zoomRectForScaleWithCenter(float scale, plat::Point center) const;
    void zoomHome();
    // A factor that is not a positive number is refused (nothing zooms).
    void zoomIn(double factor);
    void zoomOut(double factor);
    void zoomToCGRect(const plat::Rect& rect);

    void layoutSubviews() override;
    void refresh();

    Ref<plat::View> viewForZoomingInScrollView(plat::ScrollView&) override { return imageFrame_; }

    void loadResourceFinished(const Value& data) override;
    void loadResourceFailedWithError(const Ref<Object>& request, const Ref<Error>& error) override;

    void didTapImageView(KXTapImageView&) override;
    bool takesAreaTaps() const override;
    void didTapImageViewInPathIndex(KXTapImageView&, long index) override;
    void didSingleTapImageViewAtPoint(KXTapImageView&, plat::Point point) override;
    void didDoubleTapImageViewAtPoint(KXTapImageView&, plat::Point point) override;
    void didTwoFingerTapImageViewAtPoint(KXTapImageView&, plat::Point point) override;

private:
    void ensureSubviews();

    KXImageLoader loader_;
    Ref<plat::View> imageFrame_;
    Ref<KXTapImageView> imageView_;
    Ref<plat::ImageView> noImageView_;
    Ref<plat::Image> image_;
    double homeZoom_ = 1;
    plat::Point lastTapPoint_;
    plat::Size oldImageSize_;
    plat::Size oldBoundsSize_;
    std::weak_ptr<KXZoomingImageHolderDelegate> holderDelegate_;
};

}  // namespace kx
