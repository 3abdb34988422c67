// The map screen: pins from items with numeric and geocoded locations, their colours and
// callouts, KML layers shown and hidden, and the region fitted to pins, layers and the anchor.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include "engine/actions/KXActionInvocation.h"
#include "engine/actions/KXActionManager.h"
#include "engine/app/KXAppDelegate.h"
#include "engine/config/KXConfiguredAction.h"
#include "engine/data/KMLParser.h"
#include "engine/data/KXDataStore.h"
#include "engine/macros/KXConfiguredText.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/screens/KXMapViewController.h"
#include "engine/screens/KXMapWorkers.h"
#include "engine/screens/KXNavigationController.h"
#include "engine/screens/KXPlacemark.h"
#include "engine/ui/KXMapView.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "engine/foundation/KXLog.h"
#include "platform/foundation/Thread.h"
#include "platform/ui/AnnotationView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Geocoder.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/PinAnnotationView.h"
#include "platform/ui/Window.h"
#include "support/ConsoleLogCapture.h"
#include "support/KeptWaitReports.h"
#include "support/MainLoopWait.h"
#include "support/TestHTTPServer.h"

using kx::Array;
using kx::Dictionary;
using kx::KXMapViewController;
using kx::KXPlacemark;
using kx::Ref;
using kx::Value;

namespace {

class RecordingActionManager : public kx::KXActionManager {
public:
    void invokeActionId(const Value& actionId, const kx::KXActionInvocation& invocation) override {
        const Value& item = invocation.item;
        invoked.push_back(actionId.str());
        items.push_back(item);
    }
    std::vector<std::string> invoked;
    std::vector<Value> items;
};

Value item(const char* name, const char* where, const char* status = "", const char* colour = "") {
    return Value(Dictionary::of({{"name", name}, {"where", where}, {"status", status}, {"colour", colour}}));
}

class MapScreen : public ::testing::Test {
protected:
    void SetUp() override {
        kx::KXActionManager::setSharedInstance(actions);
        plat::Geocoder::loadTable(Value(Array::of({Value(Dictionary::of(
            {{"query", "Dam 1, Amsterdam"}, {"latitude", 52.373}, {"longitude", 4.893}, {"locality", "Amsterdam"}}))})));
        KXMapViewController::setRandomSource([] { return 7L; });  // always the smaller span
        window = std::make_shared<plat::Window>(plat::Rect{0, 0, 320, 480});
        window->makeKeyAndVisible();
        screen = std::make_shared<KXMapViewController>();
    }
    void TearDown() override {
        if (screen && screen->isViewLoaded()) kx_test::runMainLoopUntil([&] { return !screen->isProcessingLayers(); });
        window->setRootViewController(nullptr);
        screen.reset();
        // As the application does when it ends: no worker of a gone screen outlives the test.
        EXPECT_TRUE(KXMapViewController::stopAllWorkers(30));
        kx_test::drainMainLoop(0.05);
        KXMapViewController::setRandomSource(nullptr);
        plat::Geocoder::clearTable();
        kx::KXActionManager::setSharedInstance(nullptr);
    }
    void show() {
        window->setRootViewController(screen);
        window->layoutIfNeeded();
        ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return !screen->isProcessingLayers(); }));
        kx_test::drainMainLoop(0.05);
    }
    std::vector<Ref<KXPlacemark>> pins() { return screen->currentLocations(); }

    std::shared_ptr<RecordingActionManager> actions = std::make_shared<RecordingActionManager>();
    Ref<plat::Window> window;
    Ref<KXMapViewController> screen;
};

