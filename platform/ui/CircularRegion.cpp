/*
 * Tests coordinates against a circle on the ground by distance in metres; a point exactly on the
 * rim counts.
 */
#include "platform/ui/CircularRegion.h"

namespace plat {

KX_CLASS_NAMED(CircularRegion, "CLCircularRegion", Region) {
    c.getter("radius", &CircularRegion::radius);
}

CircularRegion::~CircularRegion() = default;

bool CircularRegion::containsCoordinate(Coordinate2D c) const {
    return metresBetweenCoordinates(center_, c) <= radius_;
}

}  // namespace plat
