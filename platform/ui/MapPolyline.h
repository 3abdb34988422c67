#pragma once
// An open line through its points. Created by name as "MKPolyline".
#include "platform/ui/MapMultiPoint.h"

namespace plat {

class MapPolyline : public MapMultiPoint {
    KX_DECLARE_CLASS(MapPolyline)
public:
    MapPolyline() = default;
    explicit MapPolyline(const std::vector<Coordinate2D>& coordinates) : MapMultiPoint(coordinates) {}
    ~MapPolyline() override;
};

}  // namespace plat
