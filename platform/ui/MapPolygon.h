#pragma once
// A closed ring with holes (the interior polygons). Created by name as "MKPolygon".
#include <vector>

#include "platform/ui/MapMultiPoint.h"

namespace plat {

class MapPolygon : public MapMultiPoint {
    KX_DECLARE_CLASS(MapPolygon)
public:
    MapPolygon() = default;
    MapPolygon(const std::vector<Coordinate2D>& coordinates, std::vector<kx::Ref<MapPolygon>> interiorPolygons = {})
        : MapMultiPoint(coordinates), interiorPolygons_(std::move(interiorPolygons)) {}
    ~MapPolygon() override;

    const std::vector<kx::Ref<MapPolygon>>& interiorPolygons() const { return interiorPolygons_; }

private:
    std::vector<kx::Ref<MapPolygon>> interiorPolygons_;
};

}  // namespace plat
