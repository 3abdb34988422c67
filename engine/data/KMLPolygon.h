#pragma once
// A KML polygon: the coordinates text of its outer boundary and of each inner boundary, kept
// as text until the shape is made.
#include <string>
#include <vector>

#include "engine/data/KMLGeometry.h"

namespace kx {

class KMLPolygon : public KMLGeometry {
    KX_DECLARE_CLASS(KMLPolygon)
public:
    using KMLGeometry::KMLGeometry;
    ~KMLPolygon() override;

    void beginOuterBoundary() { poly_.inOuterBoundary = true; }
    void endOuterBoundary();
    void beginInnerBoundary() { poly_.inInnerBoundary = true; }
    void endInnerBoundary();
    void beginLinearRing() { poly_.inLinearRing = true; }
    void endLinearRing() { poly_.inLinearRing = false; }

    bool canAddString() const override { return poly_.inLinearRing && inCoords(); }

    // A polygon with the inner rings as interior polygons; null when the outer ring gives no
    // coordinates.
    Ref<plat::MapShape> mapkitShape() const override;
    Ref<plat::OverlayPathRenderer> createOverlayRenderer(const Ref<plat::MapShape>& shape) const override;

    const std::string& outerRing() const { return outerRing_; }
    const std::vector<std::string>& innerRings() const { return innerRings_; }

private:
    std::string outerRing_;
    std::vector<std::string> innerRings_;
    struct {
        bool inOuterBoundary = false, inInnerBoundary = false, inLinearRing = false;
    } poly_;
};

}  // namespace kx
