#pragma once
// A circle of a radius in metres around a coordinate. Created by name as "CLCircularRegion".
#include "platform/ui/MapGeometry.h"
#include "platform/ui/Region.h"

namespace plat {

class CircularRegion : public Region {
    KX_DECLARE_CLASS(CircularRegion)
public:
    CircularRegion() = default;
    CircularRegion(Coordinate2D center, double radius, std::string identifier)
        : Region(std::move(identifier)), center_(center), radius_(radius) {}
    ~CircularRegion() override;

    Coordinate2D center() const { return center_; }
    double radius() const { return radius_; }
    bool containsCoordinate(Coordinate2D c) const;

private:
    Coordinate2D center_;
    double radius_ = 0;
};

}  // namespace plat