TEST_F(MapScreen, PinsFromItemsWithNumbersAndAddresses) {
    log_test::ConsoleLogCapture log;
    screen->setValueForKey(Value("$ITEM(where)"), "locationQuery");
    screen->setValueForKey(Value("$ITEM(name)"), "calloutTitleDisplayTemplate");
    screen->setValueForKey(Value("status"), "pinIconMapField");
    screen->setValueForKey(Value(Dictionary::of({{"open", "green"}})), "pinIconValueMap");
    screen->setValueForKey(Value("$ITEM(colour)"), "pinColorTemplate");
    auto detail = std::make_shared<kx::KXConfiguredAction>();
    detail->actionId_ = "details";
    screen->setValueForKey(Value(detail), "rightCalloutAccessoryAction");
    // A map type asked for before the view exists waits for it.
    screen->setValueForKey(Value("SATELLITE"), "mapType");
    EXPECT_FALSE(screen->isViewLoaded());
    screen->setValueForKey(Value(Array::of({item("Louvre", "48.85, 2.35", "open"), item("Dam", "Dam 1, Amsterdam", "", "PURPLE"),
                                            item("Atlantis", "Atlantis"), item("Nowhere", "", "", "green"),
                                            item("Elsewhere", "1,2,3", "", "blue")})),
                           "dataSource");
    show();

    auto made = pins();
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0]->title(), "Louvre");
    EXPECT_DOUBLE_EQ(made[0]->coordinate().latitude, 48.85);
    EXPECT_EQ(made[0]->pinColor, 1u);  // "open" maps to green
    EXPECT_DOUBLE_EQ(made[1]->coordinate().longitude, 4.893);
    EXPECT_EQ(made[1]->pinColor, 2u);  // "PURPLE" in any case
    EXPECT_EQ(log.count("Location query must not be empty."), 1);
    EXPECT_EQ(screen->pinCount(), 2);
    EXPECT_EQ(screen->mapView()->mapType(), plat::MapView::kTypeSatellite);
    EXPECT_EQ(screen->mapType(), Value("satellite"));

    // Both pins are on the map and the region shows them.
    auto map = screen->mapView();
    EXPECT_EQ(map->annotations().size(), 2u);
    for (const auto& pin : made) EXPECT_TRUE(map->visibleMapRect().contains(plat::mapPointForCoordinate(pin->coordinate())));
    auto view = std::dynamic_pointer_cast<plat::PinAnnotationView>(map->viewForAnnotation(made[0]));
    ASSERT_TRUE(view);
    EXPECT_EQ(view->pinColor(), plat::PinAnnotationView::PinColor::Green);
    EXPECT_TRUE(view->canShowCallout());
    ASSERT_TRUE(view->rightCalloutAccessoryView());
    EXPECT_FALSE(view->leftCalloutAccessoryView());

    // The callout's button runs the action on the pin's item; bar actions see the selection.
    ASSERT_TRUE(map->tapCalloutAccessory(made[0], true));
    ASSERT_EQ(actions->invoked, std::vector<std::string>{"details"});
    EXPECT_EQ(actions->items[0].dictionary()->objectForKey("name"), Value("Louvre"));
    EXPECT_EQ(screen->itemContext().dictionary()->objectForKey("name"), Value("Louvre"));

    // Hiding the pins' layer takes them off; the count follows.
    screen->hideLayer(Value(KXMapViewController::kDataLayer));
    EXPECT_EQ(screen->pinCount(), 0);
    EXPECT_TRUE(map->annotations().empty());

    // Map type and user location words.
    screen->setMapType(Value("yes"));
    EXPECT_EQ(screen->mapType(), Value("satellite"));
    screen->setUserLocationVisibility(Value("yes"));
    EXPECT_FALSE(map->showsUserLocation());
    screen->setUserLocationVisibility(Value("On"));
    EXPECT_TRUE(map->showsUserLocation());
}

// A location made of numbers that is no "latitude,longitude" place gives no pin and a line
// naming the screen, the text and what is wrong with it; a sound pair still gives its pin.
// A pin's picture is resolved for its item once, as a resource's name or a URL as the template
// says: a whole URL the item holds is asked for as it stands, a macro in it never resolved, and a
// value in the template's URL goes in as one query value.
TEST_F(MapScreen, APinsPictureAnItemNamesIsAskedForAsItStands) {
    auto& server = kx_test::TestHTTPServer::shared();
    ASSERT_TRUE(server.isRunning());
    kx::KXMacroManager::sharedInstance()->setValueForVar(Value("hunter-pin"), "secret");
    struct Case {
        std::string iconTemplate;
        std::string asked;  // what the request holds
    };
    const Case cases[] = {
        {"$ITEM(icon)", "pin-whole="},
        {server.url("/echo?pin-part=$ITEM(v)"), "pin-part=tea%26admin%3D1%23x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iconTemplate);
        server.resetCounts();
        screen = std::make_shared<KXMapViewController>();
        screen->setValueForKey(Value("$ITEM(where)"), "locationQuery");
        screen->setValueForKey(Value::configured(c.iconTemplate), "pinIconTemplate");
        screen->setValueForKey(
            Value(Array::of({Value(Dictionary::of({{"where", "48.85, 2.35"},
                                                   {"icon", server.url("/echo?pin-whole=$VAR(secret)")},
                                                   {"v", "tea&admin=1#x"}}))})),
            "dataSource");
        show();
        EXPECT_TRUE(kx_test::runMainLoopUntil([&] { return server.requestsWith(c.asked) > 0; })) << "not asked for";
        EXPECT_EQ(server.requestsWith("hunter-pin"), 0) << "a macro in the item's value was resolved";
        EXPECT_EQ(server.requestsWith("admin=1"), 0) << "the item's value added a parameter";
        window->setRootViewController(nullptr);
        kx_test::drainMainLoop(0.05);
    }
}

// A query an action's context gave (its value resolved into it and kept apart) keeps the value as
// data: the blanks the query is trimmed of are its configured text's, never the value's, so a value
// "$ITEM(secret) " is looked up as the words it is and never reads the item's secret.
TEST_F(MapScreen, AQueryAContextGaveKeepsItsValueAsData) {
    auto macros = kx::KXMacroManager::sharedInstance();
    struct Case {
        const char* value;
        bool handedOnApart;  // false: the control, the value spliced into the configured text
    };
    const Case cases[] = {{"$ITEM(secret) ", true},  {"$ITEM(secret)\n", true}, {" $ITEM(secret)", true},
                          {"\t$ITEM(secret)\r\n", true}, {"$ITEM(secret) ", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value) + (c.handedOnApart ? "" : " (spliced)"));
        screen = std::make_shared<KXMapViewController>();
        Value query = c.handedOnApart ? macros->resolveMarkedWithItemAndKeyIncludeLookups(
                                            Value(" $ITEM(q) "), Value(Dictionary::of({{"q", c.value}})), {}, true)
                                      : Value::configured(std::string(" ") + c.value + " ");
        ASSERT_EQ(kx::KXConfiguredText::of(query) != nullptr, c.handedOnApart);
        screen->setValueForKey(query, "locationQuery");
        screen->setValueForKey(Value(Array::of({Value(Dictionary::of({{"secret", "48.85, 2.35"}}))})), "dataSource");
        show();
        EXPECT_EQ(pins().empty(), c.handedOnApart) << "the item's secret was read as the place";
        window->setRootViewController(nullptr);
        kx_test::drainMainLoop(0.05);
    }
}

