#pragma once
// Map geometry as the platform's map framework gives it: coordinates in degrees, spans and
// regions in degrees, and the flat projection of the map (spherical Mercator) in map points,
// the whole world being kMapSizeWorld points across. Plain value types and free functions.
#include <string>

namespace plat {

struct Coordinate2D {
    double latitude = 0;
    double longitude = 0;
    bool operator==(const Coordinate2D&) const = default;
};

// Latitude in -90..90 and longitude in -180..180, both finite.
bool coordinateIsValid(Coordinate2D c);

struct CoordinateSpan {
    double latitudeDelta = 0;
    double longitudeDelta = 0;
    bool operator==(const CoordinateSpan&) const = default;
};

struct CoordinateRegion {
    Coordinate2D center;
    CoordinateSpan span;
    bool operator==(const CoordinateRegion&) const = default;
};

struct MapPoint {
    double x = 0;
    double y = 0;
    bool operator==(const MapPoint&) const = default;
};

struct MapSize {
    double width = 0;
    double height = 0;
    bool operator==(const MapSize&) const = default;
};

struct MapRect {
    MapPoint origin;
    MapSize size;

    double minX() const { return origin.x; }
    double minY() const { return origin.y; }
    double maxX() const { return origin.x + size.width; }
    double maxY() const { return origin.y + size.height; }
    double midX() const { return origin.x + size.width / 2; }
    double midY() const { return origin.y + size.height / 2; }
    // The rectangle a union of nothing gives; unions ignore it.
    static MapRect null();
    bool isNull() const;
    bool contains(MapPoint p) const;
    bool intersects(const MapRect& other) const;
    MapRect unionWith(const MapRect& other) const;
    bool operator==(const MapRect&) const = default;
};

// Map points across the whole world (2^28).
inline constexpr double kMapSizeWorld = 268435456.0;
// The latitude at which the projection is cut.
inline constexpr double kMaxMercatorLatitude = 85.05112878;

MapPoint mapPointForCoordinate(Coordinate2D c);
Coordinate2D coordinateForMapPoint(MapPoint p);
MapRect mapRectForCoordinateRegion(const CoordinateRegion& region);
CoordinateRegion coordinateRegionForMapRect(const MapRect& rect);
// A region centred on the coordinate spanning the distances in metres.
CoordinateRegion coordinateRegionMakeWithDistance(Coordinate2D center, double latitudinalMetres,
                                                  double longitudinalMetres);
// Great-circle distance in metres.
double metresBetweenCoordinates(Coordinate2D a, Coordinate2D b);

std::string describeCoordinate(Coordinate2D c);

}  // namespace plat
