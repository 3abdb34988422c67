#pragma once
// Reads a KML document into placemarks (names, descriptions, styles, points, lines and
// polygons) and gives a map what it shows for them: overlays with their renderers, point
// annotations and their views. Element names match in any letter case; malformed XML ends the
// reading and keeps what was read before it. One parser is used by one thread at a time; once
// parseKML returned, the results are finished and the map's thread only reads them.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/graphics/Geometry.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

namespace plat {
class AnnotationView;
class Image;
class MapShape;
class OverlayRenderer;
class PointAnnotation;
}  // namespace plat

namespace kx {

class KMLPlacemark;
class KMLStyle;

class KMLParser : public Object {
    KX_DECLARE_CLASS(KMLParser)
public:
    // initWithData:
    explicit KMLParser(Data data);
    // initWithURL: the contents of a file URL or path (empty when it cannot be read).
    static Ref<KMLParser> parserWithURL(const std::string& url);
    ~KMLParser() override;

    // Reads the document to its end (or its first error), then gives each placemark without
    // its own style the document style its "#id" styleUrl names, and makes the shapes.
    void parseKML();

    std::vector<Ref<plat::MapShape>> overlays() const;
    std::vector<Ref<plat::PointAnnotation>> points() const;
    // The view of the placemark whose point is that very annotation, or null (main thread).
    Ref<plat::AnnotationView> viewForAnnotation(const Ref<plat::MapShape>& annotation) const;
    Ref<plat::OverlayRenderer> rendererForOverlay(const Ref<plat::MapShape>& overlay) const;
    void setCustomImageForAnnotationWithCenterOffset(const Ref<plat::Image>& image,
                                                     const Ref<plat::MapShape>& annotation, plat::Point offset);

    const std::vector<Ref<KMLPlacemark>>& placemarks() const { return placemarks_; }
    Ref<KMLStyle> styleWithIdentifier(const std::string& identifier) const;

    // The XML reader's events.
    void didStartElement(std::string_view name, std::optional<std::string> identifier);
    void didEndElement(std::string_view name);
    void foundCharacters(std::string_view text);

private:
    // The open placemark's style when it has one, else the document style being read.
    Ref<KMLStyle> currentStyle() const;

    Data data_;
    std::map<std::string, Ref<KMLStyle>> styles_;
    std::vector<Ref<KMLPlacemark>> placemarks_;
    Ref<KMLPlacemark> placemark_;
    Ref<KMLStyle> style_;
    bool parsed_ = false;
};

}  // namespace kx