TEST_F(MapScreen, ALocationOfNumbersTheMapCannotReadIsNamed) {
    log_test::ConsoleLogCapture log;
    struct Case {
        const char* where;
        const char* says;  // null: a pin
    };
    const Case cases[] = {
        {"4.8936,52.3728,0", "it holds 3 values where a place is \"latitude,longitude\" (a KML coordinate is"},
        {"4.8936,52.3728,0,1", "it holds 4 values"},
        {"152.3, 4.89", "its latitude 152.3 lies beyond 90 degrees"},
        {"52.3, 190", "its longitude 190 lies beyond 180 degrees"},
        {"52.3.1, 4.8", "\"52.3.1\" is not a number"},
        {"-, 4.8", "\"-\" is not a number"},
        {"52.3728, 4.8936", nullptr},
    };
    Ref<Array> items = Array::make();
    for (const Case& c : cases) items->addObject(item(c.where, c.where));
    screen->setUid(Value("rooms"));
    screen->setValueForKey(Value("$ITEM(where)"), "locationQuery");
    screen->setValueForKey(Value("$ITEM(name)"), "calloutTitleDisplayTemplate");
    screen->setValueForKey(Value(items), "dataSource");
    show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        if (!c.says) continue;
        EXPECT_EQ(log.count(std::string("Screen rooms: locationQuery gives \"") + c.where + "\", which the map cannot read: " +
                            c.says),
                  1)
            << log.all();
    }
    auto made = pins();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]->title(), "52.3728, 4.8936");
}

TEST_F(MapScreen, ADrillDownOnATextOfTwoNumbersShowsOneRedPinAtTheLargestZoom) {
    screen->setValueForKey(Value("48.85,2.35"), "dataSource");
    show();
    auto made = pins();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]->pinColor, 0u);
    // One pin is a region of no extent: the map holds it to its largest zoom.
    plat::CoordinateRegion shown = screen->mapView()->region();
    EXPECT_NEAR(shown.center.latitude, 48.85, 1e-6);
    EXPECT_GE(shown.span.latitudeDelta, plat::MapView::kMinimumSpan * 0.99);
}

TEST_F(MapScreen, KmlLayersAreParsedHiddenShownAndFitted) {
    std::string url = kx_test::TestHTTPServer::shared().url(std::string("/file?path=") + KX_FIXTURES_DIR + "/kml/canals.kml");
    screen->setValueForKey(Value(Dictionary::of({{"canals", url}})), "kmlLayers");
    show();
    auto parser = screen->kmlParser("canals");
    ASSERT_TRUE(parser);
    auto map = screen->mapView();
    EXPECT_TRUE(map->overlays().empty());  // parsed, but hidden
    EXPECT_FALSE(screen->layerIsVisible("canals"));

    // showLayers ignores names that are not configured.
    screen->showLayers(Value(Array::of({"nothing"})));
    EXPECT_TRUE(map->overlays().empty());
    screen->showLayer(Value("canals"));
    EXPECT_EQ(map->overlays().size(), parser->overlays().size());
    EXPECT_EQ(map->annotations().size(), parser->points().size());
    EXPECT_TRUE(screen->mapViewRendererForOverlay(*map, map->overlays()[0]));

    // The layer's bounds cover its shapes; zooming to it shows them.
    plat::MapRect bounds = screen->getBoundingMapRectForLayer("canals");
    ASSERT_FALSE(bounds.isNull());
    screen->zoomToLayer(Value("canals"));
    plat::MapRect shown = map->visibleMapRect();
    EXPECT_LE(shown.minX(), bounds.minX());
    EXPECT_GE(shown.maxX(), bounds.maxX());
    screen->hideLayer(Value("canals"));
    EXPECT_TRUE(map->overlays().empty());
}

