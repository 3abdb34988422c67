/*
 * Holds a normal and a highlighted image and draws one of them, placed by the content mode. The
 * setters ignore an unchanged value, and those for highlighting ask for a redraw only when the
 * picture could change.
 */
#include "platform/ui/ImageView.h"

#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/Image.h"
#include "platform/ui/ControlSupport.h"

namespace plat {

KX_CLASS_NAMED(ImageView, "UIImageView", View) {
    c.accessor("image", &ImageView::image, &ImageView::setImage);
    c.accessor("highlightedImage", &ImageView::highlightedImage, &ImageView::setHighlightedImage);
    c.accessor("highlighted", &ImageView::isHighlighted, &ImageView::setHighlighted);
}

ImageView::ImageView() : ImageView(Rect{}) {}

ImageView::ImageView(const Rect& frame) : View(frame) {
    setUserInteractionEnabled(false);
    setOpaque(false);
}

ImageView::ImageView(kx::Ref<Image> image) : ImageView(Rect{}) {
    // The size has to be read before the move below empties the parameter.
    if (image) setFrame(Rect{Point{}, image->size()});
    image_ = std::move(image);
}

ImageView::~ImageView() = default;

void ImageView::setImage(kx::Ref<Image> image) {
    if (image == image_) return;
    image_ = std::move(image);
    setNeedsDisplay();
}

void ImageView::setHighlightedImage(kx::Ref<Image> image) {
    if (image == highlightedImage_) return;
    highlightedImage_ = std::move(image);
    if (highlighted_) setNeedsDisplay();
}

void ImageView::setHighlighted(bool highlighted) {
    if (highlighted == highlighted_) return;
    highlighted_ = highlighted;
    // Without a highlighted image both states draw the normal one, so there is nothing to redraw.
    if (highlightedImage_) setNeedsDisplay();
}

void ImageView::drawRect(const Rect&) {
    const Image* shown = highlighted_ && highlightedImage_ ? highlightedImage_.get() : image_.get();
    if (!shown) return;
    Size size = shown->size();
    // An image without area is turned away before a placement is computed from its size.
    if (size.width <= 0 || size.height <= 0) return;
    shown->drawInRect(controls::placeForContentMode(size, bounds(), static_cast<int>(contentMode())));
}

// The highlighted image is not counted, so highlighting leaves the fitting size alone.
Size ImageView::sizeThatFits(Size) const { return image_ ? image_->size() : Size{}; }

}  // namespace plat
