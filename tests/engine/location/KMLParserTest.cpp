// The KML reader: placemarks, styles, points, lines and polygons from documents, colours and
// coordinate texts, and what a map is given for them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/data/KMLGeometry.h"
#include "engine/data/KMLLineString.h"
#include "engine/data/KMLParser.h"
#include "engine/data/KMLPlacemark.h"
#include "engine/data/KMLPolygon.h"
#include "engine/data/KMLStyle.h"
#include "platform/foundation/FileManager.h"
#include "platform/graphics/Image.h"
#include "platform/ui/AnnotationView.h"
#include "platform/ui/MapPolygon.h"
#include "platform/ui/MapPolyline.h"
#include "platform/ui/OverlayRenderer.h"
#include "platform/ui/PinAnnotationView.h"
#include "platform/ui/PointAnnotation.h"

using namespace kx;

namespace {

Ref<KMLParser> parse(const std::string& xml) {
    auto parser = std::make_shared<KMLParser>(Data::fromString(xml));
    parser->parseKML();
    return parser;
}

std::string placemark(const std::string& body) { return "<kml><Placemark>" + body + "</Placemark></kml>"; }

Ref<KMLParser> fixture() {
    std::optional<Data> data = plat::FileManager::contentsAtPath(std::string(KX_FIXTURES_DIR) + "/kml/canals.kml");
    return parse(data ? std::string(data->view()) : std::string());
}

}  // namespace

TEST(KMLParser, ReadsPlacemarksOfAFileWithTheirGeometry) {
    auto parser = fixture();
    const auto& marks = parser->placemarks();
    ASSERT_EQ(marks.size(), 5u);
    EXPECT_EQ(marks[0]->identifier(), "p1");
    EXPECT_EQ(marks[0]->name(), "Office");
    EXPECT_EQ(marks[0]->placemarkDescription(), "<b>Main</b> entrance");
    EXPECT_EQ(marks[1]->name(), "Canal ride");  // <NAME> matches like <name>

    // Points: the office and the ferry stop; the point with two tuples gives none.
    auto points = parser->points();
    ASSERT_EQ(points.size(), 2u);
    EXPECT_DOUBLE_EQ(points[0]->coordinate().latitude, 37.42);
    EXPECT_DOUBLE_EQ(points[0]->coordinate().longitude, -122.08);
    EXPECT_EQ(points[0]->title(), "Office");
    EXPECT_EQ(points[1]->title(), "Ferry");
    EXPECT_FALSE(marks[4]->point());

    // Overlays in placemark order: the 25-point ride, the park, the ferry line.
    auto overlays = parser->overlays();
    ASSERT_EQ(overlays.size(), 3u);
    auto ride = std::dynamic_pointer_cast<plat::MapPolyline>(overlays[0]);
    ASSERT_TRUE(ride);
    EXPECT_EQ(ride->pointCount(), 25u);
    EXPECT_NEAR(ride->coordinates()[24].longitude, 5.04, 1e-9);
    auto park = std::dynamic_pointer_cast<plat::MapPolygon>(overlays[1]);
    ASSERT_TRUE(park);
    EXPECT_EQ(park->pointCount(), 5u);
    ASSERT_EQ(park->interiorPolygons().size(), 2u);
    EXPECT_EQ(park->interiorPolygons()[1]->pointCount(), 4u);
    EXPECT_EQ(park->title(), "Park");
    EXPECT_TRUE(std::dynamic_pointer_cast<plat::MapPolyline>(overlays[2]));
}

// A line with no line style of its own (none at all, or a style with only an icon) is drawn in
// the default line; a polygon without a style keeps the renderer's own (no stroke).
TEST(KMLParser, ALineWithoutALineStyleIsDrawnInTheDefaultLine) {
    struct Case {
        const char* what;
        std::string body;
        bool drawn;
    } cases[] = {
        {"a line without a style", "<LineString><coordinates>1,1 2,2</coordinates></LineString>", true},
        {"a line whose style has only an icon",
         "<Style><IconStyle><scale>2</scale></IconStyle></Style><LineString><coordinates>1,1 2,2</coordinates></LineString>",
         true},
        {"a polygon without a style",
         "<Polygon><outerBoundaryIs><LinearRing><coordinates>1,1 2,2 3,1 1,1</coordinates></LinearRing></outerBoundaryIs>"
         "</Polygon>",
         false},
    };
    for (const Case& c : cases) {
        auto parser = parse(placemark(c.body));
        ASSERT_EQ(parser->overlays().size(), 1u) << c.what;
        auto renderer = std::dynamic_pointer_cast<plat::OverlayPathRenderer>(parser->rendererForOverlay(parser->overlays()[0]));
        ASSERT_TRUE(renderer) << c.what;
        EXPECT_EQ(renderer->strokeColor().has_value(), c.drawn) << c.what;
        EXPECT_EQ(renderer->lineWidth() > 0, c.drawn) << c.what;
    }
}

