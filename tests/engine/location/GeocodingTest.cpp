// Geocoding: coordinates from texts, addresses looked up off the main thread (and near a hint),
// the placemark dictionary, reverse lookups after location updates and the manager's failures.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "engine/app/KXAppDelegate.h"
#include "engine/config/KXPoint.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"
#include "platform/ui/DeviceManagers.h"
#include "platform/ui/Geocoder.h"
#include "platform/ui/Location.h"
#include "platform/ui/LocationManagerDelegate.h"
#include "platform/ui/Placemark.h"
#include "support/ConsoleLogCapture.h"
#include "support/MainLoopWait.h"

using kx::KXAppDelegate;
using kx::Ref;
using kx::Value;

namespace {

// Checks how texts become coordinates, how addresses are geocoded and how location updates turn
// into a placemark dictionary, using a small table of places instead of a real geocoder. The rows
// built here are loaded before each test and cleared after it. Geocoder answers arrive on the main
// thread, so address lookups run on a worker while the test turns the main loop. Location updates
// are handed straight to the delegate, which does its reverse lookup in the background and shows
// progress through its updating flag and its placemark.
Value place(const char* query, double lat, double lon, const char* locality, const char* street = "") {
    return Value(kx::Dictionary::of({{"query", query},
                                     {"latitude", lat},
                                     {"longitude", lon},
                                     {"locality", locality},
                                     {"thoroughfare", street},
                                     {"country", "Netherlands"},
                                     {"postalCode", "1012"}}));
}

class Geocoding : public ::testing::Test {
protected:
    void SetUp() override {
        // Two rows share the query "Station", so only a hint can make the second one win.
        plat::Geocoder::loadTable(Value(kx::Array::of({
            place("Dam 1, Amsterdam", 52.373, 4.893, "Amsterdam", "Dam"),
            place("Station", 52.379, 4.900, "Amsterdam"),
            place("Station", 51.925, 4.469, "Rotterdam"),
        })));
        delegate = std::make_shared<KXAppDelegate>();
        // The delegate is created without an app launch, so the flag is set by hand for the update
        // test.
        delegate->locationAvailable = true;
        manager = std::make_shared<plat::LocationManager>();
    }
    void TearDown() override { plat::Geocoder::clearTable(); }

    // Looks the text up on a worker thread, as screens do, turning the main loop meanwhile.
    plat::Coordinate2D lookUp(const char* text, Ref<kx::KXPoint> hint = nullptr) {
        // The flag is atomic because two threads use it. The result is a plain value, written
        // before the flag is set and read only after the join.
        std::atomic<bool> done{false};
        plat::Coordinate2D result;
        std::thread worker([&] {
            result = delegate->locationFromStringNearLocationHint(Value(text), hint);
            done = true;
        });
        // Joining straight away would block the main thread, and the answer the worker is waiting
        // for could not be delivered.
        kx_test::runMainLoopUntil([&] { return done.load(); });
        worker.join();
        return result;
    }

    // The manager is passed only as the sender; it does not produce the location itself.
    void updateTo(double lat, double lon) {
        delegate->locationManagerDidUpdateLocations(*manager, {std::make_shared<plat::Location>(lat, lon)});
    }

