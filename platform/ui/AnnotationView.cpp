/*
 * Shows a map annotation as an image that sets the view's size, and turns a finished touch into a
 * selection on the map view that directly holds it.
 */
#include "platform/ui/AnnotationView.h"

#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/Image.h"
#include "platform/ui/MapShape.h"
#include "platform/ui/MapView.h"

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

// A null image shrinks the bounds to zero size. The centre is saved first and put back last, so
// the view resizes around the same point.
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

std::string AnnotationView::dumpText() const { return annotation_ ? annotation_->title() : std::string(); }

void AnnotationView::touchesEndedWithEvent(const TouchSet& touches, Event* event) {
    // Without a map as direct superview, or without an annotation, nothing is selected; the base
    // class still gets the touch.
    if (auto map = std::dynamic_pointer_cast<MapView>(superview()); map && annotation_) map->selectAnnotation(annotation_, true);
    View::touchesEndedWithEvent(touches, event);
}

}  // namespace plat
