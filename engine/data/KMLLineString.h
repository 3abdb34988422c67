#pragma once
// A KML line: its coordinate tuples, shown as a polyline.
#include "engine/data/KMLGeometry.h"

namespace kx {

class KMLLineString : public KMLGeometry {
    KX_DECLARE_CLASS(KMLLineString)
public:
    using KMLGeometry::KMLGeometry;
    ~KMLLineString() override;

    // Replaces any earlier coordinates.
    void endCoordinates() override;
    // A polyline, or null without coordinates.
    Ref<plat::MapShape> mapkitShape() const override;
    Ref<plat::OverlayPathRenderer> createOverlayRenderer(const Ref<plat::MapShape>& shape) const override;

    const std::vector<plat::Coordinate2D>& points() const { return points_; }
    std::size_t length() const { return points_.size(); }

private:
    std::vector<plat::Coordinate2D> points_;
};

}  // namespace kx