TEST(KMLParser, StylesComeFromTheDocumentUnlessThePlacemarkHasItsOwn) {
    auto parser = fixture();
    auto overlays = parser->overlays();
    ASSERT_EQ(overlays.size(), 3u);

    // The ride takes the document style "route".
    auto ride = std::dynamic_pointer_cast<plat::OverlayPathRenderer>(parser->rendererForOverlay(overlays[0]));
    ASSERT_TRUE(ride);
    EXPECT_EQ(ride->strokeColor(), plat::Color::rgba(1, 0, 0, 1));
    EXPECT_EQ(ride->fillColor(), plat::Color::rgba(0, 1, 0, 127.0 / 255));
    EXPECT_FLOAT_EQ(ride->lineWidth(), 3.5f);
    auto route = parser->styleWithIdentifier("route");
    ASSERT_TRUE(route);
    EXPECT_TRUE(route->fill());      // "Yes"
    EXPECT_FALSE(route->stroke());   // "0"

    // The park's own style wins over its styleUrl.
    auto park = std::dynamic_pointer_cast<plat::OverlayPathRenderer>(parser->rendererForOverlay(overlays[1]));
    ASSERT_TRUE(park);
    EXPECT_TRUE(std::dynamic_pointer_cast<plat::MapPolygon>(park->overlay()));
    EXPECT_EQ(park->strokeColor(), plat::Color::rgba(1, 1, 0, 1));
    EXPECT_FALSE(park->fillColor());

    // A line whose styleUrl names no style is drawn in the default line, not left undrawn.
    auto ferry = std::dynamic_pointer_cast<plat::OverlayPathRenderer>(parser->rendererForOverlay(overlays[2]));
    ASSERT_TRUE(ferry);
    EXPECT_EQ(ferry->strokeColor(), plat::Color::blueColor());
    EXPECT_GT(ferry->lineWidth(), 0);

    // A renderer belongs to its overlay only: an equal-looking shape gets none.
    auto copy = std::make_shared<plat::MapPolyline>(std::dynamic_pointer_cast<plat::MapPolyline>(overlays[0])->coordinates());
    EXPECT_FALSE(parser->rendererForOverlay(copy));
    // The document-level style without an id was ignored.
    EXPECT_FALSE(parser->styleWithIdentifier(""));
}

TEST(KMLParser, ColourTexts) {
    struct Case {
        const char* text;
        plat::Color colour;
    } cases[] = {
        {"7f00ff00", plat::Color::rgba(0, 1, 0, 127.0 / 255)},
        {"ff0000ff", plat::Color::rgba(1, 0, 0, 1)},
        {"ffff0000", plat::Color::rgba(0, 0, 1, 1)},
        {"  0x80102030", plat::Color::rgba(0x30 / 255.0, 0x20 / 255.0, 0x10 / 255.0, 0x80 / 255.0)},
        {"zz", plat::Color::rgba(0, 0, 0, 0)},
        {"", plat::Color::rgba(0, 0, 0, 0)},
        {"123456789abc", plat::Color::rgba(1, 1, 1, 1)},  // too large: the largest number
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KMLStyle::colorWithKMLString(c.text), c.colour) << c.text;
    }
}

