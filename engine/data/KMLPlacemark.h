#pragma once
// A KML placemark: name, description, style (its own or the document style its styleUrl
// names) and geometries, and what the map shows for them: shapes, the point annotation,
// overlays with their renderers, and the annotation view of the point.
#include <optional>
#include <string>
#include <vector>

#include "engine/data/KMLElement.h"
#include "platform/graphics/Geometry.h"

namespace plat {
class AnnotationView;
class Image;
class MapShape;
class OverlayRenderer;
class PointAnnotation;
}  // namespace plat

namespace kx {

class KMLGeometry;
class KMLPolygon;
class KMLStyle;

class KMLPlacemark : public KMLElement {
    KX_DECLARE_CLASS(KMLPlacemark)
public:
    using KMLElement::KMLElement;
    ~KMLPlacemark() override;

    void beginName() { flags_.inName = true; }
    void endName();
    void beginDescription() { flags_.inDescription = true; }
    void endDescription();
    void beginStyleUrl() { flags_.inStyleUrl = true; }
    void endStyleUrl();
    // Replaces the placemark's style with a new one of that identifier.
    void beginStyleWithIdentifier(std::optional<std::string> identifier);
    void endStyle() { flags_.inStyle = false; }
    void beginMultiGeometry() { flags_.inMultiGeometry = true; }
    void endMultiGeometry() { flags_.inMultiGeometry = false; }
    // "Point", "Polygon" or "LineString" in any letter case; another name adds nothing.
    void beginGeometryOfType(std::string_view type, std::optional<std::string> identifier);
    void endGeometry() { flags_.inGeometry = false; }

    // The last geometry, and the same when it is a polygon.
    Ref<KMLGeometry> geometry() const;
    Ref<KMLPolygon> polygon() const;

    bool canAddString() const override { return flags_.inName || flags_.inStyleUrl || flags_.inDescription; }
    // Text goes to the open style, else the open geometry, else the placemark itself.
    void addString(std::string_view text) override;

    // Makes the shapes, the point and the overlay renderers, once. The parser calls it when the
    // document is read, so the map's thread only ever reads finished shapes.
    void buildShapes();

    std::vector<Ref<plat::MapShape>> overlays() const;
    Ref<plat::PointAnnotation> point() const;
    // The renderer made for that very overlay, or null.
    Ref<plat::OverlayRenderer> overlayRendererForOverlay(const Ref<plat::MapShape>& overlay) const;
    // A pin for the point, made on first use (main thread); null without a point.
    Ref<plat::AnnotationView> annotationView();
    // A nil image clears the view's image and offset; an image replaces a pin by a plain view
    // with that image (main thread).
    void setCustomImageWithCenterOffset(const Ref<plat::Image>& image, plat::Point offset);

    const Ref<KMLStyle>& style() const { return style_; }
    void setStyle(Ref<KMLStyle> style) { style_ = std::move(style); }
    const std::optional<std::string>& name() const { return name_; }
    const std::optional<std::string>& placemarkDescription() const { return description_; }
    const std::optional<std::string>& styleUrl() const { return styleUrl_; }
    const std::vector<Ref<KMLGeometry>>& geometries() const { return geometries_; }

private:
    Ref<KMLStyle> style_;
    std::optional<std::string> name_;
    std::optional<std::string> description_;
    std::optional<std::string> styleUrl_;
    std::vector<Ref<KMLGeometry>> geometries_;
    bool built_ = false;
    std::vector<Ref<plat::MapShape>> mkShapes_;
    Ref<plat::PointAnnotation> point_;
    std::vector<Ref<plat::MapShape>> mkOverlays_;
    std::vector<Ref<plat::OverlayRenderer>> overlayRenderers_;
    Ref<plat::AnnotationView> annotationView_;
    struct {
        bool inName = false, inDescription = false, inStyle = false, inGeometry = false, inMultiGeometry = false,
             inStyleUrl = false;
    } flags_;
};

}  // namespace kx