// A map's layers are made while another map's layer is still on its way: the other's work waits
// on the network, and this one's does not wait for it.
TEST_F(MapScreen, AMapsLayersDoNotWaitForAnotherMapsLayerOnItsWay) {
    auto& server = kx_test::TestHTTPServer::shared();
    const std::string key = "map-layer-" + std::to_string(::getpid());
    auto waiting = std::make_shared<KXMapViewController>();
    waiting->setValueForKey(Value(Dictionary::of({{"slow", server.url("/held?key=" + key)}})), "kmlLayers");
    window->setRootViewController(waiting);
    window->layoutIfNeeded();
    ASSERT_TRUE(kx_test::runMainLoopUntil(
        [&] { return server.rawGet("/_held?key=" + key).find("\r\n\r\nheld") != std::string::npos; }));

    std::string url = server.url(std::string("/file?path=") + KX_FIXTURES_DIR + "/kml/canals.kml");
    screen->setValueForKey(Value(Dictionary::of({{"canals", url}})), "kmlLayers");
    window->setRootViewController(screen);
    window->layoutIfNeeded();
    const bool made = kx_test::runMainLoopUntil([&] { return screen->kmlParser("canals") != nullptr; }, 30);
    EXPECT_TRUE(waiting->isProcessingLayers()) << "the other map's layer is still on its way";
    server.rawGet("/_release?key=" + key);
    EXPECT_TRUE(made);
    EXPECT_TRUE(kx_test::runMainLoopUntil([&] { return !waiting->isProcessingLayers(); }));
}

// A layer reloaded from a source that must be downloaded keeps its shapes on the map while the
// download runs (the server holds its answer until the test lets it go), and the new parse's
// shapes take their place when it comes; a screen gone meanwhile is not touched.
TEST_F(MapScreen, AReloadedLayerKeepsItsShapesUntilItsNewOnesCome) {
    auto& server = kx_test::TestHTTPServer::shared();
    const std::string canals = server.url(std::string("/file?path=") + KX_FIXTURES_DIR + "/kml/canals.kml");
    struct Case {
        const char* label;
        const char* call;  // the operation that loads the layer again, by name
        bool gone;         // the screen is let go of before the answer comes
    };
    const Case cases[] = {
        {"reloaded, the screen still there", "reloadLayer:", false},
        // A parse by name of a shown layer: the shapes on the map are the new parse's alone.
        {"parsed by name, the screen still there", "parseKmlLayer:", false},
        {"reloaded, the screen gone meanwhile", "reloadLayer:", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        log_test::ConsoleLogCapture log;
        // A key of its own each time: a URL answered once is served from the cache after.
        static int serial = 0;
        const std::string key = "map-reload-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
        kx_test::KeptWaitReports waits([&] { server.rawGet("/_release?key=" + key); });
        screen = std::make_shared<KXMapViewController>();
        screen->setValueForKey(Value(Dictionary::of({{"pier", canals}})), "kmlLayers");
        show();
        screen->showLayer(Value("pier"));
        auto map = screen->mapView();
        const Ref<kx::KMLParser> before = screen->kmlParser("pier");
        ASSERT_TRUE(before);
        ASSERT_EQ(map->annotations().size(), before->points().size());

        // The layer's source is now one the server holds.
        screen->setValueForKey(
            Value(Dictionary::of({{"pier", server.url("/held?key=" + key + "&path=" + KX_FIXTURES_DIR + "/kml/pier.kml")}})),
            "kmlLayers");
        const kx::Method* call = screen->classInfo().method(c.call);
        ASSERT_TRUE(call);
        const Value name("pier");
        call->call(*screen, std::span<const Value>(&name, 1));
        ASSERT_TRUE(kx_test::runMainLoopUntil([&] {
            return server.rawGet("/_held?key=" + key).find("\r\n\r\nheld") != std::string::npos ||
                   !waits.reports().empty();
        }));
        ASSERT_TRUE(waits.reports().empty()) << waits.all();
        EXPECT_EQ(screen->kmlParser("pier"), before) << "the old shapes went before the new ones came";
        EXPECT_EQ(map->annotations().size(), before->points().size());
        EXPECT_EQ(map->overlays().size(), before->overlays().size());

        if (c.gone) {
            window->setRootViewController(nullptr);
            kx::Weak<KXMapViewController> left = screen;
            map.reset();
            screen.reset();
            ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return left.expired(); }));
        }
        server.rawGet("/_release?key=" + key);
        if (c.gone) {
            // The answer has come and been handed on when the download's line is logged.
            ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return log.count("Successfully downloaded resource") == 1; }));
            kx_test::drainMainLoop(0.05);
        } else {
            ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return screen->kmlParser("pier") != before; }));
            auto after = screen->kmlParser("pier");
            ASSERT_EQ(after->points().size(), 2u);
            // Only the new parse's shapes are on the map.
            EXPECT_EQ(map->annotations().size(), 2u);
            EXPECT_EQ(map->overlays().size(), after->overlays().size());
        }
        EXPECT_TRUE(waits.reports().empty()) << waits.all();
    }
}

