// The map view: the projection, regions fitted to the view, views for on-screen pins only,
// and the drawing of overlays and pins.
#include <cmath>

#include "UiFixture.h"
#include "platform/graphics/Image.h"
#include "platform/ui/AnnotationView.h"
#include "platform/ui/Button.h"
#include "platform/ui/CalloutView.h"
#include "platform/ui/Label.h"
#include "platform/ui/MapPolygon.h"
#include "platform/ui/MapView.h"
#include "platform/ui/PinAnnotationView.h"
#include "platform/ui/PointAnnotation.h"
#include "platform/ui/PolygonRenderer.h"

namespace plat::test {
namespace {

class Delegate : public kx::Object, public MapViewDelegate {
public:
    kx::Ref<AnnotationView> mapViewViewForAnnotation(MapView& map, const kx::Ref<MapShape>& a) override {
        ++asked;
        if (a == map.userLocation()) return nullptr;
        auto view = map.dequeueReusableAnnotationViewWithIdentifier("pin");
        if (!view) view = std::make_shared<PinAnnotationView>(a, "pin");
        else ++reused;
        return view;
    }
    kx::Ref<OverlayRenderer> mapViewRendererForOverlay(MapView&, const kx::Ref<MapShape>& o) override {
        auto renderer = std::make_shared<PolygonRenderer>(std::dynamic_pointer_cast<MapPolygon>(o));
        renderer->setFillColor(Color::blueColor());
        return renderer;
    }
    void mapViewRegionDidChangeAnimated(MapView&, bool) override { ++regionChanges; }
    void mapViewDidAddAnnotationViews(MapView&, const std::vector<kx::Ref<AnnotationView>>& views) override {
        added += static_cast<int>(views.size());
    }
    void mapViewAnnotationViewCalloutAccessoryControlTapped(MapView&, AnnotationView& view, View& control) override {
        tapped.push_back(view.dumpText() + " " + std::to_string(control.tag()));
    }
    int asked = 0, reused = 0, regionChanges = 0, added = 0;
    std::vector<std::string> tapped;
};

bool near(const Color& a, const Color& b) {
    return std::fabs(a.red - b.red) < 0.05 && std::fabs(a.green - b.green) < 0.05 && std::fabs(a.blue - b.blue) < 0.05;
}

class MapViews : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        map = std::make_shared<MapView>(Rect{0, 0, 320, 240});
        map->setDelegate(delegate);
        window->addSubview(map);
    }
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
    kx::Ref<MapView> map;
};

TEST_F(MapViews, TheProjectionRoundTrips) {
    struct Case {
        Coordinate2D c;
    } cases[] = {{{0, 0}}, {{52.373, 4.893}}, {{-33.9, 151.2}}, {{85, -179.9}}, {{-60.5, 0.0001}}};
    for (const Case& k : cases) {
        Coordinate2D back = coordinateForMapPoint(mapPointForCoordinate(k.c));
        EXPECT_NEAR(back.latitude, k.c.latitude, 1e-9);
        EXPECT_NEAR(back.longitude, k.c.longitude, 1e-9);
    }
    EXPECT_EQ(mapPointForCoordinate({0, -180}).x, 0);
    EXPECT_EQ(mapPointForCoordinate({0, 0}).y, kMapSizeWorld / 2);
    // The poles lie beyond the projection: they are held to its edge.
    EXPECT_EQ(mapPointForCoordinate({90, 0}), mapPointForCoordinate({kMaxMercatorLatitude, 0}));
}

