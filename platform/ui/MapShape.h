#pragma once
// What a map shows: a shape with a title and subtitle, at a coordinate (an annotation) or over
// an area (an overlay, drawn through a renderer). Point annotations, polylines and polygons
// derive from it. Created by name as "MKShape".
#include <string>

#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"
#include "platform/ui/MapGeometry.h"

namespace plat {

class MapShape : public kx::Object {
    KX_DECLARE_CLASS(MapShape)
public:
    MapShape() = default;
    ~MapShape() override;

    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }
    const std::string& subtitle() const { return subtitle_; }
    void setSubtitle(std::string subtitle) { subtitle_ = std::move(subtitle); }

    // Where the shape stands: a point annotation's coordinate, an overlay's centre.
    virtual Coordinate2D coordinate() const { return {}; }
    // An overlay covers an area and is drawn by a renderer; anything else is a pin.
    virtual bool isOverlay() const { return false; }
    virtual MapRect boundingMapRect() const { return MapRect::null(); }

private:
    std::string title_;
    std::string subtitle_;
};

}  // namespace plat
