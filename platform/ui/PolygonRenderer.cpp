/*
 * Turns a map polygon into closed rings, the outer one first and then its holes, for the inherited
 * draw to fill and stroke.
 */
#include "platform/ui/PolygonRenderer.h"

#include "platform/graphics/Path.h"
#include "platform/ui/MapPolygon.h"

namespace plat {

KX_CLASS_NAMED(PolygonRenderer, "MKPolygonRenderer", OverlayPathRenderer) {}

PolygonRenderer::PolygonRenderer(kx::Ref<MapPolygon> polygon) : OverlayPathRenderer(std::move(polygon)) {}
PolygonRenderer::~PolygonRenderer() = default;

namespace {

void addRing(Path& path, const MapMultiPoint& ring, const MapPointToView& toView) {
    // Fewer than three points enclose no area, so the ring is skipped.
    if (ring.pointCount() < 3) return;
    bool first = true;
    for (MapPoint p : ring.points()) {
        if (first) path.moveTo(toView(p));
        else path.lineTo(toView(p));
        first = false;
    }
    path.close();
}

}  // namespace

Path PolygonRenderer::makePath(const MapPointToView& toView) const {
    Path path;
    auto polygon = std::dynamic_pointer_cast<MapPolygon>(overlay());
    // Null when the overlay is unset or of another kind; the empty path then makes draw stop
    // early.
    if (!polygon) return path;
    addRing(path, *polygon, toView);
    // Without an outer ring the holes would be filled as shapes of their own.
    if (path.isEmpty()) return path;
    for (const kx::Ref<MapPolygon>& hole : polygon->interiorPolygons()) {
        if (hole) addRing(path, *hole, toView);
    }
    return path;
}

}  // namespace plat
