#pragma once
// Strokes a polyline. Created by name as "MKPolylineRenderer".
#include "platform/ui/OverlayRenderer.h"

namespace plat {

class MapPolyline;

class PolylineRenderer : public OverlayPathRenderer {
    KX_DECLARE_CLASS(PolylineRenderer)
public:
    PolylineRenderer() = default;
    explicit PolylineRenderer(kx::Ref<MapPolyline> polyline);
    ~PolylineRenderer() override;

protected:
    Path makePath(const MapPointToView& toView) const override;
};

}  // namespace plat
