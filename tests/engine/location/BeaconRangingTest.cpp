// Beacons: ranging starts with an entry into a ranging region; the nearest beacon, its
// stability (dwell), the nearest-changed, approach and retreat actions with their cool-downs,
// the status values, the bump gesture and the Bluetooth state.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/actions/KXActionInvocation.h"
#include "engine/actions/KXActionManager.h"
#include "engine/app/AppLaunchHarness.h"
#include "engine/app/KXRegion.h"
#include "engine/config/KXConfig.h"
#include "engine/config/KXConfiguredAction.h"
#include "platform/runtime/Error.h"
#include "platform/ui/Beacon.h"
#include "platform/ui/BeaconRegion.h"
#include "platform/ui/DeviceManagers.h"
#include "platform/ui/LocationManagerDelegate.h"
#include "platform/ui/LocationService.h"

using app_test::LaunchHarness;
using kx::KXConfig;
using kx::KXRegion;
using kx::Ref;
using kx::Value;
using plat::Proximity;

namespace {

// Drives a launched app with simulated region entries, beacon reports, accelerometer samples and
// Bluetooth states, then checks which actions ran and what the status values say. The fixture
// launches with one configured region and enters it, so a test body starts with ranging under way.
// Reports go in through the shared location service, and results come back as status values and as
// the action ids this manager records instead of running them. Dwell is counted in reports, while
// cool-downs are measured on the harness clock, which the tests move themselves. The location
// service, action manager and device state are shared between tests, so the fixture puts them
// back.
class RecordingActionManager : public kx::KXActionManager {
public:
    void invokeActionId(const Value& actionId, const kx::KXActionInvocation&) override {
        invoked.push_back(actionId.isString() ? actionId.str() : std::string());
    }
    // The record is not cleared during a test, so expected counts are running totals: a 2 means
    // one more run since the 1 checked earlier.
    int count(const std::string& id) const { return static_cast<int>(std::count(invoked.begin(), invoked.end(), id)); }
    std::vector<std::string> invoked;
};

Ref<kx::KXConfiguredAction> action(const char* id) {
    auto a = std::make_shared<kx::KXConfiguredAction>();
    a->actionId_ = id;
    return a;
}

// Joins the uids set in mall(), "mall" for the config and "shop" for the region, with "-#-".
// Changing either uid there means changing this text too.
constexpr const char* kShopId = "mall-#-shop";
const char* const kRangingKeys[] = {"ranging_beacon_region_config", "ranging_beacon_region_detail",
                                    "ranging_beacon_region_uid",    "ranging_beacon_region_uuid",
                                    "nearest_beacon_detail",        "nearest_beacon_major",
                                    "nearest_beacon_minor",         "nearest_beacon_proximity"};

// The region sets a major but no minor, so beacons 1, 2 and 3 of major 1 all belong to it. Each of
// the four beacon events gets its own action id, which lets a test tell them apart. No cool-down
// is set, so the tests run with the defaults until one overrides them.
Ref<KXConfig> mall() {
    auto c = std::make_shared<KXConfig>();
    c->uid_ = "mall";
    auto shop = std::make_shared<KXRegion>();
    shop->uid_ = "shop";
    shop->type_ = 2;
    shop->enabled_ = true;
    shop->uuid_ = "e2c56db5-dffb-48d2-b060-d0f5a71096e0";
    shop->majorId_ = 1;
    shop->range_ = true;
    shop->nearestBeaconChangedAction_ = action("nearest");
    shop->approachBeaconAction_ = action("approach");
    shop->retreatBeaconAction_ = action("retreat");
    shop->bumpBeaconAction_ = action("bump");
    c->addRegion(Value(shop));
    return c;
}

class Beacons : public ::testing::Test {
protected:
    // Order matters: the service is emptied before anything registers with it, and the recorder
    // and the config are in place before the launch that uses them.
    void SetUp() override {
        plat::LocationService::shared().reset();
        kx::KXActionManager::setSharedInstance(actions);
        h.setMaster(mall());
        h.launchThroughApplication();
        // The device walks into the shop: ranging starts with the entry tasks.
        plat::LocationService::shared().enterRegion(kShopId);
        h.clock->runUntilIdle();
        // Draining, moving one second and draining again finishes both the work queued by the
        // entry and the work that falls due within that second.
        h.clock->advance(1.0);
        h.clock->runUntilIdle();
    }
    void TearDown() override {
        kx::KXActionManager::setSharedInstance(nullptr);
        plat::LocationService::shared().reset();
        // The Bluetooth test switches the device state off, and later tests would otherwise launch
        // with it off.
        plat::PeripheralManager::setDeviceState(plat::PeripheralManager::kStatePoweredOn);
    }
    // One ranging report of these beacons (major 1), delivered.
    void hear(std::vector<std::tuple<int, Proximity, double>> beacons, int times = 1) {
        std::vector<plat::BeaconReading> readings;
        for (auto [minor, proximity, accuracy] : beacons) {
            readings.push_back({"", 1, static_cast<std::uint16_t>(minor), proximity, accuracy});
        }
        // The queue is drained after each report, so four repeats arrive as four separate
        // readings, which is what the dwell count depends on.
        for (int i = 0; i < times; ++i) {
            plat::LocationService::shared().rangeBeacons(readings);
            h.clock->runUntilIdle();
        }
    }
    std::string status(const char* key) { return h.delegate->statusValueForKey(key).str(); }
    // Returns the delegate's own region, so a test can change its settings while the app runs.
    Ref<KXRegion> shop() { return h.delegate->getKXRegionFromFullIdentifier(kShopId); }

