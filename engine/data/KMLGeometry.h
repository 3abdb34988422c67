#pragma once
// A KML geometry: collects its coordinates text while inside <coordinates> and makes the map
// shape (and, for an area or a line, the renderer that draws it).
#include <string_view>
#include <vector>

#include "engine/data/KMLElement.h"
#include "platform/ui/MapGeometry.h"

namespace plat {
class MapShape;
class OverlayPathRenderer;
}  // namespace plat

namespace kx {

// strToCoords: the coordinate tuples of a KML coordinates text. Tuples are separated by
// white space; in each, two numbers separated by commas are the longitude and the latitude
// (an altitude after them is ignored). Tuples that do not read, or that are not valid
// coordinates, are skipped.
std::vector<plat::Coordinate2D> strToCoords(std::string_view text);

class KMLGeometry : public KMLElement {
    KX_DECLARE_CLASS(KMLGeometry)
public:
    using KMLElement::KMLElement;
    ~KMLGeometry() override;

    virtual void beginCoordinates() { inCoords_ = true; }
    virtual void endCoordinates() { inCoords_ = false; }
    bool canAddString() const override { return inCoords_; }

    // The shape of this geometry, or null when it has none (in the base, and when the
    // coordinates gave nothing to show).
    virtual Ref<plat::MapShape> mapkitShape() const { return nullptr; }
    // The renderer of an overlay shape made by mapkitShape; null in the base.
    virtual Ref<plat::OverlayPathRenderer> createOverlayRenderer(const Ref<plat::MapShape>&) const {
        return nullptr;
    }

protected:
    bool inCoords() const { return inCoords_; }
    using KMLElement::takeString;

private:
    bool inCoords_ = false;
};

}  // namespace kx
