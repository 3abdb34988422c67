#pragma once
// A titled point on the map. Created by name as "MKPointAnnotation".
#include "platform/ui/MapShape.h"

namespace plat {

class PointAnnotation : public MapShape {
    KX_DECLARE_CLASS(PointAnnotation)
public:
    PointAnnotation() = default;
    explicit PointAnnotation(Coordinate2D c) : coordinate_(c) {}
    ~PointAnnotation() override;

    Coordinate2D coordinate() const override { return coordinate_; }
    void setCoordinate(Coordinate2D c) { coordinate_ = c; }

private:
    Coordinate2D coordinate_;
};

}  // namespace plat
