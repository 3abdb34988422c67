#pragma once
// A KML point: one coordinate tuple, shown as a point annotation.
#include "engine/data/KMLGeometry.h"

namespace kx {

class KMLPoint : public KMLGeometry {
    KX_DECLARE_CLASS(KMLPoint)
public:
    using KMLGeometry::KMLGeometry;
    ~KMLPoint() override;

    // Exactly one tuple sets the point; any other count leaves it as it was.
    void endCoordinates() override;
    // A point annotation, or null while no coordinate was read (a point at 0,0 would be a
    // place the document never named).
    Ref<plat::MapShape> mapkitShape() const override;

    const std::optional<plat::Coordinate2D>& point() const { return point_; }

private:
    std::optional<plat::Coordinate2D> point_;
};

}  // namespace kx