// Two reloads of a layer under way at once: the later one's parse stays, whichever answer comes
// last.
TEST_F(MapScreen, TheLaterOfTwoReloadsOfALayerWins) {
    auto& server = kx_test::TestHTTPServer::shared();
    const std::string kml = std::string(KX_FIXTURES_DIR) + "/kml/";
    // Keys of their own each time: a URL answered once is served from the cache after.
    static int serial = 0;
    const std::string run = std::to_string(::getpid()) + "-" + std::to_string(++serial);
    const std::string first = "map-first-" + run;
    const std::string second = "map-second-" + run;
    log_test::ConsoleLogCapture log;
    screen->setValueForKey(Value(Dictionary::of({{"layer", server.url("/file?path=" + kml + "canals.kml")}})), "kmlLayers");
    show();
    const Ref<kx::KMLParser> shown = screen->kmlParser("layer");
    ASSERT_TRUE(shown);
    auto held = [&](const std::string& key) {
        return kx_test::runMainLoopUntil(
            [&] { return server.rawGet("/_held?key=" + key).find("\r\n\r\nheld") != std::string::npos; });
    };
    for (const auto& [key, file] : {std::pair{first, "canals.kml"}, std::pair{second, "pier.kml"}}) {
        screen->setValueForKey(
            Value(Dictionary::of({{"layer", server.url("/held?key=" + key + "&path=" + kml + file)}})), "kmlLayers");
        screen->reloadLayer(Value("layer"));
        ASSERT_TRUE(held(key));
    }
    server.rawGet("/_release?key=" + second);
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return screen->kmlParser("layer") != shown; }));
    auto later = screen->kmlParser("layer");
    EXPECT_EQ(later->points().size(), 2u) << "not the later reload's file";
    server.rawGet("/_release?key=" + first);
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return log.count("Successfully downloaded resource") == 2; }));
    kx_test::drainMainLoop(0.05);
    EXPECT_EQ(screen->kmlParser("layer"), later) << "the earlier reload's answer, come last, replaced the later one's";
}

// A layer whose document makes more than a layer may is refused with a line naming it and where
// it came from, on its first load and on a reload; a reload keeps the shapes it had, as a failed
// load does.
TEST_F(MapScreen, ALayerThatMakesTooMuchIsRefusedAndKeepsItsShapes) {
    auto& server = kx_test::TestHTTPServer::shared();
    const std::string canals = server.url(std::string("/file?path=") + KX_FIXTURES_DIR + "/kml/canals.kml");
    // A file of its own each run: a URL answered once is served from the cache after.
    const std::string file = ::testing::TempDir() + "/too-many-" + std::to_string(::getpid()) + ".kml";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << "<kml>";
        for (std::size_t i = 0; i <= kx::KMLParser::kMostPlacemarks; ++i) out << "<Placemark/>";
        out << "</kml>";
    }
    struct Remove {
        std::string path;
        ~Remove() { std::remove(path.c_str()); }
    } remove{file};
    const std::string tooMany = server.url("/file?path=" + file);
    const std::string refused = "KML layer 'layer' not read from " + tooMany + ": it makes more than " +
                                std::to_string(kx::KMLParser::kMostPlacemarks) + " placemarks, geometries and styles";
    log_test::ConsoleLogCapture log;
    for (bool reload : {false, true}) {
        SCOPED_TRACE(reload ? "a reload" : "the first load");
        const int before = log.count(refused);
        screen = std::make_shared<KXMapViewController>();
        screen->setValueForKey(Value(Dictionary::of({{"layer", reload ? canals : tooMany}})), "kmlLayers");
        show();
        const Ref<kx::KMLParser> shown = screen->kmlParser("layer");
        EXPECT_EQ(shown != nullptr, reload);
        if (reload) {
            screen->setValueForKey(Value(Dictionary::of({{"layer", tooMany}})), "kmlLayers");
            screen->reloadLayer(Value("layer"));
        }
        ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return log.count(refused) > before; }, 60));
        kx_test::drainMainLoop(0.05);
        EXPECT_EQ(log.count(refused), before + 1);
        EXPECT_EQ(screen->kmlParser("layer"), shown);
    }
}

