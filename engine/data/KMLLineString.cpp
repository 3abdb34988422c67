/*
 * Keeps the coordinate tuples read for a line and gives the map a polyline of them, with a
 * renderer made for that same polyline.
 */
#include "engine/data/KMLLineString.h"

#include "platform/ui/MapPolyline.h"
#include "platform/ui/PolylineRenderer.h"

namespace kx {

KX_CLASS(KMLLineString, KMLGeometry) {}

KMLLineString::~KMLLineString() = default;

void KMLLineString::endCoordinates() {
    KMLGeometry::endCoordinates();
    points_ = strToCoords(takeString());
}

Ref<plat::MapShape> KMLLineString::mapkitShape() const {
    if (points_.empty()) return nullptr;
    return std::make_shared<plat::MapPolyline>(points_);
}

Ref<plat::OverlayPathRenderer> KMLLineString::createOverlayRenderer(const Ref<plat::MapShape>& shape) const {
    auto line = std::dynamic_pointer_cast<plat::MapPolyline>(shape);
    // A null shape or one of another class fails the cast and gets no renderer.
    if (!line) return nullptr;
    return std::make_shared<plat::PolylineRenderer>(line);
}

}  // namespace kx
