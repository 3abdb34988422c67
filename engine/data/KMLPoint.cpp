/*
 * Turns the coordinate text gathered for the element into one optional position, and builds a new
 * annotation from it each time a shape is asked for.
 */
#include "engine/data/KMLPoint.h"

#include "platform/ui/PointAnnotation.h"

namespace kx {

KX_CLASS(KMLPoint, KMLGeometry) {}

KMLPoint::~KMLPoint() = default;

void KMLPoint::endCoordinates() {
    KMLGeometry::endCoordinates();
    std::vector<plat::Coordinate2D> coords = strToCoords(takeString());
    if (coords.size() == 1) point_ = coords[0];
}

Ref<plat::MapShape> KMLPoint::mapkitShape() const {
    if (!point_) return nullptr;
    return std::make_shared<plat::PointAnnotation>(*point_);
}

}  // namespace kx