TEST(KMLParser, CoordinateTexts) {
    struct Case {
        const char* text;
        std::vector<plat::Coordinate2D> coords;
    } cases[] = {
        {"-122.08,37.42,0", {{37.42, -122.08}}},
        {"  1,2\n\t3,4,100  ", {{2, 1}, {4, 3}}},
        {"1,2 x,3 5", {{2, 1}}},                 // tuples that do not read are skipped
        {"10,95 200,10 -180,-90", {{-90, -180}}},  // invalid coordinates are skipped
        {",7,8", {{8, 7}}},                      // commas are skipped before a number
        {"1e1,2.5e0", {{2.5, 10}}},
        {"nan,1 inf,2", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(strToCoords(c.text), c.coords) << c.text;
    }
}

TEST(KMLParser, GeometryEdgeCases) {
    // A line's later coordinates replace the earlier ones.
    auto twice = parse(placemark("<LineString><coordinates>1,1 2,2 3,3</coordinates>"
                                 "<coordinates>4,4 5,5</coordinates></LineString>"));
    auto line = std::dynamic_pointer_cast<KMLLineString>(twice->placemarks().at(0)->geometry());
    ASSERT_TRUE(line);
    EXPECT_EQ(line->length(), 2u);

    // A point without a coordinate shows nothing (never a pin at 0,0).
    auto empty = parse(placemark("<name>x</name><Point><coordinates>bad</coordinates></Point>"));
    EXPECT_TRUE(empty->points().empty());

    // A polygon whose outer ring gives nothing is no overlay.
    auto hollow = parse(placemark("<Polygon><outerBoundaryIs><LinearRing><coordinates></coordinates>"
                                  "</LinearRing></outerBoundaryIs></Polygon>"));
    EXPECT_TRUE(hollow->overlays().empty());

    // Text outside a LinearRing's coordinates is not part of a ring.
    auto stray = parse(placemark("<Polygon><outerBoundaryIs>9,9<LinearRing>junk<coordinates>1,1 2,1 2,2"
                                 "</coordinates></LinearRing></outerBoundaryIs></Polygon>"));
    auto polygon = stray->placemarks().at(0)->polygon();
    ASSERT_TRUE(polygon);
    EXPECT_EQ(strToCoords(polygon->outerRing()).size(), 3u);

    // Unknown geometry names add nothing; elements outside a placemark do nothing.
    auto other = parse("<kml><name>doc</name><coordinates>1,1</coordinates>"
                       "<Placemark><Track><coordinates>1,1</coordinates></Track></Placemark></kml>");
    ASSERT_EQ(other->placemarks().size(), 1u);
    EXPECT_TRUE(other->placemarks()[0]->geometries().empty());
    EXPECT_FALSE(other->placemarks()[0]->name());
}

TEST(KMLParser, MalformedDocumentsKeepWhatWasRead) {
    struct Case {
        const char* xml;
        std::size_t placemarks;
    } cases[] = {
        {"<kml><Placemark><name>a</name></Placemark><Placemark><name>b</name></Plac", 1},
        {"<kml><Placemark><name>a</name></Placemark></kml><trailing/>", 1},
        {"", 0},
        {"not xml at all", 0},
        // Entities of the document are not expanded and nothing outside it is loaded.
        {"<!DOCTYPE kml [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><kml><Placemark><name>&x;</name>"
         "</Placemark></kml>",
         0},
        {"<kml><Placemark><name>a &amp; b &#x41;</name></Placemark></kml>", 1},
    };
    for (const Case& c : cases) {
        auto parser = parse(c.xml);
        EXPECT_EQ(parser->placemarks().size(), c.placemarks) << c.xml;
    }
    EXPECT_EQ(parse(cases[5].xml)->placemarks()[0]->name(), "a & b A");
}

// A layer's bytes are bounded, but a few megabytes of empty elements make millions of things:
// whatever makes them (placemarks, geometries in one placemark, document styles, a polygon's
// inner boundaries, the coordinates of its lines, attributes its own declarations give an
// element), a document that makes more than a layer may is refused whole, and one that makes
// just that much is read whole.
TEST(KMLParser, ADocumentThatMakesMoreThanALayerMayIsRefusedWhole) {
    const std::size_t most = KMLParser::kMostPlacemarks;
    const std::size_t coordinates = KMLParser::kMostCoordinates;
    auto repeated = [](const char* element, std::size_t count) {
        std::string out;
        out.reserve(count * std::strlen(element));
        for (std::size_t i = 0; i < count; ++i) out += element;
        return out;
    };
    auto styles = [](std::size_t count) {
        std::string out;
        for (std::size_t i = 0; i < count; ++i) out += "<Style id=\"s" + std::to_string(i) + "\"/>";
        return out;
    };
    auto line = [&](std::size_t count) {
        return "<Placemark><LineString><coordinates>" + repeated("4.9,52.3 ", count) + "</coordinates></LineString></Placemark>";
    };
    // Defaults the document's own subset declares are added to every start tag of their element.
    std::string declared = "<!DOCTYPE kml [<!ATTLIST Placemark";
    for (int i = 0; i < 100000; ++i) declared += " a" + std::to_string(i) + " CDATA '1'";
    declared += ">]>";
    const std::string tooMany = "it makes more than " + std::to_string(most) + " placemarks, geometries and styles";
    const std::string tooManyCoordinates = "it makes more than " + std::to_string(coordinates) + " coordinates";
    struct Case {
        const char* name;
        std::string xml;
        std::string refusal;     // empty: read
        std::size_t placemarks;  // when read
    } cases[] = {
        {"as many placemarks as a layer may make", "<kml>" + repeated("<Placemark/>", most) + "</kml>", "", most},
        {"one placemark more", "<kml>" + repeated("<Placemark/>", most + 1) + "</kml>", tooMany, 0},
        {"geometries of one placemark", placemark(repeated("<Point/>", most)), tooMany, 0},
        {"document styles", "<kml>" + styles(most) + "<Placemark/></kml>", tooMany, 0},
        {"inner boundaries of one polygon", placemark("<Polygon>" + repeated("<innerBoundaryIs/>", most) + "</Polygon>"),
         tooMany, 0},
        {"a placemark among styles just inside", "<kml>" + styles(most - 1) + "<Placemark/></kml>", "", 1},
        // Counted over the layer, not each line.
        {"coordinates of two lines", "<kml>" + line(coordinates / 2) + line(coordinates / 2 + 1) + "</kml>",
         tooManyCoordinates, 0},
        {"a line of many coordinates within the bound", "<kml>" + line(coordinates / 4) + "</kml>", "", 1},
        {"attributes declared for an element", declared + "<kml><Placemark/></kml>",
         "its declarations give the element Placemark more than 1024 attributes", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto parser = parse(c.xml);
        EXPECT_EQ(parser->placemarks().size(), c.placemarks);
        EXPECT_EQ(parser->refusal(), c.refusal);
        if (!c.refusal.empty()) {
            EXPECT_FALSE(parser->styleWithIdentifier("s0"));
        }
    }
}

TEST(KMLParser, AnnotationViewsAndCustomImages) {
    auto parser = fixture();
    auto points = parser->points();
    ASSERT_EQ(points.size(), 2u);

    auto pin = std::dynamic_pointer_cast<plat::PinAnnotationView>(parser->viewForAnnotation(points[0]));
    ASSERT_TRUE(pin);
    EXPECT_TRUE(pin->canShowCallout());
    EXPECT_TRUE(pin->animatesDrop());
    EXPECT_EQ(pin->annotation(), points[0]);
    EXPECT_EQ(parser->viewForAnnotation(points[0]), pin);  // made once
    EXPECT_FALSE(parser->viewForAnnotation(std::make_shared<plat::PointAnnotation>(points[0]->coordinate())));

    // An image replaces the pin by a plain view with the image and offset.
    auto image = std::make_shared<plat::Image>(10, 20, 1.0, std::vector<std::uint32_t>(200, 0xff0000ffu), true);
    parser->setCustomImageForAnnotationWithCenterOffset(image, points[0], plat::Point{0, -10});
    auto view = parser->viewForAnnotation(points[0]);
    ASSERT_TRUE(view);
    EXPECT_FALSE(std::dynamic_pointer_cast<plat::PinAnnotationView>(view));
    EXPECT_EQ(view->image(), image);
    EXPECT_EQ(view->centerOffset(), (plat::Point{0, -10}));
    EXPECT_EQ(view->bounds().size, (plat::Size{10, 20}));

    // No image clears it; the view stays.
    parser->setCustomImageForAnnotationWithCenterOffset(nullptr, points[0], plat::Point{3, 3});
    EXPECT_EQ(parser->viewForAnnotation(points[0]), view);
    EXPECT_FALSE(view->image());
    EXPECT_EQ(view->centerOffset(), (plat::Point{}));
}
