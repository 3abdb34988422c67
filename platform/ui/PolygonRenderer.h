#pragma once
// Fills and strokes a polygon, its interior polygons cut out. Created by name as
// "MKPolygonRenderer".
#include "platform/ui/OverlayRenderer.h"

namespace plat {

class MapPolygon;

class PolygonRenderer : public OverlayPathRenderer {
    KX_DECLARE_CLASS(PolygonRenderer)
public:
    PolygonRenderer() = default;
    explicit PolygonRenderer(kx::Ref<MapPolygon> polygon);
    ~PolygonRenderer() override;

protected:
    Path makePath(const MapPointToView& toView) const override;
};

}  // namespace plat
