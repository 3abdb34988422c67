#pragma once
// A run of map points, the base of polylines and polygons: both are overlays bounded by their
// points. Created by name as "MKMultiPoint".
#include <vector>

#include "platform/ui/MapShape.h"

namespace plat {

class MapMultiPoint : public MapShape {
    KX_DECLARE_CLASS(MapMultiPoint)
public:
    MapMultiPoint() = default;
    explicit MapMultiPoint(const std::vector<Coordinate2D>& coordinates);
    ~MapMultiPoint() override;

    const std::vector<MapPoint>& points() const { return points_; }
    std::size_t pointCount() const { return points_.size(); }
    std::vector<Coordinate2D> coordinates() const;

    Coordinate2D coordinate() const override;
    bool isOverlay() const override { return true; }
    MapRect boundingMapRect() const override;

private:
    std::vector<MapPoint> points_;
};

}  // namespace plat
