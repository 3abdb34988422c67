#pragma once
// A view that shows one image (or its highlighted image while highlighted), placed in the
// bounds by the view's content mode. Takes no touches unless told to. Created by name as
// "UIImageView".
#include "platform/ui/View.h"

namespace plat {

class Image;

class ImageView : public View {
    KX_DECLARE_CLASS(ImageView)
public:
    ImageView();
    explicit ImageView(const Rect& frame);
    // initWithImage: framed at the origin with the image's size.
    explicit ImageView(kx::Ref<Image> image);
    ~ImageView() override;

    const kx::Ref<Image>& image() const { return image_; }
    void setImage(kx::Ref<Image> image);
    const kx::Ref<Image>& highlightedImage() const { return highlightedImage_; }
    void setHighlightedImage(kx::Ref<Image> image);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted);

    void drawRect(const Rect& rect) override;
    // The image's size; zero without an image.
    Size sizeThatFits(Size size) const override;

private:
    kx::Ref<Image> image_;
    kx::Ref<Image> highlightedImage_;
    bool highlighted_ = false;
};

}  // namespace plat
