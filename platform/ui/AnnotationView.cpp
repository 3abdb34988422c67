#include "platform/ui/AnnotationView.h"

#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/Image.h"
#include "platform/ui/MapShape.h"

namespace plat {

KX_CLASS_NAMED(AnnotationView, "MKAnnotationView", View) {
    c.accessor("canShowCallout", &AnnotationView::canShowCallout, &AnnotationView::setCanShowCallout);
}

AnnotationView::AnnotationView() : AnnotationView(nullptr, "") {}

AnnotationView::AnnotationView(kx::Ref<MapShape> annotation, std::string reuseIdentifier)
    : View(Rect{}), annotation_(std::move(annotation)), reuseIdentifier_(std::move(reuseIdentifier)) {
    setOpaque(false);
    setBackgroundColor(Color::clearColor());
}

AnnotationView::~AnnotationView() = default;

void AnnotationView::setImage(kx::Ref<Image> image) {
    image_ = std::move(image);
    Point c = center();
    setBounds(Rect{Point{}, image_ ? image_->size() : Size{}});
    setCenter(c);
    setNeedsDisplay();
}

void AnnotationView::drawRect(const Rect&) {
    if (image_) image_->drawInRect(bounds());
}

}  // namespace plat