TEST_F(MapViews, RegionsFitTheViewAndAreClampedToTheLargestZoom) {
    struct Case {
        CoordinateRegion asked;
    } cases[] = {
        {{{48.85, 2.35}, {0, 0}}},         // one pin: no span at all
        {{{48.85, 2.35}, {0.5, 0.01}}},    // tall
        {{{48.85, 2.35}, {0.01, 2.0}}},    // wide
        {{{10, 20}, {400, 900}}},          // more than the world
        {{{0, 0}, {NAN, INFINITY}}},
    };
    for (const Case& c : cases) {
        CoordinateRegion fitted = map->regionThatFits(c.asked);
        EXPECT_GE(fitted.span.latitudeDelta, MapView::kMinimumSpan * 0.99);
        EXPECT_TRUE(std::isfinite(fitted.center.latitude) && std::isfinite(fitted.span.longitudeDelta));
        map->setRegionAnimated(c.asked, false);
        MapRect rect = map->visibleMapRect();
        EXPECT_LE(rect.size.width, kMapSizeWorld);
        EXPECT_NEAR(rect.size.width / rect.size.height, 320.0 / 240.0, 1e-9);
    }
    turn();
    delegate->regionChanges = 0;
    // Setting a region shows the fitted one, centred, and tells the delegate on a later turn.
    map->setRegionAnimated({{48.85, 2.35}, {0, 0}}, false);
    EXPECT_EQ(delegate->regionChanges, 0);
    turn();
    EXPECT_EQ(delegate->regionChanges, 1);
    EXPECT_NEAR(map->region().center.latitude, 48.85, 1e-6);
    Point middle = map->convertCoordinateToPoint({48.85, 2.35});
    EXPECT_NEAR(middle.x, 160, 1e-6);
    EXPECT_NEAR(middle.y, 120, 1e-6);
}

TEST_F(MapViews, OnlyPinsOnScreenHaveViews) {
    auto paris = std::make_shared<PointAnnotation>(Coordinate2D{48.85, 2.35});
    auto rome = std::make_shared<PointAnnotation>(Coordinate2D{41.9, 12.5});
    map->addAnnotations({paris, rome});
    map->setRegionAnimated({{48.85, 2.35}, {1, 1}}, false);
    turn();
    EXPECT_TRUE(map->viewForAnnotation(paris));
    EXPECT_FALSE(map->viewForAnnotation(rome));
    EXPECT_EQ(delegate->added, 1);
    EXPECT_EQ(map->viewForAnnotation(paris)->superview().get(), map.get());
    // The pin's tip stands on the point.
    auto pin = map->viewForAnnotation(paris);
    EXPECT_NEAR(pin->frame().maxY(), 120, 1e-6);

    // Moving to Rome takes Paris's view off and reuses it.
    map->setRegionAnimated({{41.9, 12.5}, {1, 1}}, false);
    turn();
    EXPECT_FALSE(map->viewForAnnotation(paris));
    ASSERT_TRUE(map->viewForAnnotation(rome));
    EXPECT_EQ(delegate->reused, 1);
    EXPECT_EQ(map->viewForAnnotation(rome)->annotation(), rome);

    map->removeAnnotation(rome);
    turn();
    EXPECT_FALSE(map->viewForAnnotation(rome));
    EXPECT_EQ(map->annotations().size(), 1u);

    // The device's location shows as a dot of its own once known and asked for.
    map->setShowsUserLocation(true);
    map->setUserLocationCoordinate(Coordinate2D{41.9, 12.5});
    turn();
    EXPECT_TRUE(map->isUserLocationVisible());
    EXPECT_TRUE(map->viewForAnnotation(map->userLocation()));
}

// A pin shows what it stands for where a script or a reader looks for text, and a tap on it
// selects it.
TEST_F(MapViews, APinShowsItsTitleAndATapSelectsIt) {
    auto harbour = std::make_shared<PointAnnotation>(Coordinate2D{48.85, 2.35});
    harbour->setTitle("Harbour");
    auto untitled = std::make_shared<PointAnnotation>(Coordinate2D{49.1, 2.7});
    map->addAnnotations({harbour, untitled});
    map->setRegionAnimated({{48.85, 2.35}, {1, 1}}, false);
    turn();
    auto pin = map->viewForAnnotation(harbour);
    ASSERT_TRUE(pin);
    EXPECT_EQ(pin->dumpText(), "Harbour");
    ASSERT_TRUE(map->viewForAnnotation(untitled));
    EXPECT_EQ(map->viewForAnnotation(untitled)->dumpText(), "");
    EXPECT_TRUE(map->selectedAnnotations().empty());
    ASSERT_TRUE(app->tapView(*pin));
    EXPECT_EQ(map->selectedAnnotations(), std::vector<kx::Ref<MapShape>>{harbour});
}