// Every layer operation a configuration names is reached through the class's table, and each
// changes the layers the table below says, in order.
TEST_F(MapScreen, LayerOperationsAreReachedByName) {
    std::string url = kx_test::TestHTTPServer::shared().url(std::string("/file?path=") + KX_FIXTURES_DIR + "/kml/canals.kml");
    screen->setValueForKey(Value(Dictionary::of({{"canals", url}, {"locks", url}})), "kmlLayers");
    screen->setValueForKey(Value("$ITEM(where)"), "locationQuery");
    screen->setValueForKey(Value(Array::of({item("Louvre", "48.85, 2.35")})), "dataSource");
    show();
    ASSERT_TRUE(screen->kmlParser("canals"));
    ASSERT_EQ(pins().size(), 1u);
    const std::size_t shapes = screen->kmlParser("canals")->overlays().size();
    const std::size_t points = screen->kmlParser("canals")->points().size();
    ASSERT_GT(shapes, 0u);
    auto map = screen->mapView();
    auto call = [&](const char* selector, const Value& argument) {
        const kx::Method* m = screen->classInfo().method(selector);
        ASSERT_TRUE(m) << selector;
        std::vector<Value> args;
        if (m->arity == 1) args.push_back(argument);
        m->call(*screen, std::span<const Value>(args));
    };
    struct Step {
        const char* selector;
        Value argument;
        bool canals, locks, data;  // visibility afterwards
        std::size_t layersShown;    // KML layers whose shapes are on the map
        bool pinShown;
    };
    const Step steps[] = {
        {"toggleLayersVisibility:", Value(Array::of({"canals", "nowhere"})), true, false, true, 1, true},
        {"toggleAllKmlLayersVisibility", Value(), false, true, true, 1, true},
        {"toggleAllLayersVisibility", Value(), true, false, false, 1, false},
        {"showAllLayers", Value(), true, true, true, 2, true},
        {"removeLayers:", Value(Array::of({"locks", "dataLayer"})), true, true, true, 1, false},
        {"reloadLayers:", Value(Array::of({"locks"})), true, true, true, 2, false},
        {"removeLayer:", Value("canals"), true, true, true, 1, false},
        {"showLayer:", Value("dataLayer"), true, true, true, 1, false},  // already visible: no change
        {"removeAllLayers", Value(), true, true, true, 0, false},
    };
    for (const Step& s : steps) {
        call(s.selector, s.argument);
        EXPECT_EQ(screen->layerIsVisible("canals"), s.canals) << s.selector;
        EXPECT_EQ(screen->layerIsVisible("locks"), s.locks) << s.selector;
        EXPECT_EQ(screen->layerIsVisible("dataLayer"), s.data) << s.selector;
        EXPECT_EQ(map->overlays().size(), s.layersShown * shapes) << s.selector;
        EXPECT_EQ(map->annotations().size(), s.layersShown * points + (s.pinShown ? 1 : 0)) << s.selector;
    }
}

// Quitting while a long list's pins are still being made: the termination stops the worker
// and waits for it, so nothing of it runs on while the process tears down what it reads. The
// child turns any pin-making after the termination into a crash; it must end cleanly.
using MapScreenDeathTest = MapScreen;

