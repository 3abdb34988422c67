#pragma once
// Draws one overlay of a map. The path renderer strokes and fills the overlay's path with its
// colours and line width; without colours it draws nothing, as the platform's does. Polyline
// and polygon renderers build the path. Created by name as "MKOverlayRenderer" and
// "MKOverlayPathRenderer".
#include <functional>
#include <optional>

#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"
#include "platform/ui/MapGeometry.h"

namespace plat {

class GraphicsContext;
class MapShape;
class Path;

// Where a map point lands in the view being drawn.
using MapPointToView = std::function<Point(MapPoint)>;

class OverlayRenderer : public kx::Object {
    KX_DECLARE_CLASS(OverlayRenderer)
public:
    OverlayRenderer() = default;
    explicit OverlayRenderer(kx::Ref<MapShape> overlay) : overlay_(std::move(overlay)) {}
    ~OverlayRenderer() override;

    const kx::Ref<MapShape>& overlay() const { return overlay_; }
    double alpha() const { return alpha_; }
    void setAlpha(double a) { alpha_ = a; }

    virtual void draw(GraphicsContext& context, const MapPointToView& toView) const;

private:
    kx::Ref<MapShape> overlay_;
    double alpha_ = 1;
};

class OverlayPathRenderer : public OverlayRenderer {
    KX_DECLARE_CLASS(OverlayPathRenderer)
public:
    using OverlayRenderer::OverlayRenderer;
    ~OverlayPathRenderer() override;

    const std::optional<Color>& strokeColor() const { return strokeColor_; }
    void setStrokeColor(std::optional<Color> c) { strokeColor_ = c; }
    const std::optional<Color>& fillColor() const { return fillColor_; }
    void setFillColor(std::optional<Color> c) { fillColor_ = c; }
    double lineWidth() const { return lineWidth_; }
    void setLineWidth(double w) { lineWidth_ = w; }

    void draw(GraphicsContext& context, const MapPointToView& toView) const override;

protected:
    // The overlay's outline in view coordinates; empty when there is nothing to draw.
    virtual Path makePath(const MapPointToView& toView) const;

private:
    std::optional<Color> strokeColor_;
    std::optional<Color> fillColor_;
    double lineWidth_ = 0;
};

}  // namespace plat
