/*
 * Drives libxml2's push parser over the document and turns its SAX events into placemarks and
 * document styles. parseKML does its work once: it screens the bytes for elements with too many
 * attributes, feeds the reader, then either drops the results on a refusal or resolves style links
 * and builds the shapes. While the reader runs, start, end and text events go to the open
 * placemark or, outside one, to the open document style. The bounds share one refusal string,
 * which also stops further counting. The map's queries search the finished placemarks in document
 * order.
 */
#include "engine/data/KMLParser.h"

#include <libxml/parser.h>

#include <climits>
#include <cstring>
#include <mutex>

#include "engine/data/KMLGeometry.h"
#include "engine/data/KMLPlacemark.h"
#include "engine/data/KMLPolygon.h"
#include "engine/data/KMLStyle.h"
#include "engine/foundation/KXLog.h"
#include "platform/foundation/MarkupAttributes.h"
#include "platform/foundation/Text.h"
#include "platform/ui/AnnotationView.h"
#include "platform/ui/MapShape.h"
#include "platform/ui/OverlayRenderer.h"
#include "platform/ui/PointAnnotation.h"

namespace kx {

KX_CLASS(KMLParser, kx::Object) {}

namespace {

const char* chars(const xmlChar* s) { return reinterpret_cast<const char*>(s); }

// Takes the reader's error reports so that nothing is printed; parseKML notices a failure by the
// return code and the wellFormed flag instead.
void ignoreStructuredError(void*, xmlErrorPtr) {}

void startElement(void* ctx, const xmlChar* localname, const xmlChar*, const xmlChar*, int, const xmlChar**,
                  int nbAttributes, int, const xmlChar** attributes) {
    std::optional<std::string> identifier;
    // Five entries per attribute: local name, prefix, URI, value start, value end.
    for (int i = 0; i < nbAttributes; ++i) {
        const xmlChar** a = attributes + 5 * i;
        // Only the local name is compared, in exact case and whatever the prefix, so with several
        // matches the last one wins. The value is not null-terminated: its length is the distance
        // between its two pointers, 2 for id="a1".
        if (a[0] && std::strcmp(chars(a[0]), "id") == 0 && a[3] && a[4]) {
            identifier = std::string(chars(a[3]), static_cast<std::size_t>(a[4] - a[3]));
        }
    }
    static_cast<KMLParser*>(ctx)->didStartElement(chars(localname), std::move(identifier));
}

void endElement(void* ctx, const xmlChar* localname, const xmlChar*, const xmlChar*) {
    static_cast<KMLParser*>(ctx)->didEndElement(chars(localname));
}

void characters(void* ctx, const xmlChar* text, int length) {
    // The text is not null-terminated, and one run of text may arrive in several calls, so whoever
    // receives it has to append rather than replace.
    if (length > 0) static_cast<KMLParser*>(ctx)->foundCharacters({chars(text), static_cast<std::size_t>(length)});
}

// Documents come from configurations and the network: no entity of the document is expanded
// and nothing outside it is loaded, so only the predefined entities and character references
// read as text.
xmlEntityPtr noEntity(void*, const xmlChar*) { return nullptr; }

void attributeDeclared(void* ctx, const xmlChar* element, const xmlChar*, int, int, const xmlChar*,
                       xmlEnumerationPtr tree) {
    // The reader hands the value list of an enumerated attribute over to this handler, which has
    // to free it or it leaks.
    if (tree) xmlFreeEnumeration(tree);
    static_cast<KMLParser*>(ctx)->didDeclareAttribute(element ? chars(element) : "");
}

}  // namespace

KMLParser::KMLParser(Data data) : data_(std::move(data)) {}

KMLParser::~KMLParser() = default;

void KMLParser::parseKML() {
    if (parsed_) return;
    // Set before the work, so a second call does nothing, even after a refusal.
    parsed_ = true;
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });

    // The reader checks each attribute of an element against every other: one element of many
    // thousands holds the thread for minutes.
    if (plat::hasElementWithMoreAttributesThan(data_.view(), plat::kMostAttributesPerElement, plat::Markup::XML)) {
        // No reader exists yet, so refuse only records the reason, and no placemark or style has
        // been read that would need clearing.
        refuse("an element has more than " + std::to_string(plat::kMostAttributesPerElement) + " attributes");
        return;
    }
    xmlSAXHandler sax;
    // Zeroing leaves the events not named below without a handler, so they build no document tree.
    // The magic number is what makes the reader call the namespace-aware start and end handlers.
    std::memset(&sax, 0, sizeof sax);
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = startElement;
    sax.endElementNs = endElement;
    sax.characters = characters;
    // CDATA sections have the same signature as plain text and are read as such, so a description
    // wrapped in one is kept.
    sax.cdataBlock = characters;
    sax.getEntity = noEntity;
    sax.attributeDecl = attributeDeclared;
    sax.serror = ignoreStructuredError;

    xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&sax, this, nullptr, 0, nullptr);
    if (ctxt) {
        reader_ = ctxt;
        xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOWARNING | XML_PARSE_NOERROR);
        const char* bytes = reinterpret_cast<const char*>(data_.bytes());
        std::size_t left = data_.size();
        // Fed in pieces: the reader takes an int length.
        constexpr std::size_t kPiece = 1 << 20;
        bool failed = false;
        while (left > 0 && !failed) {
            // At most 1 MiB goes in at a time: a document of 2.5 MiB takes three calls, of 1, 1
            // and 0.5 MiB. The first piece that reports an error ends the loop.
            std::size_t n = std::min(left, kPiece);
            failed = xmlParseChunk(ctxt, bytes, static_cast<int>(n), 0) != 0 || !ctxt->wellFormed;
            bytes += n;
            left -= n;
        }
        // An empty last call with the terminate flag tells the reader that the input has ended. It
        // is left out after a failure, when there is nothing more to finish.
        if (!failed) xmlParseChunk(ctxt, nullptr, 0, 1);
        // Freeing the context does not free a document it holds, so that goes first.
        if (ctxt->myDoc) xmlFreeDoc(ctxt->myDoc);
        // Cleared so that a later refuse cannot try to stop a context that has been freed.
        reader_ = nullptr;
        xmlFreeParserCtxt(ctxt);
    }
    // An error may end the reading inside an open element. A placemark or style joins the results
    // at its end tag, so a half-read one is dropped here.
    placemark_ = nullptr;
    style_ = nullptr;
    // Another document where a layer was meant (a feed, a page, an error reply) has no shapes:
    // said, rather than a map without its layer and no word.
    if (refusal_.empty() && !rootElement_) refusal_ = "it is not an XML document";
    // The reader passes local names, so a prefixed root such as <k:kml> matches too. Both root
    // checks keep an earlier refusal, so the first reason is the one reported.
    if (refusal_.empty() && !plat::equalsIgnoringASCIICase(*rootElement_, "kml")) {
        refusal_ = "it is not KML: its root element is <" + *rootElement_ + ">, not <kml>";
    }
    if (!refusal_.empty()) {
        placemarks_.clear();
        styles_.clear();
        return;
    }

    // Links are resolved after the reading because a style may stand after the placemarks that use
    // it. "#road" looks up "road"; a name not found leaves the style null, and a URL that does not
    // start with "#" is not followed. buildShapes comes last since it applies the style to the
    // renderers.
    for (const Ref<KMLPlacemark>& placemark : placemarks_) {
        if (!placemark->style() && placemark->styleUrl() && placemark->styleUrl()->starts_with("#")) {
            placemark->setStyle(styleWithIdentifier(placemark->styleUrl()->substr(1)));
        }
        placemark->buildShapes();
    }
}