TEST_F(MapScreenDeathTest, QuittingWhileThePinsAreBuiltStopsTheWorkerFirst) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto items = Array::make();
            // Items without a location: each one is logged by the worker as it is taken.
            for (int i = 0; i < 40000; ++i) items->addObject(item("Nowhere", ""));
            screen->setValueForKey(Value("$ITEM(where)"), "locationQuery");
            screen->setValueForKey(Value(items), "dataSource");
            auto app = plat::Application::sharedApplication();
            app->launch();
            window->setRootViewController(screen);
            window->layoutIfNeeded();
            app->terminate();
            kx::KXLogSetConsoleSink([](std::string_view line) {
                if (line.find("Location query must not be empty.") == std::string_view::npos) return;
                std::fputs("a pin was made after the termination\n", stderr);
                std::abort();
            });
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// The map's workers are owned threads like any other: the application's end tells each to stop
// and joins it within the end's bound; one that does not end in time is named, not waited for.
TEST(MapWorkers, TheApplicationsEndStopsThemAndNamesOneThatDoesNotEndInTime) {
    struct Case {
        const char* what;
        bool heedsStop;
        double bound;
        std::vector<std::string> stillRunning;
    };
    const Case cases[] = {
        {"a worker that looks at its stop flag", true, 30, {}},
        {"a worker held by something the end cannot reach", false, 0, {"KXMapViewController processLayers thread"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::mutex m;
        std::condition_variable cv;
        bool released = false;
        std::atomic<bool> started{false};
        std::atomic<bool> stopSeen{false};
        ASSERT_TRUE(kx::KXMapWorkers::shared().start(&c, "KXMapViewController processLayers thread",
                                                     [&](const std::atomic<bool>& stop) {
                                                         started = true;
                                                         if (c.heedsStop) {
                                                             while (!stop) std::this_thread::yield();
                                                             stopSeen = true;
                                                             return;
                                                         }
                                                         std::unique_lock lock(m);
                                                         cv.wait(lock, [&] { return released; });
                                                     }));
        ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return started.load(); }));
        EXPECT_EQ(plat::Thread::endAll(c.bound), c.stillRunning);
        EXPECT_EQ(stopSeen.load(), c.heedsStop);
        {
            std::lock_guard lock(m);
            released = true;
        }
        cv.notify_all();
        EXPECT_TRUE(KXMapViewController::stopAllWorkers(30));
        EXPECT_EQ(plat::Thread::endAll(30), std::vector<std::string>{});
    }
}

TEST_F(MapScreen, RegionArithmetic) {
    // A rectangle 1000 points wide is shown 10000 either side; one 40000 wide, 22000. The map
    // is taller than wide, so fitting it to the view keeps the width: the longitude span is
    // exactly twice the half width (less the tweak's 0.05 percent), about the rectangle's middle.
    struct Case {
        double width;
        double halfWidth;
    } cases[] = {{1000, 10000}, {40000, 22000}, {18181, 10000}, {18182, 10000.1}};
    screen->view();
    for (const Case& c : cases) {
        plat::MapRect rect{{100000000, 100000000}, {c.width, c.width}};
        plat::CoordinateRegion region = screen->boundingBoxforMapRect(rect);
        const double degreesPerPoint = 360.0 / plat::kMapSizeWorld;
        EXPECT_NEAR(region.span.longitudeDelta, 2 * c.halfWidth * degreesPerPoint * 0.9995, 1e-9) << c.width;
        plat::Coordinate2D middle = plat::coordinateForMapPoint({rect.midX(), rect.midY()});
        EXPECT_NEAR(region.center.longitude, middle.longitude, 1e-9) << c.width;
        EXPECT_NEAR(region.center.latitude, middle.latitude, 1e-6) << c.width;
    }
    // The fitted region of pins spreads them over 100 parts of 110: five parts of room each side.
    plat::Coordinate2D west{48.0, 2.0}, east{48.2, 2.6};
    plat::MapRect pins = KXMapViewController::mapRectForLocations({west, east}, 5.0, 0.0);
    plat::MapPoint w = plat::mapPointForCoordinate(west), e = plat::mapPointForCoordinate(east);
    EXPECT_NEAR(pins.size.width, (e.x - w.x) * 1.1, 1e-6);
    EXPECT_NEAR(pins.minX(), w.x - (e.x - w.x) * 0.05, 1e-6);
    EXPECT_NEAR(pins.midX(), (w.x + e.x) / 2, 1e-6);
    // Inflating and the minimum span.
    plat::MapRect one = KXMapViewController::mapRectForLocations({{10, 10}}, 5.0, 0.0);
    EXPECT_EQ(one.size.width, 0);
    plat::MapRect square = KXMapViewController::mapRectForLocations({{10, 10}}, 5.0, 10000);
    EXPECT_EQ(square.size.width, 10000);
    EXPECT_TRUE(KXMapViewController::mapRectForLocations({}, 5, 0).isNull());
    EXPECT_TRUE(KXMapViewController::coordinateIsValid({90, -180}));
    log_test::ConsoleLogCapture log;
    EXPECT_FALSE(KXMapViewController::coordinateIsValid({90.0001, 0}));
    EXPECT_EQ(log.count("Invalid location coordinate: lat = 90.0001"), 1);
    // The tweak takes the smaller span for draws up to 50 and the larger above.
    plat::CoordinateRegion r{{1, 1}, {2, 2}};
    EXPECT_DOUBLE_EQ(screen->tweakRegion(r).span.latitudeDelta, 2 * 0.9995);
    KXMapViewController::setRandomSource([] { return 151L; });
    EXPECT_DOUBLE_EQ(screen->tweakRegion(r).span.longitudeDelta, 2 * 1.0005);
}

