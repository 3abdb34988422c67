/*
 * Builds one open path in view coordinates from the points of a map polyline, in their stored
 * order.
 */
#include "platform/ui/PolylineRenderer.h"

#include "platform/graphics/Path.h"
#include "platform/ui/MapPolyline.h"

namespace plat {

KX_CLASS_NAMED(PolylineRenderer, "MKPolylineRenderer", OverlayPathRenderer) {}

PolylineRenderer::PolylineRenderer(kx::Ref<MapPolyline> polyline) : OverlayPathRenderer(std::move(polyline)) {}
PolylineRenderer::~PolylineRenderer() = default;

Path PolylineRenderer::makePath(const MapPointToView& toView) const {
    Path path;
    auto line = std::dynamic_pointer_cast<MapMultiPoint>(overlay());
    // A missing overlay, one of another type, or fewer than two points gives an empty path.
    if (!line || line->pointCount() < 2) return path;
    bool first = true;
    for (MapPoint p : line->points()) {
        if (first) path.moveTo(toView(p));
        else path.lineTo(toView(p));
        first = false;
    }
    return path;
}

}  // namespace plat
