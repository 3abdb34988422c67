/*
 * Collects ring text as boundaries close and parses it only when a shape is requested, so each
 * request parses again and builds a new polygon.
 */
#include "engine/data/KMLPolygon.h"

#include "platform/ui/MapPolygon.h"
#include "platform/ui/PolygonRenderer.h"

namespace kx {

KX_CLASS(KMLPolygon, KMLGeometry) {}

KMLPolygon::~KMLPolygon() = default;

void KMLPolygon::endOuterBoundary() {
    poly_.inOuterBoundary = false;
    outerRing_ = takeString();
}

void KMLPolygon::endInnerBoundary() {
    poly_.inInnerBoundary = false;
    // Rings keep the order in which their boundaries closed, and an empty text still adds an
    // entry.
    innerRings_.push_back(takeString());
}

Ref<plat::MapShape> KMLPolygon::mapkitShape() const {
    std::vector<plat::Coordinate2D> outer = strToCoords(outerRing_);
    if (outer.empty()) return nullptr;
    std::vector<Ref<plat::MapPolygon>> holes;
    for (const std::string& ring : innerRings_) {
        holes.push_back(std::make_shared<plat::MapPolygon>(strToCoords(ring)));
    }
    return std::make_shared<plat::MapPolygon>(outer, std::move(holes));
}

Ref<plat::OverlayPathRenderer> KMLPolygon::createOverlayRenderer(const Ref<plat::MapShape>& shape) const {
    // The cast gives null for a null shape and for one of another kind, so both end without a
    // renderer.
    auto polygon = std::dynamic_pointer_cast<plat::MapPolygon>(shape);
    if (!polygon) return nullptr;
    return std::make_shared<plat::PolygonRenderer>(polygon);
}

}  // namespace kx
