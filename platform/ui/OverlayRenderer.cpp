/*
 * Draws a map overlay from a path. The base class draws nothing; the path class asks the virtual
 * makePath for an outline, then fills it and strokes over the fill, with both colours scaled by
 * the renderer's alpha.
 */
#include "platform/ui/OverlayRenderer.h"

#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/Path.h"
#include "platform/ui/MapShape.h"

namespace plat {

KX_CLASS_NAMED(OverlayRenderer, "MKOverlayRenderer", kx::Object) {}
KX_CLASS_NAMED(OverlayPathRenderer, "MKOverlayPathRenderer", OverlayRenderer) {
    c.accessor("lineWidth", &OverlayPathRenderer::lineWidth, &OverlayPathRenderer::setLineWidth);
}

OverlayRenderer::~OverlayRenderer() = default;
OverlayPathRenderer::~OverlayPathRenderer() = default;

void OverlayRenderer::draw(GraphicsContext&, const MapPointToView&) const {}

Path OverlayPathRenderer::makePath(const MapPointToView&) const { return {}; }

void OverlayPathRenderer::draw(GraphicsContext& context, const MapPointToView& toView) const {
    if (!fillColor_ && !(strokeColor_ && lineWidth_ > 0)) return;
    Path path = makePath(toView);
    if (path.isEmpty()) return;
    context.saveGState();
    if (fillColor_) {
        // A colour alpha of 0.5 under a renderer alpha of 0.5 paints at 0.25.
        context.setFillColor(fillColor_->withAlpha(fillColor_->alpha * alpha()));
        // Even-odd filling leaves a ring that lies inside another unpainted, so interior rings
        // show as holes.
        context.fillPath(path, FillRule::EvenOdd);
    }
    if (strokeColor_ && lineWidth_ > 0) {
        context.setStrokeColor(strokeColor_->withAlpha(strokeColor_->alpha * alpha()));
        context.setLineWidth(lineWidth_);
        context.strokePath(path);
    }
    context.restoreGState();
}

}  // namespace plat