Ref<KMLStyle> KMLParser::styleWithIdentifier(const std::string& identifier) const {
    auto it = styles_.find(identifier);
    return it == styles_.end() ? nullptr : it->second;
}

void KMLParser::refuse(std::string why) {
    refusal_ = std::move(why);
    // The rest of the document is not read: the events already under way find the refusal.
    if (reader_) xmlStopParser(static_cast<xmlParserCtxtPtr>(reader_));
}

void KMLParser::didDeclareAttribute(std::string_view element) {
    if (refusal_.empty() && !declared_.declare(element, plat::kMostAttributesPerElement)) {
        refuse("its declarations give the element " + std::string(element) + " more than " +
               std::to_string(plat::kMostAttributesPerElement) + " attributes");
    }
}

bool KMLParser::make() {
    if (!refusal_.empty()) return false;
    // Counted before comparing: the 250,000th thing is still made and the 250,001st refuses the
    // document.
    if (++made_ <= kMostPlacemarks) return true;
    refuse("it makes more than " + std::to_string(kMostPlacemarks) + " placemarks, geometries and styles");
    return false;
}

bool KMLParser::countCoordinates(std::string_view text) {
    if (!refusal_.empty()) return false;
    for (char c : text) {
        const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
        // A tuple counts at its first character that is not white space, and inTuple_ carries over
        // between calls. "1,2 3" followed by ",4 5,6" counts 2 and then 1, so 3 in all; without
        // the carried flag the split tuple would count twice.
        if (!space && !inTuple_) ++coordinates_;
        inTuple_ = !space;
    }
    // The whole piece is counted before this test, so exactly 4,194,304 coordinates still pass.
    if (coordinates_ <= kMostCoordinates) return true;
    refuse("it makes more than " + std::to_string(kMostCoordinates) + " coordinates");
    return false;
}

