#pragma once
// The engine's view for one image value: given a resource id or URL it loads the image (at
// once for a bundle resource, otherwise through the resource manager in the background),
// shows a placeholder while there is none, fits and places the image by its style, and can
// show a selection overlay, a border, a text badge and a badge view. Taps on its image reach
// its delegate.
#include <memory>
#include <optional>
#include <string>

#include "engine/resources/KXLoadResource.h"
#include "engine/ui/KXImageLoader.h"
#include "engine/ui/KXTapImageView.h"
#include "platform/runtime/Class.h"
#include "platform/ui/View.h"

namespace plat {
class Image;
class ImageView;
class Label;
}

namespace kx {

class KXImageHolder;
class KXImageSelect;
class KXStyle;

// Every operation optional.
class KXImageHolderDelegate {
public:
    virtual ~KXImageHolderDelegate() = default;
    virtual void didFinishLoadingImageHolder(KXImageHolder&) {}
    virtual void didFailLoadingImageHolderWithError(KXImageHolder&, const Ref<Error>&) {}
    virtual void didTapImageHolder(KXImageHolder&) {}
    virtual bool takesAreaTaps() const { return false; }
    virtual void didTapImageHolderInPathIndex(KXImageHolder&, long /*index*/) {}
    virtual void didSingleTapImageHolderAtPoint(KXImageHolder&, plat::Point) {}
    virtual void didDoubleTapImageHolderAtPoint(KXImageHolder&, plat::Point) {}
    virtual void didTwoFingerTapImageHolderAtPoint(KXImageHolder&, plat::Point) {}
};

class KXImageHolder : public plat::View, public KXLoadResource, public KXTapImageViewDelegate {
    KX_DECLARE_CLASS(KXImageHolder)
public:
    KXImageHolder();
    explicit KXImageHolder(const plat::Rect& frame);
    ~KXImageHolder() override;

    const std::optional<std::string>& imageUrl() const { return loader_.url(); }
    void setImageUrl(const std::optional<std::string>& url);
    const std::optional<std::string>& noImageUrl() const { return loader_.noImageUrl(); }
    void setNoImageUrl(const std::optional<std::string>& url);
    const Ref<plat::Image>& image() const { return image_; }
    void setImage(const Ref<plat::Image>& image);
    Ref<plat::Image> getEmptyImage() const;

    const Ref<KXTapImageView>& imageView() const { return imageView_; }
    const Ref<KXImageSelect>& imageSelect() const { return imageSelect_; }
    const Ref<plat::ImageView>& noImageView() const { return noImageView_; }

    std::string format = "p[std]";
    const Ref<KXStyle>& style() const { return style_; }
    void setStyle(const Ref<KXStyle>& style);
    Ref<KXStyle> textBadgeStyle, viewBadgeStyle;
    bool displayNoImage = true, stretchNoImage = true, displayBorder = false, displaySelected = false;

    const std::optional<std::string>& textBadge() const { return textBadge_; }
    void setTextBadge(const std::optional<std::string>& text);
    const Ref<plat::Label>& textBadgeView() const { return textBadgeView_; }
    const Ref<plat::View>& viewBadge() const { return viewBadge_; }
    void setViewBadge(const Ref<plat::View>& badge);
    plat::Rect viewBadgeRect() const;
    bool pointIsInViewBadge(plat::Point point) const;
    plat::Point lastSelectPoint() const { return lastSelectPoint_; }
    plat::Rect imageWindowRect() const;

    // Not retained.
    void setDelegate(const std::shared_ptr<KXImageHolderDelegate>& delegate) { delegate_ = delegate; }
    // The pending load, when one runs.
    const Ref<Object>& request() const { return loader_.request(); }

    void layoutSubviews() override;
    void refreshDisplay();
    void refresh();

    void loadResourceFinished(const Value& data) override;
    void loadResourceFailedWithError(const Ref<Object>& request, const Ref<Error>& error) override;

    void didTapImageView(KXTapImageView&) override;
    bool takesAreaTaps() const override;
    void didTapImageViewInPathIndex(KXTapImageView&, long index) override;
    void didSingleTapImageViewAtPoint(KXTapImageView&, plat::Point point) override;
    void didDoubleTapImageViewAtPoint(KXTapImageView&, plat::Point point) override;
    void didTwoFingerTapImageViewAtPoint(KXTapImageView&, plat::Point point) override;

    void touchesBeganWithEvent(const plat::TouchSet& touches, plat::Event* event) override;
    void touchesMovedWithEvent(const plat::TouchSet& touches, plat::Event* event) override;
    void touchesEndedWithEvent(const plat::TouchSet& touches, plat::Event* event) override;
    void touchesCancelledWithEvent(const plat::TouchSet& touches, plat::Event* event) override;

    // The URL by key, for code that reaches the holder by name.
    Value imageUrlValue() const;
    void setImageUrlValue(Value url);

    // Error domain and code of data that is no image.
    static constexpr const char* kErrorDomain = "KXImageHolder";
    static constexpr int kNotAnImage = 1;
    static constexpr int kImageTooLarge = 2;  // its decoded bitmap would pass the bound

private:
    void ensureImageView();

    KXImageLoader loader_;
    Ref<KXTapImageView> imageView_;
    Ref<KXImageSelect> imageSelect_;
    Ref<plat::ImageView> noImageView_;
    Ref<plat::Image> image_;
    Ref<KXStyle> style_;
    std::optional<std::string> textBadge_;
    Ref<plat::Label> textBadgeView_;
    Ref<plat::View> viewBadge_;
    plat::Point lastSelectPoint_;
    std::weak_ptr<KXImageHolderDelegate> delegate_;
};

}  // namespace kx
