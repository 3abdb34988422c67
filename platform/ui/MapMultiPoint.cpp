/*
 * Projects coordinates to map points once, on construction, and answers everything else from those
 * points. The bounding box is computed afresh on each call, and the centre is taken from it.
 */
#include "platform/ui/MapMultiPoint.h"

#include <algorithm>

namespace plat {

KX_CLASS_NAMED(MapMultiPoint, "MKMultiPoint", MapShape) {}

MapMultiPoint::MapMultiPoint(const std::vector<Coordinate2D>& coordinates) {
    points_.reserve(coordinates.size());
    for (Coordinate2D c : coordinates) points_.push_back(mapPointForCoordinate(c));
}

MapMultiPoint::~MapMultiPoint() = default;

std::vector<Coordinate2D> MapMultiPoint::coordinates() const {
    std::vector<Coordinate2D> out;
    out.reserve(points_.size());
    // Latitudes beyond the Mercator limit were cut when projected, so they come back as the limit.
    for (MapPoint p : points_) out.push_back(coordinateForMapPoint(p));
    return out;
}

MapRect MapMultiPoint::boundingMapRect() const {
    if (points_.empty()) return MapRect::null();
    double x0 = points_[0].x, x1 = x0, y0 = points_[0].y, y1 = y0;
    for (MapPoint p : points_) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    return MapRect{{x0, y0}, {x1 - x0, y1 - y0}};
}

Coordinate2D MapMultiPoint::coordinate() const {
    MapRect r = boundingMapRect();
    // With no points there is no box, and the shape reports 0,0. Otherwise the middle of the box
    // is used, which need not lie on the line.
    if (r.isNull()) return {};
    return coordinateForMapPoint({r.midX(), r.midY()});
}

}  // namespace plat