Ref<KMLStyle> KMLParser::currentStyle() const {
    if (placemark_ && placemark_->style()) return placemark_->style();
    return style_;
}

void KMLParser::didStartElement(std::string_view name, std::optional<std::string> identifier) {
    // Set by the first element only, in the document's own spelling, which the refusal text
    // repeats.
    if (!rootElement_) rootElement_ = std::string(name);
    if (plat::equalsIgnoringASCIICase(name, "Style")) {
        if (placemark_) {
            placemark_->beginStyleWithIdentifier(std::move(identifier));
        } else if (identifier && make()) {
            style_ = std::make_shared<KMLStyle>(std::move(identifier));
        }
        return;
    }
    // The style elements are handled before the test for an open placemark, because they also
    // occur in document styles.
    if (plat::equalsIgnoringASCIICase(name, "PolyStyle")) {
        if (auto s = currentStyle()) s->beginPolyStyle();
    } else if (plat::equalsIgnoringASCIICase(name, "LineStyle")) {
        if (auto s = currentStyle()) s->beginLineStyle();
    } else if (plat::equalsIgnoringASCIICase(name, "color")) {
        if (auto s = currentStyle()) s->beginColor();
    } else if (plat::equalsIgnoringASCIICase(name, "width")) {
        if (auto s = currentStyle()) s->beginWidth();
    } else if (plat::equalsIgnoringASCIICase(name, "fill")) {
        if (auto s = currentStyle()) s->beginFill();
    } else if (plat::equalsIgnoringASCIICase(name, "outline")) {
        if (auto s = currentStyle()) s->beginOutline();
    } else if (plat::equalsIgnoringASCIICase(name, "Placemark")) {
        // Past the bound there is no open placemark, so the events still under way find nothing to
        // add to.
        placemark_ = make() ? std::make_shared<KMLPlacemark>(std::move(identifier)) : nullptr;
    } else if (!placemark_) {
        return;
    } else if (plat::equalsIgnoringASCIICase(name, "Name")) {
        placemark_->beginName();
    } else if (plat::equalsIgnoringASCIICase(name, "Description")) {
        placemark_->beginDescription();
    } else if (plat::equalsIgnoringASCIICase(name, "styleUrl")) {
        placemark_->beginStyleUrl();
    } else if (plat::equalsIgnoringASCIICase(name, "Polygon") || plat::equalsIgnoringASCIICase(name, "Point") || plat::equalsIgnoringASCIICase(name, "LineString")) {
        if (make()) placemark_->beginGeometryOfType(name, std::move(identifier));
    } else if (plat::equalsIgnoringASCIICase(name, "MultiGeometry")) {
        placemark_->beginMultiGeometry();
    } else if (plat::equalsIgnoringASCIICase(name, "coordinates")) {
        // The last geometry begun is the one that receives the text.
        if (auto g = placemark_->geometry()) g->beginCoordinates();
        inCoordinates_ = true;
        // A new element begins a new tuple even without white space between: a block ending in
        // "1,2" and a next one starting with "3,4" count as two.
        inTuple_ = false;
    } else if (plat::equalsIgnoringASCIICase(name, "outerBoundaryIs")) {
        // polygon() is null unless the last geometry is a polygon, so boundaries and rings
        // elsewhere are ignored.
        if (auto p = placemark_->polygon()) p->beginOuterBoundary();
    } else if (plat::equalsIgnoringASCIICase(name, "innerBoundaryIs")) {
        // Each inner boundary becomes a polygon of its own.
        if (auto p = placemark_->polygon(); p && make()) p->beginInnerBoundary();
    } else if (plat::equalsIgnoringASCIICase(name, "LinearRing")) {
        if (auto p = placemark_->polygon()) p->beginLinearRing();
    }
}

