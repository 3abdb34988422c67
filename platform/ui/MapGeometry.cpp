/*
 * Converts between degrees and the flat map's points, and does the rectangle arithmetic built on
 * them. Coordinates are projected and unprojected by a pair of inverse functions, and regions
 * become rectangles, and rectangles regions, by passing their corners through that pair. Map y
 * grows southwards, so a rectangle's origin is its north-west corner. Nothing here keeps state.
 */
#include "platform/ui/MapGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <cstdio>

namespace plat {

namespace {

constexpr double kEarthRadius = 6378137.0;
constexpr double kMetresPerDegree = kEarthRadius * std::numbers::pi / 180.0;

double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }
double degrees(double radians) { return radians * 180.0 / std::numbers::pi; }

}  // namespace

bool coordinateIsValid(Coordinate2D c) {
    return std::isfinite(c.latitude) && std::isfinite(c.longitude) && c.latitude >= -90 && c.latitude <= 90 &&
           c.longitude >= -180 && c.longitude <= 180;
}

MapRect MapRect::null() {
    // An infinite origin marks the null rectangle, and isNull tests only that. Its edges must stay
    // out of arithmetic, which is why the other methods test for null first.
    double inf = std::numeric_limits<double>::infinity();
    return MapRect{{inf, inf}, {0, 0}};
}

bool MapRect::isNull() const { return std::isinf(origin.x) || std::isinf(origin.y); }

bool MapRect::contains(MapPoint p) const {
    // The right and bottom edges are left out, so a point on the border of two adjoining
    // rectangles belongs to just one of them.
    return !isNull() && p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
}

bool MapRect::intersects(const MapRect& o) const {
    if (isNull() || o.isNull()) return false;
    // Edges count here, unlike in contains, so a rectangle with no width or height, such as the
    // bounds of a straight north-south line, can still intersect.
    return minX() <= o.maxX() && o.minX() <= maxX() && minY() <= o.maxY() && o.minY() <= maxY();
}

MapRect MapRect::unionWith(const MapRect& o) const {
    if (isNull()) return o;
    if (o.isNull()) return *this;
    double x0 = std::min(minX(), o.minX());
    double y0 = std::min(minY(), o.minY());
    double x1 = std::max(maxX(), o.maxX());
    double y1 = std::max(maxY(), o.maxY());
    return MapRect{{x0, y0}, {x1 - x0, y1 - y0}};
}

MapPoint mapPointForCoordinate(Coordinate2D c) {
    // At a pole the sine is 1 or -1 and the logarithm below would be infinite, so latitude is cut
    // first. Longitude is not cut: 190 gives an x beyond the world's width.
    double lat = std::clamp(c.latitude, -kMaxMercatorLatitude, kMaxMercatorLatitude);
    double x = (c.longitude + 180.0) / 360.0 * kMapSizeWorld;
    double s = std::sin(radians(lat));
    double y = (0.5 - std::log((1 + s) / (1 - s)) / (4 * std::numbers::pi)) * kMapSizeWorld;
    return {x, y};
}

Coordinate2D coordinateForMapPoint(MapPoint p) {
    double lon = p.x / kMapSizeWorld * 360.0 - 180.0;
    // n runs from pi at the top (y = 0) through 0 at the equator to -pi at the bottom, which
    // atan(sinh(n)) turns back into latitude.
    double n = std::numbers::pi - 2.0 * std::numbers::pi * p.y / kMapSizeWorld;
    double lat = degrees(std::atan(std::sinh(n)));
    return {lat, lon};
}

MapRect mapRectForCoordinateRegion(const CoordinateRegion& r) {
    MapPoint a = mapPointForCoordinate(
        {r.center.latitude + r.span.latitudeDelta / 2, r.center.longitude - r.span.longitudeDelta / 2});
    MapPoint b = mapPointForCoordinate(
        {r.center.latitude - r.span.latitudeDelta / 2, r.center.longitude + r.span.longitudeDelta / 2});
    return MapRect{{std::min(a.x, b.x), std::min(a.y, b.y)}, {std::fabs(b.x - a.x), std::fabs(b.y - a.y)}};
}

CoordinateRegion coordinateRegionForMapRect(const MapRect& rect) {
    Coordinate2D nw = coordinateForMapPoint(rect.origin);
    Coordinate2D se = coordinateForMapPoint({rect.maxX(), rect.maxY()});
    // The centre is the middle in map points. Mercator stretches towards the poles, so its
    // latitude is generally not the mean of the two edge latitudes.
    Coordinate2D centre = coordinateForMapPoint({rect.midX(), rect.midY()});
    return {centre, {nw.latitude - se.latitude, se.longitude - nw.longitude}};
}

CoordinateRegion coordinateRegionMakeWithDistance(Coordinate2D center, double latitudinalMetres,
                                                  double longitudinalMetres) {
    double latDelta = latitudinalMetres / kMetresPerDegree;
    double cosLat = std::cos(radians(center.latitude));
    // A degree of longitude shrinks with the cosine of latitude: at 60 degrees it covers half the
    // metres, so the same distance needs twice the delta. Near a pole the divisor vanishes and the
    // whole circle is taken.
    double lonDelta = cosLat > 1e-9 ? longitudinalMetres / (kMetresPerDegree * cosLat) : 360.0;
    return {center, {latDelta, std::min(lonDelta, 360.0)}};
}

double metresBetweenCoordinates(Coordinate2D a, Coordinate2D b) {
    double dLat = radians(b.latitude - a.latitude);
    double dLon = radians(b.longitude - a.longitude);
    double h = std::sin(dLat / 2) * std::sin(dLat / 2) +
               std::cos(radians(a.latitude)) * std::cos(radians(b.latitude)) * std::sin(dLon / 2) * std::sin(dLon / 2);
    // Rounding can lift the root just over 1 for opposite points, and asin would then give NaN.
    return 2 * kEarthRadius * std::asin(std::min(1.0, std::sqrt(h)));
}

std::string describeCoordinate(Coordinate2D c) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%f,%f", c.latitude, c.longitude);
    return buf;
}

}  // namespace plat