// A pin stands on its point: fitted to its pins, the map keeps the northern pin's head clear of
// the navigation bar and every pin inside the part of the map that no bar covers, a pin's width
// away from every edge, whether the pins are the screen's items or a layer's placemarks, and
// whether they lie north and south or west and east of each other.
TEST_F(MapScreen, FittedPinsStandWhollyInTheUncoveredMap) {
    struct Case {
        const char* name;
        bool layer;
        const char* first = "52.460,4.890";
        const char* second = "52.300,4.900";
    } cases[] = {{"items", false}, {"layer", true}, {"west and east", false, "52.370,4.800", "52.370,4.990"}};
    for (const Case& c : cases) {
        screen = std::make_shared<KXMapViewController>();
        screen->setValueForKey(Value("Places"), "title");
        if (c.layer) {
            std::string url =
                kx_test::TestHTTPServer::shared().url(std::string("/file?path=") + KX_FIXTURES_DIR + "/kml/pier.kml");
            screen->setValueForKey(Value(Dictionary::of({{"pier", url}})), "kmlLayers");
            screen->setValueForKey(Value(true), "showsKmlLayers");
        } else {
            screen->setValueForKey(Value("$ITEM(where)"), "locationQuery");
            screen->setValueForKey(Value(Array::of({item("North pier", c.first), item("South gate", c.second)})),
                                   "dataSource");
        }
        auto nav = kx::KXNavigationController::withRootViewController(screen);
        window->setRootViewController(nav);
        window->layoutIfNeeded();
        ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return !screen->isProcessingLayers(); })) << c.name;
        kx_test::drainMainLoop(0.05);
        auto map = screen->mapView();
        auto check = [&](const std::string& step) {
            map->layoutIfNeeded();
            ASSERT_EQ(map->annotations().size(), 2u) << step;
            const plat::Rect bar = nav->navigationBar()->convertRectToView(nav->navigationBar()->bounds(), nullptr);
            const plat::Rect shown = map->convertRectToView(map->bounds(), nullptr);
            for (const auto& annotation : map->annotations()) {
                auto view = map->viewForAnnotation(annotation);
                ASSERT_TRUE(view) << step << ": " << annotation->title() << " is off the map";
                plat::Rect pin = view->convertRectToView(view->bounds(), nullptr);
                EXPECT_GE(pin.minY(), bar.maxY()) << step << ": " << annotation->title() << " under the bar";
                const double margin = plat::PinAnnotationView::kPinSize.width - 1;
                EXPECT_GE(pin.minY(), shown.minY()) << step << ": " << annotation->title();
                EXPECT_LE(pin.maxY(), shown.maxY() - margin) << step << ": " << annotation->title();
                EXPECT_GE(pin.minX(), shown.minX() + margin / 2) << step << ": " << annotation->title();
                EXPECT_LE(pin.maxX(), shown.maxX() - margin / 2) << step << ": " << annotation->title();
            }
        };
        check(std::string(c.name) + " fitted");
        // A zoom to the layer by name keeps the same room.
        if (c.layer) {
            screen->zoomToLayer(Value("pier"));
            kx_test::drainMainLoop(0.05);
            check("zoomed to the layer");
        }
        window->setRootViewController(nullptr);
        kx_test::runMainLoopUntil([&] { return !screen->isProcessingLayers(); });
    }
}

TEST_F(MapScreen, AnAnchorAloneIsFittedWithRoomAroundIt) {
    screen->setValueForKey(Value("40.0,-74.0"), "anchorQuery");
    show();
    EXPECT_TRUE(screen->anchorResolved());
    EXPECT_DOUBLE_EQ(screen->anchor().latitude, 40.0);
    plat::MapRect fitted = plat::mapRectForCoordinateRegion(screen->getBoundingRegion());
    // The anchor's box (a tenth wider than its 100000 map points) fills the width less a pin's
    // width of room on either side.
    const double width = screen->mapView()->bounds().width();
    EXPECT_NEAR(fitted.size.width, 110000 * width / (width - 2 * plat::PinAnnotationView::kPinSize.width), 130);
    // An address anchor is geocoded on the worker, not taken as (0, 0).
    auto other = std::make_shared<KXMapViewController>();
    other->setValueForKey(Value("Dam 1, Amsterdam"), "anchorQuery");
    screen = other;
    show();
    EXPECT_TRUE(screen->anchorResolved());
    EXPECT_DOUBLE_EQ(screen->anchor().latitude, 52.373);
}

}  // namespace