// A selected pin that can show a callout opens one above it, inside the map even at its edge,
// with the title, subtitle and accessories; each button tap reaches the delegate once, however
// often the callout opened; a tap on the map beside the pins closes it; a pin that cannot show
// a callout opens none.
TEST_F(MapViews, ASelectedPinOpensItsCalloutWhoseButtonsReachTheDelegate) {
    auto edge = std::make_shared<PointAnnotation>(Coordinate2D{48.85, 2.83});
    edge->setTitle("Lighthouse at the far east end of the pier");
    edge->setSubtitle("open at dusk");
    auto plain = std::make_shared<PointAnnotation>(Coordinate2D{48.7, 2.2});
    plain->setTitle("Plain");
    map->addAnnotations({edge, plain});
    map->setRegionAnimated({{48.85, 2.35}, {1, 1}}, false);
    turn();
    auto pin = map->viewForAnnotation(edge);
    ASSERT_TRUE(pin);
    pin->setCanShowCallout(true);
    auto right = Button::buttonWithType(ButtonType::DetailDisclosure);
    right->setTag(1);
    auto left = Button::buttonWithType(ButtonType::InfoLight);
    left->setTag(2);
    pin->setRightCalloutAccessoryView(right);
    pin->setLeftCalloutAccessoryView(left);

    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(app->tapView(*pin));
        turn();
        kx::Ref<CalloutView> callout = map->callout();
        ASSERT_TRUE(callout) << "round " << round;
        EXPECT_EQ(callout->titleLabel()->text(), "Lighthouse at the far east end of the pier");
        EXPECT_EQ(callout->subtitleLabel()->text(), "open at dusk");
        const Rect frame = callout->frame();
        EXPECT_GE(frame.minX(), map->bounds().minX());
        EXPECT_LE(frame.maxX(), map->bounds().maxX());
        EXPECT_LE(frame.maxY(), pin->frame().minY() + 0.5) << "above the pin";
        EXPECT_EQ(map->subviews().back(), callout) << "in front of the pins";
        ASSERT_TRUE(app->tapView(*right));
        ASSERT_TRUE(app->tapView(*left));
        // Beside the pins: the callout closes, its buttons leave it.
        app->tap(map->convertPointToView(Point{20, map->bounds().maxY() - 20}, nullptr));
        turn();
        EXPECT_FALSE(map->callout()) << "round " << round;
        EXPECT_FALSE(right->superview());
        EXPECT_TRUE(map->selectedAnnotations().empty());
    }
    const std::string title = "Lighthouse at the far east end of the pier";
    EXPECT_EQ(delegate->tapped, (std::vector<std::string>{title + " 1", title + " 2", title + " 1", title + " 2"}));

    auto plainPin = map->viewForAnnotation(plain);
    ASSERT_TRUE(plainPin);
    ASSERT_TRUE(app->tapView(*plainPin));
    EXPECT_EQ(map->selectedAnnotations(), std::vector<kx::Ref<MapShape>>{plain});
    EXPECT_FALSE(map->callout()) << "a pin that cannot show a callout opens none";
}

TEST_F(MapViews, OverlaysAndPinsAreDrawnOnTheGrid) {
    map->setRegionAnimated({{52, 4}, {1, 1}}, false);
    auto square = std::make_shared<MapPolygon>(
        std::vector<Coordinate2D>{{51.9, 3.9}, {51.9, 4.1}, {52.1, 4.1}, {52.1, 3.9}});
    map->addOverlay(square);
    auto pin = std::make_shared<PointAnnotation>(Coordinate2D{52.3, 4.4});
    map->addAnnotation(pin);
    turn();
    auto image = window->renderImage();
    ASSERT_TRUE(image);
    auto at = [&](Point p) { return image->pixelAt(int(p.x * 2), int(p.y * 2)); };
    EXPECT_TRUE(near(at(map->convertCoordinateToPoint({52, 4})), Color::blueColor()));
    EXPECT_FALSE(near(at(map->convertCoordinateToPoint({52.2, 3.7})), Color::blueColor()));
    // The pin's head sits above its point.
    auto view = std::dynamic_pointer_cast<PinAnnotationView>(map->viewForAnnotation(pin));
    ASSERT_TRUE(view);
    Rect head = view->frame();
    EXPECT_TRUE(near(at({head.midX(), head.minY() + head.width() / 2}), view->headColor()));
}

}  // namespace
}  // namespace plat::test