    LaunchHarness h;
    std::shared_ptr<RecordingActionManager> actions = std::make_shared<RecordingActionManager>();
};

TEST_F(Beacons, TheNearestBeaconIsTheClosestThenTheMostAccurateThenTheFirst) {
    ASSERT_EQ(h.delegate->rangedRegion, Value(kShopId));
    // The cases separate the criteria. Immediate at 5.0 beats near at 2.0, so proximity comes
    // before accuracy; at equal proximity 0.8 beats 1.5; a full tie keeps the first one listed. An
    // unknown proximity does not count even at 0.1, which leaves the same result as an empty
    // report.
    struct Case {
        std::vector<std::tuple<int, Proximity, double>> beacons;
        const char* detail;
        const char* proximity;
    } cases[] = {
        {{{1, Proximity::Near, 2.0}, {2, Proximity::Immediate, 5.0}}, "shop/1/2", "immediate"},
        {{{1, Proximity::Near, 1.5}, {2, Proximity::Near, 0.8}}, "shop/1/2", "near"},
        {{{1, Proximity::Far, 1.0}, {2, Proximity::Far, 1.0}}, "shop/1/1", "far"},
        {{{1, Proximity::Unknown, 0.1}}, "", "outside"},
        {{}, "", "outside"},
    };
    for (const Case& c : cases) {
        // A reading from another region is acted on at once.
        h.delegate->setStatusValueForKey(Value("elsewhere"), "kx_beacon_last_identifier");
        hear(c.beacons);
        EXPECT_EQ(status("nearest_beacon_detail"), c.detail);
        EXPECT_EQ(status("nearest_beacon_proximity"), c.proximity);
    }
    // The minor reads "any" because the shop region names none.
    EXPECT_EQ(status("ranging_beacon_region_detail"), "shop/1/any");
    EXPECT_EQ(status("ranging_beacon_region_uuid"), "e2c56db5-dffb-48d2-b060-d0f5a71096e0");
    EXPECT_EQ(status("ranging_beacon_region_config"), "mall");
}

// With a beacon already known, a changed reading has to arrive four times: the reports count 0, 1,
// 2, 3 and the last one is acted on. That is why most calls here pass 4.
TEST_F(Beacons, ChangesAreActedOnOnceStableAndActionsRespectTheirCoolDowns) {
    // One report is enough here, because no beacon was known before it.
    hear({{2, Proximity::Near, 1.0}});
    EXPECT_EQ(actions->count("nearest"), 1);  // [none] to shop/1/2
    EXPECT_EQ(status("nearest_beacon_major"), "1");
    EXPECT_EQ(status("nearest_beacon_minor"), "2");

    // Closer: the changed reading counts 0, acted on at the fourth identical one.
    hear({{2, Proximity::Immediate, 0.3}}, 3);
    EXPECT_EQ(actions->count("approach"), 0);
    // The status value waits for the dwell as well, so after three reports it still gives the old
    // proximity.
    EXPECT_EQ(status("nearest_beacon_proximity"), "near");
    hear({{2, Proximity::Immediate, 0.3}});
    EXPECT_EQ(actions->count("approach"), 1);
    hear({{2, Proximity::Immediate, 0.3}}, 2);  // unchanged: nothing more
    EXPECT_EQ(actions->count("approach"), 1);

    // Leaving "immediate" retreats; away and back within the cool-down does not approach again.
    hear({{2, Proximity::Near, 1.0}}, 4);
    EXPECT_EQ(actions->count("retreat"), 1);
    hear({{2, Proximity::Immediate, 0.3}}, 4);
    EXPECT_EQ(actions->count("approach"), 1);
    // Moves past the cool-downs of both the first retreat and the first approach, so each can run
    // once more below.
    h.clock->advance(61);
    hear({{2, Proximity::Near, 1.0}}, 4);
    EXPECT_EQ(actions->count("retreat"), 2);
    hear({{2, Proximity::Immediate, 0.3}}, 4);
    EXPECT_EQ(actions->count("approach"), 2);
    // Near to far is no retreat from "immediate".
    hear({{2, Proximity::Near, 1.0}}, 4);
    // The retreat just before this was held back by its cool-down. Waiting it out shows that the
    // next report runs nothing because of the proximities, not because of the time.
    h.clock->advance(61);
    hear({{2, Proximity::Far, 4.0}}, 4);
    EXPECT_EQ(actions->count("retreat"), 2);

    // A new nearest beacon runs only the nearest-changed action, whatever its proximity did.
    hear({{3, Proximity::Immediate, 0.2}}, 4);
    EXPECT_EQ(actions->count("nearest"), 2);
    EXPECT_EQ(actions->count("approach"), 2);
    EXPECT_EQ(status("nearest_beacon_detail"), "shop/1/3");

    // An unreadable cool-down counts as 0: only a repeat within the same second is held back.
    shop()->approachBeaconCoolDown_ = "abc";
    // The beacon is already immediate, so it must first settle at near before a return to
    // immediate can be an approach.
    hear({{3, Proximity::Near, 1.0}}, 4);
    hear({{3, Proximity::Immediate, 0.2}}, 4);
    EXPECT_EQ(actions->count("approach"), 3);
    hear({{3, Proximity::Near, 1.0}}, 4);
    hear({{3, Proximity::Immediate, 0.2}}, 4);
    EXPECT_EQ(actions->count("approach"), 3);
    // The clock stood still between the last two approaches. After 1.5 seconds the same sequence
    // runs the action again.
    h.clock->advance(1.5);
    hear({{3, Proximity::Near, 1.0}}, 4);
    hear({{3, Proximity::Immediate, 0.2}}, 4);
    EXPECT_EQ(actions->count("approach"), 4);
}

TEST_F(Beacons, TheBumpRunsItsActionOnlyNearAnImmediateBeacon) {
    // As the first beacon heard, it is accepted from a single report, so the last proximity is
    // immediate at once.
    hear({{2, Proximity::Immediate, 0.3}});
    auto sample = [&](double x) {
        h.delegate->motionManager->deliverAccelerometerSample(plat::MotionManager::Acceleration{x, 0, 0});
        h.clock->runUntilIdle();
    };
    ASSERT_TRUE(h.delegate->motionManager->isAccelerometerActive());
    sample(1.5);  // jolt 1.2
    EXPECT_EQ(actions->count("bump"), 1);
    h.clock->advance(0.5);
    sample(-0.3);  // jolt 2.4, half a second after the last bump
    EXPECT_EQ(actions->count("bump"), 1);
    h.clock->advance(0.7);
    // Writing the stored proximity directly avoids the four reports a real change would need.
    h.delegate->setStatusValueForKey(Value("near"), "kx_beacon_last_proximity");
    sample(1.5);  // a bump, but not near an immediate beacon: its time is still kept
    EXPECT_EQ(actions->count("bump"), 1);
    h.delegate->setStatusValueForKey(Value("immediate"), "kx_beacon_last_proximity");
    h.clock->advance(0.5);
    sample(-0.3);
    EXPECT_EQ(actions->count("bump"), 1);
    // This is 1.3 seconds after the bump whose time was kept and 0.8 after the sample that was
    // held back.
    h.clock->advance(0.8);
    sample(1.5);
    EXPECT_EQ(actions->count("bump"), 2);
    sample(1.5);  // small jolt: nothing
    EXPECT_EQ(actions->count("bump"), 2);
}

TEST_F(Beacons, LeavingTheRangedRegionClearsTheRangingValues) {
    hear({{2, Proximity::Near, 1.0}});
    EXPECT_EQ(status("nearest_beacon_detail"), "shop/1/2");
    // The exit must undo three things: the status values, the delegate's ranged region and the
    // manager's own ranging.
    plat::LocationService::shared().exitRegion(kShopId);
    h.clock->runUntilIdle();
    for (const char* key : kRangingKeys) EXPECT_EQ(status(key), "") << key;
    EXPECT_EQ(h.delegate->rangedRegion, Value(""));
    EXPECT_TRUE(h.delegate->locationManager->rangedRegions().empty());

    // Back inside: ranging starts again from the entry.
    plat::LocationService::shared().enterRegion(kShopId);
    h.clock->runUntilIdle();
    h.clock->advance(1.0);
    EXPECT_EQ(h.delegate->rangedRegion, Value(kShopId));
}

TEST_F(Beacons, BluetoothOffIsReportedAndHoldsBackMonitoringRetries) {
    EXPECT_EQ(h.delegate->peripheralState, plat::PeripheralManager::kStatePoweredOn);
    plat::PeripheralManager::setDeviceState(plat::PeripheralManager::kStatePoweredOff);
    // SetUp has already launched with Bluetooth on, so a second launch is needed for the delegate
    // to meet the new state.
    h.launchThroughApplication();
    EXPECT_EQ(h.delegate->peripheralState, plat::PeripheralManager::kStatePoweredOff);
    EXPECT_EQ(h.count("CoreBluetooth peripheral state must be 'powered on'"), 1);

    auto monitored = h.delegate->locationManager->monitoredRegions();
    ASSERT_EQ(monitored.size(), 1u);
    // Drops the lines of the launches, so the counts below cover only what follows the failure.
    h.clearLines();
    h.delegate->locationManagerMonitoringDidFailForRegion(
        *h.delegate->locationManager, monitored[0],
        kx::Error::make(plat::kCLErrorDomain, plat::kCLErrorRegionMonitoringFailure));
    EXPECT_EQ(h.count("Cannot determine state for region (mall/shop) unless bluetooth is enabled."), 1);
    // Gives a delayed state request time to show up in the log before its absence is checked.
    h.clock->advance(1.0);
    EXPECT_EQ(h.count("Currently"), 0);  // no state request followed
}

}  // namespace