    Ref<KXAppDelegate> delegate;
    Ref<plat::LocationManager> manager;
};

TEST_F(Geocoding, CoordinatesFromText) {
    // The text must have exactly two parts separated by a comma, otherwise both numbers are 0.
    // Each part is then read on its own: in "1.2.3,4" the first part fails and gives 0, while the
    // second still gives 4. Values that are not strings give 0, 0.
    struct Case {
        Value text;
        double latitude, longitude;
    } cases[] = {
        {Value("52.37, 4.89"), 52.37, 4.89}, {Value(" -33.9 ,151.2 "), -33.9, 151.2},
        {Value("52.37,4.89,0"), 0, 0},       {Value("52.37"), 0, 0},
        {Value("52.37;4.89"), 0, 0},         {Value("1.2.3,4"), 0, 4},
        {Value(), 0, 0},                     {Value(5), 0, 0},
    };
    // Read the same on a device whose decimal mark is a comma.
    plat::Locale::setCurrent(plat::Locale("de_DE"));
    // The checks are EXPECT, not ASSERT, so a mismatch does not leave the loop early and the
    // locale is still reset for later tests.
    for (const Case& c : cases) {
        plat::Coordinate2D got = KXAppDelegate::coordinateFromString(c.text);
        EXPECT_DOUBLE_EQ(got.latitude, c.latitude) << c.text.description();
        EXPECT_DOUBLE_EQ(got.longitude, c.longitude) << c.text.description();
    }
    plat::Locale::resetCurrent();
}

TEST_F(Geocoding, AddressesAreLookedUpOffTheMainThread) {
    log_test::ConsoleLogCapture log;
    plat::Coordinate2D numeric = lookUp("52.1, 5.1");
    EXPECT_DOUBLE_EQ(numeric.latitude, 52.1);
    EXPECT_TRUE(plat::Geocoder::addressQueries().empty());  // numbers are never geocoded

    // A comma alone does not make a text numeric: neither part reads as a number, so this goes to
    // the geocoder. It matches the table row despite its lower case and trailing space.
    plat::Coordinate2D dam = lookUp("dam 1, amsterdam ");
    EXPECT_DOUBLE_EQ(dam.latitude, 52.373);
    EXPECT_DOUBLE_EQ(dam.longitude, 4.893);
    EXPECT_EQ(plat::Geocoder::addressQueries().size(), 1u);

    // Near a hint (x longitude, y latitude) the nearer of two places wins.
    EXPECT_DOUBLE_EQ(lookUp("Station").latitude, 52.379);
    EXPECT_DOUBLE_EQ(lookUp("Station", kx::KXPoint::pointWithXAndY(4.47f, 51.92f)).latitude, 51.925);

    // An address that is not found gives the default coordinate and one log line, so a caller
    // cannot tell it from a real 0, 0 by the value alone.
    plat::Coordinate2D nowhere = lookUp("Atlantis");
    EXPECT_EQ(nowhere, (plat::Coordinate2D{}));
    EXPECT_EQ(log.count("[C] Error processing location: Atlantis"), 1);

}

// The geocoder answers on the main thread: asked there, an address is not waited for (the loop
// is not turned under the caller either) and finds nothing, with a line; numbers still read.
TEST_F(Geocoding, OnTheMainThreadAnAddressIsNotWaitedFor) {
    log_test::ConsoleLogCapture log;
    int turns = 0;
    // This block can run only if the main loop turns, so a count still at 0 after the call shows
    // that the lookup did not turn it.
    plat::RunLoop::main()->perform([&] { ++turns; });
    EXPECT_EQ(delegate->locationFromStringNearLocationHint(Value("Dam 1, Amsterdam"), nullptr), (plat::Coordinate2D{}));
    EXPECT_EQ(turns, 0);
    EXPECT_TRUE(plat::Geocoder::addressQueries().empty());
    EXPECT_EQ(log.count("[C] Unable to process location: Dam 1, Amsterdam"), 1);
    EXPECT_DOUBLE_EQ(delegate->locationFromStringNearLocationHint(Value("52.1, 5.1"), nullptr).latitude, 52.1);
    // The queued block refers to a local variable, so it has to run before the test returns.
    kx_test::runMainLoopUntil([&] { return turns == 1; });
}

TEST_F(Geocoding, ThePlacemarkDictionary) {
    EXPECT_FALSE(KXAppDelegate::placemarkDictionaryWithCLPlacemark(nullptr));
    auto bare = std::make_shared<plat::Placemark>();
    auto d = KXAppDelegate::placemarkDictionaryWithCLPlacemark(bare);
    // A placemark without a location still gets coordinates, written as zeros with six decimals,
    // whereas missing address parts leave their keys out altogether.
    EXPECT_EQ(d->objectForKey("latitude"), Value("0.000000"));
    EXPECT_EQ(d->objectForKey("latlng"), Value("0.000000,0.000000"));
    EXPECT_FALSE(d->objectForKey("address").isPresent());
    EXPECT_FALSE(d->objectForKey("CountryName").isPresent());

    auto dam = std::make_shared<plat::Placemark>();
    dam->location = plat::Coordinate2D{52.373, 4.893};
    dam->thoroughfare = "Dam";
    dam->subThoroughfare = "1";
    dam->locality = "Amsterdam";
    dam->postalCode = "1012";
    dam->country = "Netherlands";
    d = KXAppDelegate::placemarkDictionaryWithCLPlacemark(dam);
    // Street and number form the first line, postal code and locality the second.
    EXPECT_EQ(d->objectForKey("address"), Value("Dam 1\n1012 Amsterdam"));  // without the country
    EXPECT_EQ(d->objectForKey("CountryName"), Value("Netherlands"));
    EXPECT_EQ(d->objectForKey("ThoroughfareName"), Value("Dam"));
    EXPECT_EQ(d->objectForKey("SubThoroughfareName"), Value("1"));
    // Longitude comes first under this key, the reverse of "latlng".
    EXPECT_EQ(d->objectForKey("lnglat"), Value("4.893000,52.373000"));
}

TEST_F(Geocoding, LocationUpdatesLookUpThePlacemarkOneAtATime) {
    log_test::ConsoleLogCapture log;
    updateTo(52.3731, 4.8931);
    EXPECT_TRUE(delegate->placemarkUpdating);
    updateTo(10, 10);  // ignored while the lookup runs
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return delegate->placemark.load() != nullptr; }));
    // The placemark and the flag are waited for separately, because an update sent while the flag
    // is still set would be ignored.
    kx_test::runMainLoopUntil([&] { return !delegate->placemarkUpdating; });
    Ref<kx::Dictionary> first = delegate->placemark;
    EXPECT_EQ(first->objectForKey("LocalityName"), Value("Amsterdam"));
    // The latitude is that of the update, 52.3731, not the 52.373 of the table row that supplied
    // the locality.
    EXPECT_EQ(first->objectForKey("latitude"), Value("52.373100"));
    EXPECT_EQ(log.count("Starting thread: Update placemark thread"), 1);

    // A failing lookup keeps the placemark, and the next update tries again.
    updateTo(0, 0);
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return !delegate->placemarkUpdating; }));
    EXPECT_EQ(log.count("[C] Error processing location:"), 1);
    // Compares with the dictionary kept from the first lookup, so a failure must leave that result
    // in place.
    EXPECT_EQ(delegate->placemark.load(), first);
    updateTo(51.926, 4.47);
    ASSERT_TRUE(kx_test::runMainLoopUntil(
        [&] { return delegate->placemark.load()->objectForKey("LocalityName") == Value("Rotterdam"); }));

    // Once the user denies location services, updates stop and no lookup starts.
    kx_test::runMainLoopUntil([&] { return !delegate->placemarkUpdating; });
    // Updating is switched on first, so that the denial has something to stop.
    manager->startUpdatingLocation();
    delegate->locationManagerDidFailWithError(*manager, kx::Error::make(plat::kCLErrorDomain, plat::kCLErrorDenied));
    EXPECT_FALSE(manager->isUpdatingLocation());
    EXPECT_EQ(log.count("User has denied location services"), 1);
    updateTo(52.3731, 4.8931);
    EXPECT_FALSE(delegate->placemarkUpdating);
    // Three lookups started: the first update, the failing one at 0, 0 and the one near Rotterdam.
    // The update sent during the first lookup and the one after the denial add none.
    EXPECT_EQ(log.count("Starting thread: Update placemark thread"), 3);

    // An error other than a denial only logs that it is retrying.
    delegate->locationManagerDidFailWithError(*manager, kx::Error::make(plat::kCLErrorDomain, 0));
    EXPECT_EQ(log.count("Location manager unable to determine location. Retrying"), 1);
}

}  // namespace
