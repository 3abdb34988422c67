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

#include "platform/foundation/MarkupAttributes.h"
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
    // What one layer may make, its placemarks, their geometries and its styles each counted as
    // one: a layer's bytes are bounded as any resource's (256 MiB), and a few megabytes of empty
    // placemarks made millions of them. A hundred thousand pins (a placemark and its point each)
    // are well past what a map shows.
    static constexpr std::size_t kMostPlacemarks = 250'000;
    // The coordinates one layer may make, counted as their text is read: four bytes of text make
    // one, kept in the line or the polygon and again in its shape. The borders of every country
    // drawn finely are some hundreds of thousands.
    static constexpr std::size_t kMostCoordinates = std::size_t{4} << 20;

    // initWithData:
    explicit KMLParser(Data data);
    ~KMLParser() override;

    // Reads the document to its end (or its first error), then gives each placemark without
    // its own style the document style its "#id" styleUrl names, and makes the shapes. A
    // document past a bound is refused whole: nothing is kept of it, and refusal() says why.
    void parseKML();
    // Why the document was refused ("it makes more than 250000 placemarks, geometries and
    // styles"), or empty.
    const std::string& refusal() const { return refusal_; }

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
    // An attribute the document's own declarations give `element`: its default is added to
    // every start tag of the element, so past the bound of attributes the document is refused.
    void didDeclareAttribute(std::string_view element);

private:
    // The open placemark's style when it has one, else the document style being read.
    Ref<KMLStyle> currentStyle() const;
    // Counts one more made thing; past the bound, refuses the document and stops the reader.
    bool make();
    // Counts the coordinates the text of a <coordinates> begins (a tuple runs to white space,
    // and may go on in the next piece of text); past their bound, refuses the document.
    bool countCoordinates(std::string_view text);
    void refuse(std::string why);

    void* reader_ = nullptr;  // the XML reader's context, while it reads
    std::size_t made_ = 0;
    bool inCoordinates_ = false;
    bool inTuple_ = false;
    std::size_t coordinates_ = 0;
    std::string refusal_;
    std::optional<std::string> rootElement_;  // the name of the document's first element
    plat::DeclaredAttributes declared_;

    Data data_;
    std::map<std::string, Ref<KMLStyle>> styles_;
    std::vector<Ref<KMLPlacemark>> placemarks_;
    Ref<KMLPlacemark> placemark_;
    Ref<KMLStyle> style_;
    bool parsed_ = false;
};

}  // namespace kx