void KMLParser::didEndElement(std::string_view name) {
    if (plat::equalsIgnoringASCIICase(name, "Style")) {
        if (placemark_) {
            placemark_->endStyle();
        } else if (style_) {
            // style_ is made only with an id, which is the key here. A later style with the same
            // id replaces the earlier one.
            styles_[*style_->identifier()] = style_;
            style_ = nullptr;
        }
        return;
    }
    if (plat::equalsIgnoringASCIICase(name, "PolyStyle")) {
        if (auto s = currentStyle()) s->endPolyStyle();
    } else if (plat::equalsIgnoringASCIICase(name, "LineStyle")) {
        if (auto s = currentStyle()) s->endLineStyle();
    } else if (plat::equalsIgnoringASCIICase(name, "color")) {
        if (auto s = currentStyle()) s->endColor();
    } else if (plat::equalsIgnoringASCIICase(name, "width")) {
        if (auto s = currentStyle()) s->endWidth();
    } else if (plat::equalsIgnoringASCIICase(name, "fill")) {
        if (auto s = currentStyle()) s->endFill();
    } else if (plat::equalsIgnoringASCIICase(name, "outline")) {
        if (auto s = currentStyle()) s->endOutline();
    } else if (plat::equalsIgnoringASCIICase(name, "Placemark")) {
        // A placemark joins the list at its end tag, which keeps the list in document order.
        if (placemark_) placemarks_.push_back(placemark_);
        placemark_ = nullptr;
    } else if (!placemark_) {
        return;
    } else if (plat::equalsIgnoringASCIICase(name, "Name")) {
        placemark_->endName();
    } else if (plat::equalsIgnoringASCIICase(name, "Description")) {
        placemark_->endDescription();
    } else if (plat::equalsIgnoringASCIICase(name, "styleUrl")) {
        placemark_->endStyleUrl();
    } else if (plat::equalsIgnoringASCIICase(name, "Polygon") || plat::equalsIgnoringASCIICase(name, "Point") || plat::equalsIgnoringASCIICase(name, "LineString")) {
        placemark_->endGeometry();
    } else if (plat::equalsIgnoringASCIICase(name, "MultiGeometry")) {
        placemark_->endMultiGeometry();
    } else if (plat::equalsIgnoringASCIICase(name, "coordinates")) {
        inCoordinates_ = false;
        if (auto g = placemark_->geometry()) g->endCoordinates();
    } else if (plat::equalsIgnoringASCIICase(name, "outerBoundaryIs")) {
        if (auto p = placemark_->polygon()) p->endOuterBoundary();
    } else if (plat::equalsIgnoringASCIICase(name, "innerBoundaryIs")) {
        if (auto p = placemark_->polygon()) p->endInnerBoundary();
    } else if (plat::equalsIgnoringASCIICase(name, "LinearRing")) {
        if (auto p = placemark_->polygon()) p->endLinearRing();
    }
}

void KMLParser::foundCharacters(std::string_view text) {
    if (placemark_) {
        // Counted before it is stored, so the piece that passes the bound is not kept. The text
        // counts even when no geometry takes it.
        if (inCoordinates_ && !countCoordinates(text)) return;
        placemark_->addString(text);
    } else if (style_) {
        style_->addString(text);
    }
}

std::vector<Ref<plat::MapShape>> KMLParser::overlays() const {
    std::vector<Ref<plat::MapShape>> out;
    for (const Ref<KMLPlacemark>& p : placemarks_) {
        for (const Ref<plat::MapShape>& o : p->overlays()) out.push_back(o);
    }
    return out;
}

std::vector<Ref<plat::PointAnnotation>> KMLParser::points() const {
    std::vector<Ref<plat::PointAnnotation>> out;
    for (const Ref<KMLPlacemark>& p : placemarks_) {
        if (auto point = p->point()) out.push_back(point);
    }
    return out;
}

Ref<plat::AnnotationView> KMLParser::viewForAnnotation(const Ref<plat::MapShape>& annotation) const {
    for (const Ref<KMLPlacemark>& p : placemarks_) {
        // Compares the objects, not their positions, so two pins at one place stay apart. Without
        // the first test a null annotation would match a placemark that has no point. The view may
        // be made by this call, so it changes the placemark although this method is const.
        if (p->point() && p->point() == annotation) return p->annotationView();
    }
    return nullptr;
}

Ref<plat::OverlayRenderer> KMLParser::rendererForOverlay(const Ref<plat::MapShape>& overlay) const {
    for (const Ref<KMLPlacemark>& p : placemarks_) {
        // A placemark answers null for an overlay that is not its own, so the search goes on to
        // the next.
        if (auto renderer = p->overlayRendererForOverlay(overlay)) return renderer;
    }
    return nullptr;
}

void KMLParser::setCustomImageForAnnotationWithCenterOffset(const Ref<plat::Image>& image,
                                                            const Ref<plat::MapShape>& annotation,
                                                            plat::Point offset) {
    for (const Ref<KMLPlacemark>& p : placemarks_) {
        if (p->point() && p->point() == annotation) p->setCustomImageWithCenterOffset(image, offset);
    }
}

}  // namespace kx
