/*
 * Gathers what is read for one placemark and turns it into what the map shows. Begin and end calls
 * set flags that steer text to the open style, the open geometry or the placemark itself, whose
 * end calls move the collected text into the matching field. buildShapes then makes the shapes and
 * renderers once, so the style has to be set before it runs. The annotation view is made later,
 * when first asked for or when a custom image is set.
 */
#include "engine/data/KMLPlacemark.h"

#include "engine/data/KMLGeometry.h"
#include "engine/data/KMLLineString.h"
#include "engine/data/KMLPoint.h"
#include "engine/data/KMLPolygon.h"
#include "engine/data/KMLStyle.h"
#include "platform/foundation/Text.h"
#include "platform/ui/AnnotationView.h"
#include "platform/ui/OverlayRenderer.h"
#include "platform/ui/PolylineRenderer.h"
#include "platform/ui/PinAnnotationView.h"
#include "platform/ui/PointAnnotation.h"

namespace kx {

namespace {
// The width, in points, of a line drawn without a line style of its own.
constexpr double kDefaultLineWidth = 3;
}  // namespace

KX_CLASS(KMLPlacemark, KMLElement) {}

KMLPlacemark::~KMLPlacemark() = default;

void KMLPlacemark::endName() {
    flags_.inName = false;
    name_ = takeString();
}

void KMLPlacemark::endDescription() {
    flags_.inDescription = false;
    description_ = takeString();
}

void KMLPlacemark::endStyleUrl() {
    flags_.inStyleUrl = false;
    styleUrl_ = takeString();
}

void KMLPlacemark::beginStyleWithIdentifier(std::optional<std::string> identifier) {
    flags_.inStyle = true;
    style_ = std::make_shared<KMLStyle>(std::move(identifier));
}

void KMLPlacemark::beginGeometryOfType(std::string_view type, std::optional<std::string> identifier) {
    flags_.inGeometry = true;
    Ref<KMLGeometry> geometry;
    if (plat::equalsIgnoringASCIICase(type, "Point")) {
        geometry = std::make_shared<KMLPoint>(std::move(identifier));
    } else if (plat::equalsIgnoringASCIICase(type, "Polygon")) {
        geometry = std::make_shared<KMLPolygon>(std::move(identifier));
    } else if (plat::equalsIgnoringASCIICase(type, "LineString")) {
        geometry = std::make_shared<KMLLineString>(std::move(identifier));
    }
    // The new geometry becomes the one that geometry() and polygon() return, so the coordinates
    // and boundaries that follow go to it; earlier ones stay in the list and get shapes too.
    if (geometry) geometries_.push_back(std::move(geometry));
}

Ref<KMLGeometry> KMLPlacemark::geometry() const { return geometries_.empty() ? nullptr : geometries_.back(); }

Ref<KMLPolygon> KMLPlacemark::polygon() const { return std::dynamic_pointer_cast<KMLPolygon>(geometry()); }

void KMLPlacemark::addString(std::string_view text) {
    if (flags_.inStyle) {
        if (style_) style_->addString(text);
    } else if (flags_.inGeometry) {
        if (Ref<KMLGeometry> g = geometry()) g->addString(text);
    } else {
        KMLElement::addString(text);
    }
}

void KMLPlacemark::buildShapes() {
    if (built_) return;
    built_ = true;
    for (const Ref<KMLGeometry>& geometry : geometries_) {
        Ref<plat::MapShape> shape = geometry->mapkitShape();
        if (!shape) continue;
        shape->setTitle(name_.value_or(""));
        mkShapes_.push_back(shape);
        // With several points in one placemark the last one wins: it alone is given out by point()
        // and gets the view.
        if (auto annotation = std::dynamic_pointer_cast<plat::PointAnnotation>(shape)) point_ = annotation;
        if (shape->isOverlay()) {
            Ref<plat::OverlayPathRenderer> renderer = geometry->createOverlayRenderer(shape);
            // Leaves before either list grows: an overlay and its renderer are pushed together, so
            // that one index finds both.
            if (!renderer) continue;
            mkOverlays_.push_back(shape);
            if (style_) style_->applyToOverlayPathRenderer(*renderer);
            // A line without a stroke of its own (no style, or a style without a line style) is
            // drawn in the default line rather than not at all.
            if (dynamic_cast<plat::PolylineRenderer*>(renderer.get()) &&
                (!renderer->strokeColor() || renderer->lineWidth() <= 0)) {
                // The style was applied first, and each default fills only what is still lacking:
                // a red stroke of width 0 stays red and becomes 3 points wide.
                if (!renderer->strokeColor()) renderer->setStrokeColor(plat::Color::blueColor());
                if (renderer->lineWidth() <= 0) renderer->setLineWidth(kDefaultLineWidth);
            }
            overlayRenderers_.push_back(renderer);
        }
    }
}

std::vector<Ref<plat::MapShape>> KMLPlacemark::overlays() const { return mkOverlays_; }

Ref<plat::PointAnnotation> KMLPlacemark::point() const { return point_; }

Ref<plat::OverlayRenderer> KMLPlacemark::overlayRendererForOverlay(const Ref<plat::MapShape>& overlay) const {
    for (std::size_t i = 0; i < mkOverlays_.size() && i < overlayRenderers_.size(); ++i) {
        // Matches the very object made by buildShapes, so an equal shape made elsewhere finds no
        // renderer.
        if (mkOverlays_[i] == overlay) return overlayRenderers_[i];
    }
    return nullptr;
}

Ref<plat::AnnotationView> KMLPlacemark::annotationView() {
    // The view is kept and given out again. One already made for a custom image is returned as it
    // is, with no pin in its place.
    if (!annotationView_ && point_) {
        auto pin = std::make_shared<plat::PinAnnotationView>(point_, "");
        pin->setCanShowCallout(true);
        pin->setAnimatesDrop(true);
        annotationView_ = pin;
    }
    return annotationView_;
}

void KMLPlacemark::setCustomImageWithCenterOffset(const Ref<plat::Image>& image, plat::Point offset) {
    if (annotationView_ && !image) {
        annotationView_->setImage(nullptr);
        annotationView_->setCenterOffset(plat::Point{});
    }
    // A pin is dropped here so that the next step builds a plain view in its place.
    if (annotationView_ && std::dynamic_pointer_cast<plat::PinAnnotationView>(annotationView_)) {
        annotationView_ = nullptr;
    }
    // Also runs when no view has been made yet, so a later annotationView() returns this one
    // instead of making a pin. Without a point nothing is made.
    if (!annotationView_ && point_) {
        auto view = std::make_shared<plat::AnnotationView>(point_, "");
        view->setImage(image);
        view->setCenterOffset(offset);
        view->setCanShowCallout(true);
        annotationView_ = view;
    }
}

}  // namespace kx
