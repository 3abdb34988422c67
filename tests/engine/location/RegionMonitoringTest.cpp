// Region monitoring over whole launches: regions from a configuration monitored and kept across
// launches, entry and exit running actions in front and notifying behind, the event queue's
// simplification and wake-up, authorisation and synthetic entries at start-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/actions/KXActionInvocation.h"
#include "engine/actions/KXActionManager.h"
#include "engine/app/AppLaunchHarness.h"
#include "engine/app/KXRegion.h"
#include "engine/config/KXConfig.h"
#include "engine/config/KXConfiguredAction.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"
#include "platform/ui/CircularRegion.h"
#include "platform/ui/DeviceManagers.h"
#include "platform/ui/LocalNotification.h"
#include "platform/ui/LocationManagerDelegate.h"
#include "platform/ui/LocationService.h"
#include "platform/ui/Region.h"

using app_test::LaunchHarness;
using kx::KXConfig;
using kx::KXRegion;
using kx::Ref;
using kx::Value;

namespace {

// Actions are recorded, not run: the name and the item they were given.
class RecordingActionManager : public kx::KXActionManager {
public:
    void invokeActionId(const Value& actionId, const kx::KXActionInvocation& invocation) override {
        const Value& item = invocation.item;
        invoked.push_back(actionId.isString() ? actionId.str() : std::string());
        items.push_back(item);
    }
    int count(const std::string& id) const { return static_cast<int>(std::count(invoked.begin(), invoked.end(), id)); }
    std::vector<std::string> invoked;
    std::vector<Value> items;
};

Ref<kx::KXConfiguredAction> action(const char* id) {
    auto a = std::make_shared<kx::KXConfiguredAction>();
    a->actionId_ = id;
    return a;
}

constexpr plat::Coordinate2D kDoor{52.0, 4.0};
constexpr plat::Coordinate2D kFarAway{52.5, 4.5};
constexpr const char* kShopUUID = "E2C56DB5DFFB48D2B060D0F5A71096E0";

Ref<KXRegion> doorRegion(double radius = 200) {
    auto r = std::make_shared<KXRegion>();
    r->uid_ = "door";
    r->type_ = 1;
    r->enabled_ = true;
    r->latitude_ = kDoor.latitude;
    r->longitude_ = kDoor.longitude;
    r->radius_ = radius;
    r->entryOnStartup_ = true;
    r->entryAction_ = action("enterDoor");
    r->exitAction_ = action("leaveDoor");
    r->entryAlert_ = "Welcome to $ITEM(uid)";
    r->entryButton_ = "Open";
    r->entrySound_ = "[DEFAULT]";
    r->exitAlert_ = "Bye";
    return r;
}

Ref<KXConfig> mall(double doorRadius = 200) {
    auto c = std::make_shared<KXConfig>();
    c->uid_ = "mall";
    c->addRegion(Value(doorRegion(doorRadius)));
    auto yard = std::make_shared<KXRegion>();
    yard->uid_ = "yard";
    yard->type_ = 1;
    yard->latitude_ = 52.1;
    yard->longitude_ = 4.1;
    yard->radius_ = 300;
    c->addRegion(Value(yard));  // not enabled: registered, never monitored
    auto shop = std::make_shared<KXRegion>();
    shop->uid_ = "shop";
    shop->type_ = 2;
    shop->enabled_ = true;
    shop->uuid_ = kShopUUID;
    shop->range_ = true;
    c->addRegion(Value(shop));
    return c;
}

std::vector<std::string> monitoredIds() {
    std::vector<std::string> ids;
    for (const auto& r : plat::LocationService::shared().monitoredRegions()) ids.push_back(r->identifier());
    std::sort(ids.begin(), ids.end());
    return ids;
}

class RegionMonitoring : public ::testing::Test {
protected:
    void SetUp() override {
        plat::LocationService::shared().reset();
        kx::KXActionManager::setSharedInstance(actions);
    }
    void TearDown() override {
        kx::KXConfigManager::sharedInstance()->setCurrentConfig(nullptr);
        kx::KXActionManager::setSharedInstance(nullptr);
        plat::LocationService::shared().reset();
    }
    // Moves the device and lets the run loop deliver what follows, for `seconds`.
    void moveTo(LaunchHarness& h, plat::Coordinate2D where, double seconds = 1.0) {
        plat::LocationService::shared().setDeviceLocation(where);
        h.clock->runUntilIdle();
        h.clock->advance(seconds);
        h.clock->runUntilIdle();
    }
    // Moves the clock on in `step`s until the condition holds, while workers run in real time;
    // false after a minute of real time.
    static bool advanceUntil(LaunchHarness& h, const std::function<bool()>& done, double step = 0.05) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            h.clock->advance(step);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    std::shared_ptr<RecordingActionManager> actions = std::make_shared<RecordingActionManager>();
};

TEST_F(RegionMonitoring, RegionsOfTheShownConfigurationAreMonitoredAndKeptAcrossLaunches) {
    LaunchHarness h;
    h.setMaster(mall());
    h.launchThroughApplication();
    EXPECT_EQ(monitoredIds(), (std::vector<std::string>{"mall-#-door", "mall-#-shop"}));
    auto stored = h.prefs()->dictionaryForKey("kx_defined_regions");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->count(), 3u);
    EXPECT_TRUE(stored->objectForKey("mall-#-yard").isData());

    // A new process finds the platform still monitoring them: they continue, nothing restarts.
    h.clearLines();
    h.launchThroughApplication();
    EXPECT_EQ(monitoredIds(), (std::vector<std::string>{"mall-#-door", "mall-#-shop"}));
    EXPECT_EQ(h.count("Continue monitoring for region: mall/door"), 1);
    EXPECT_EQ(h.count("Start monitoring for region"), 0);
    EXPECT_EQ(h.count("Currently outside region: mall/shop"), 1);

    // An action disables the door: monitoring stops at once, and the unchanged declaration of
    // the next launch keeps it disabled.
    h.delegate->disableRegionForConfigId(Value("door"), Value());
    EXPECT_EQ(monitoredIds(), (std::vector<std::string>{"mall-#-shop"}));
    h.launchThroughApplication();
    EXPECT_EQ(monitoredIds(), (std::vector<std::string>{"mall-#-shop"}));
    EXPECT_FALSE(h.delegate->getKXRegionFromFullIdentifier("mall-#-door")->enabled_);

    // A changed declaration replaces it, enabled as declared.
    h.setMaster(mall(250));
    h.launchThroughApplication();
    EXPECT_GE(h.count("Change detected, replacing region: mall-#-door"), 1);
    EXPECT_EQ(monitoredIds(), (std::vector<std::string>{"mall-#-door", "mall-#-shop"}));
    EXPECT_EQ(h.delegate->getKXRegionFromFullIdentifier("mall-#-door")->radius_, 250);
}

TEST_F(RegionMonitoring, EntryAndExitRunActionsInFrontAndNotifyBehind) {
    LaunchHarness h;
    h.setMaster(mall());
    h.launchThroughApplication();
    ASSERT_TRUE(h.delegate->configReady);
    // The start-up entry check looks again every 0.5 s while a region's state is unknown: it
    // gives up before the device moves, so that a look between a move's new state and its
    // entry cannot enter the door a second time.
    ASSERT_TRUE(advanceUntil(h, [&] { return h.count("No entry event generated") > 0; })) << h.all();
    moveTo(h, kFarAway);
    moveTo(h, kDoor);
    ASSERT_EQ(actions->count("enterDoor"), 1);
    auto item = actions->items.back().as<KXRegion>();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->uid_, "door");
    EXPECT_EQ(item->state_, 1);
    EXPECT_EQ(item->enteredOnceString(), "yes");

    // Behind: an exit and an entry notify; only the newest region notification stays pending,
    // beside the application's other notifications.
    h.app->enterBackground();
    auto other = std::make_shared<plat::LocalNotification>();
    other->setAlertBody("Dentist");
    other->setUserInfo(Value(kx::Dictionary::of({{"uid", "reminder"}})));
    h.app->scheduleLocalNotification(other);
    moveTo(h, kFarAway);
    moveTo(h, kDoor);
    EXPECT_EQ(actions->count("leaveDoor"), 0);
    auto pending = h.app->scheduledLocalNotifications();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0]->alertBody(), "Dentist");
    auto& notification = pending[1];
    EXPECT_EQ(notification->alertBody(), "Welcome to door");
    EXPECT_EQ(notification->alertAction(), "Open");
    EXPECT_EQ(notification->soundName(), plat::LocalNotification::kDefaultSoundName);
    auto info = notification->userInfo().dictionary();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->objectForKey("uid"), Value("region_event"));
    EXPECT_EQ(info->objectForKey("event"), Value("entry"));
    EXPECT_EQ(info->objectForKey("region"), Value("mall-#-door"));
    ASSERT_TRUE(notification->fireDate());
    EXPECT_EQ(notification->fireDate()->sinceReferenceDate, std::floor(notification->fireDate()->sinceReferenceDate));

    // The exit and the entry of the same region left one event: the entry, run back in front.
    ASSERT_EQ(h.delegate->regionEventQueue->count(), 1u);
    EXPECT_EQ(h.delegate->regionEventQueue->objectAtIndex(0).dictionary()->objectForKey("event"), Value("entry"));
    h.app->enterForeground();
    h.clock->runUntilIdle();
    h.clock->advance(2.5);
    h.clock->runUntilIdle();
    EXPECT_EQ(actions->count("enterDoor"), 2);
    EXPECT_EQ(h.delegate->regionEventQueue->count(), 0u);

    // A region without alert text raises no notification but its event is still queued.
    h.app->enterBackground();
    h.app->cancelAllLocalNotifications();
    h.delegate->getKXRegionFromFullIdentifier("mall-#-door")->exitAlert_ = "";
    moveTo(h, kFarAway);
    EXPECT_TRUE(h.app->scheduledLocalNotifications().empty());
    EXPECT_EQ(h.count("No alert text specified, beacon notification is suppressed"), 1);
    EXPECT_EQ(h.delegate->regionEventQueue->count(), 1u);
}

// The launch starts the start-up entry check more than once (the settled configuration, the
// activation), and an authorisation can start it again: a start while the check waits for a
// state joins it, so it gives up once, and no look follows to enter a region afterwards.
TEST_F(RegionMonitoring, StartUpEntryChecksThatOverlapAreOneCheck) {
    LaunchHarness h;
    h.setMaster(mall());
    h.launchThroughApplication();
    ASSERT_TRUE(h.delegate->configReady);
    h.clock->advance(0.2);
    h.delegate->processSyntheticRegionEntryEvents();
    const std::string gaveUp = "region: mall/door. No entry event generated";
    ASSERT_TRUE(advanceUntil(h, [&] { return h.count(gaveUp) > 0; })) << h.all();
    EXPECT_EQ(h.delegate->syntheticEntryRetries, 0) << "no look is left waiting";
    h.clock->advance(10.0);
    EXPECT_EQ(h.count(gaveUp), 1) << h.all();

    // Once it has given up, the device moving into the door enters it once, by the move alone.
    moveTo(h, kFarAway);
    moveTo(h, kDoor);
    h.clock->advance(3.0);
    EXPECT_EQ(actions->count("enterDoor"), 1);
    EXPECT_EQ(h.count("Throwing synthetic entry event"), 0);
}

TEST_F(RegionMonitoring, TheQueueKeepsOneEventPerRegionThatCanDoSomething) {
    LaunchHarness h;
    h.setMaster(mall());
    h.launch();
    auto shown = std::make_shared<KXConfig>();
    shown->uid_ = "mall";
    kx::KXConfigManager::sharedInstance()->setCurrentConfig(shown);
    auto& d = *h.delegate;
    d.regions = kx::Dictionary::make();

    auto region = [&](const char* uid, const char* config) {
        auto r = std::make_shared<KXRegion>();
        r->uid_ = uid;
        r->configId_ = config;
        return r;
    };
    auto door = region("door", "mall");
    door->entryAction_ = action("enterDoor");
    door->exitAction_ = action("leaveDoor");
    auto shop = region("shop", "mall");
    shop->range_ = true;  // no entry action, but an entry starts ranging
    auto gate = region("gate", "park");
    gate->wakeOnEntry_ = true;
    auto lake = region("lake", "park");  // another configuration's, no wake
    auto parkDoor = region("door", "park");
    parkDoor->wakeOnEntry_ = true;
    auto event = [](const char* name, const Ref<KXRegion>& r) {
        return Value(kx::Dictionary::of({{"event", name}, {"region", Value(r)}}));
    };
    struct Case {
        std::vector<Value> queue;
        std::vector<std::pair<std::string, std::string>> kept;  // event, uid
    } cases[] = {
        {{event("entry", door), event("entry", shop), event("exit", door)}, {{"exit", "door"}, {"entry", "shop"}}},
        {{event("exit", shop), event("exit", lake)}, {}},  // no exit action, no wake: dropped
        {{event("entry", door), event("entry", door)}, {{"entry", "door"}}},
        {{event("entry", gate), event("exit", gate), event("entry", lake)}, {{"entry", "gate"}}},
        {{event("exit", gate), event("entry", gate)}, {{"entry", "gate"}}},
        // Another configuration's region of the same uid does not take the shown one's place.
        {{event("entry", door), event("entry", parkDoor)}, {{"entry", "door"}, {"entry", "door"}}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        d.regionEventQueue = kx::Array::make(cases[i].queue);
        d.simplifyRegionQueue();
        std::vector<std::pair<std::string, std::string>> kept;
        for (const Value& e : d.regionEventQueue->items()) {
            auto entry = e.dictionary();
            kept.emplace_back(entry->objectForKey("event").str(), *entry->objectForKey("region").as<KXRegion>()->uid_);
        }
        EXPECT_EQ(kept, cases[i].kept) << "case " << i;
    }
}

TEST_F(RegionMonitoring, AnEventOfAnotherConfigurationWakesIt) {
    LaunchHarness h;
    h.setMaster(mall());
    h.launchThroughApplication();
    auto gate = std::make_shared<KXRegion>();
    gate->uid_ = "gate";
    gate->type_ = 1;
    gate->enabled_ = true;
    gate->latitude_ = 51.0;
    gate->longitude_ = 5.0;
    gate->radius_ = 500;
    gate->wakeOnExit_ = true;
    gate->wakeOperation_ = "activate";
    h.delegate->addRegionForConfig(gate, Value("park"));
    auto door = h.delegate->getKXRegionFromFullIdentifier("mall-#-door");
    h.delegate->addEntryEventForRegion(door);
    h.delegate->addExitEventForRegion(gate);
    h.clearLines();
    h.delegate->processRegionQueue();
    EXPECT_EQ(h.count("A non-showing config has requested wakeup: park, op = activate"), 1);
    ASSERT_EQ(h.delegate->regionEventQueue->count(), 1u);
    EXPECT_EQ(h.delegate->regionEventQueue->objectAtIndex(0).dictionary()->objectForKey("region").as<KXRegion>(), gate);
    EXPECT_EQ(actions->count("enterDoor"), 0);
    // No configuration "park" is installed: the switch ends without showing one.
    EXPECT_TRUE(advanceUntil(h, [&] { return h.count("step = done, type = activate") > 0; }, 0.01)) << h.all();
    EXPECT_EQ(h.count("Invalid Config id: park"), 1);

    // The failed wake-up drops its event, once; the shown configuration's own events go on.
    h.finishConfigWork();
    h.clock->advance(5.0);
    h.finishConfigWork();
    EXPECT_EQ(h.count("Unable to wake config: park. Region event dropped: park/gate"), 1);
    EXPECT_EQ(h.count("A non-showing config has requested wakeup"), 1);
    EXPECT_EQ(h.count("Invalid Config id: park"), 1);
    // The door's event, queued before the wake-up, is delivered after all.
    EXPECT_EQ(actions->count("enterDoor"), 1);
    EXPECT_EQ(h.count("Region event dropped: mall/door"), 0);
    EXPECT_EQ(h.delegate->regionEventQueue->count(), 0u);
    h.delegate->addEntryEventForRegion(door);
    h.clock->advance(1.0);
    EXPECT_EQ(actions->count("enterDoor"), 2);
    h.clearLines();
}

// A wake-up that shows the other configuration: its event is delivered there, and the events
// the configuration shown before still had queued are dropped, each with its line.
TEST_F(RegionMonitoring, AWakeUpThatSucceedsDropsTheOldConfigurationsEventsWithALine) {
    LaunchHarness h;
    h.setMaster(mall());
    auto park = std::make_shared<KXConfig>();
    park->uid_ = "park";
    auto gate = doorRegion();
    gate->uid_ = "gate";
    gate->latitude_ = 51.0;
    gate->wakeOnExit_ = true;
    gate->wakeOperation_ = "display";
    gate->exitAction_ = action("leaveGate");
    park->addRegion(Value(gate));
    h.launchThroughApplication();
    ASSERT_TRUE(KXConfig::saveConfigInFolder(park, kx::KXConfigManager::sharedInstance()->folderName()));
    h.launchThroughApplication();
    auto door = h.delegate->getKXRegionFromFullIdentifier("mall-#-door");
    auto parkGate = h.delegate->getKXRegionFromFullIdentifier("park-#-gate");
    ASSERT_TRUE(door && parkGate);
    h.delegate->addEntryEventForRegion(door);
    h.delegate->addExitEventForRegion(parkGate);
    h.clearLines();
    h.delegate->processRegionQueue();
    EXPECT_EQ(h.count("A non-showing config has requested wakeup: park, op = display"), 1);
    ASSERT_TRUE(advanceUntil(h, [&] { return actions->count("leaveGate") > 0; })) << h.all();
    h.finishConfigWork();
    h.clock->advance(5.0);
    EXPECT_EQ(h.count("Config mall is no longer showing. Region event dropped: mall/door"), 1) << h.all();
    EXPECT_EQ(actions->count("enterDoor"), 0);
    EXPECT_EQ(h.delegate->regionEventQueue->count(), 0u);
}

// A configuration that no longer declares a region, or is deleted, takes it out of the
// registry and out of monitoring.
TEST_F(RegionMonitoring, RegionsGoWithTheirConfiguration) {
    LaunchHarness h;
    h.setMaster(mall());
    h.launchThroughApplication();
    ASSERT_EQ(monitoredIds(), (std::vector<std::string>{"mall-#-door", "mall-#-shop"}));

    auto without = mall();
    without->regions_ = kx::Array::of({without->regions_->objectAtIndex(0)});  // the door only
    h.setMaster(without);
    h.launchThroughApplication();
    EXPECT_EQ(monitoredIds(), (std::vector<std::string>{"mall-#-door"}));
    EXPECT_EQ(h.count("Removed region: mall/shop"), 1);
    auto stored = h.prefs()->dictionaryForKey("kx_defined_regions");
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->objectForKey("mall-#-shop").isAbsent());
    EXPECT_TRUE(stored->objectForKey("mall-#-door").isData());

    // A configuration beside the master, installed and then deleted.
    auto park = std::make_shared<KXConfig>();
    park->uid_ = "park";
    auto gate = doorRegion();
    gate->uid_ = "gate";
    gate->latitude_ = 51.0;
    park->addRegion(Value(gate));
    ASSERT_TRUE(KXConfig::saveConfigInFolder(park, kx::KXConfigManager::sharedInstance()->folderName()));
    h.launchThroughApplication();
    ASSERT_TRUE(h.delegate->getKXRegionFromFullIdentifier("park-#-gate"));
    EXPECT_EQ(monitoredIds(), (std::vector<std::string>{"mall-#-door", "park-#-gate"}));
    ASSERT_TRUE(kx::KXConfigManager::sharedInstance()->deleteConfig(Value("park")));
    EXPECT_FALSE(h.delegate->getKXRegionFromFullIdentifier("park-#-gate"));
    EXPECT_EQ(monitoredIds(), (std::vector<std::string>{"mall-#-door"}));
    h.launchThroughApplication();
    EXPECT_FALSE(h.delegate->getKXRegionFromFullIdentifier("park-#-gate"));
}

// A region whose state keeps failing while Bluetooth is on is asked again less and less
// often, and then no more.
TEST_F(RegionMonitoring, MonitoringFailuresAreRetriedWithABound) {
    LaunchHarness h;
    h.setMaster(mall());
    h.launchThroughApplication();
    h.delegate->peripheralState = plat::PeripheralManager::kStatePoweredOn;
    auto manager = h.delegate->getLocationManager();
    Ref<plat::Region> shop;
    for (const auto& r : manager->monitoredRegions()) {
        if (r->identifier() == "mall-#-shop") shop = r;
    }
    ASSERT_TRUE(shop);
    auto failure = kx::Error::make(plat::kCLErrorDomain, plat::kCLErrorRegionMonitoringFailure, "monitoring failed");
    h.clearLines();
    for (int i = 0; i < 8; ++i) h.delegate->locationManagerMonitoringDidFailForRegion(*manager, shop, failure);
    EXPECT_EQ(h.count("Failed to determine state for region: mall/shop. Retrying"),
              kx::KXAppDelegate::kMaxRegionMonitoringRetries);
    EXPECT_EQ(h.count("Unable to determine state for region: mall/shop. No more retries"),
              8 - kx::KXAppDelegate::kMaxRegionMonitoringRetries);
    // The requests come ever later: after 0.2, 0.4, 0.8, 1.6 and 3.2 s.
    int before = h.count("Currently outside region: mall/shop");
    h.clock->advance(0.25);
    EXPECT_EQ(h.count("Currently outside region: mall/shop"), before + 1);
    h.clock->advance(0.75);
    EXPECT_EQ(h.count("Currently outside region: mall/shop"), before + 3);
    h.clock->advance(2.5);
    EXPECT_EQ(h.count("Currently outside region: mall/shop"), before + 5);
    // A state that comes through starts the count afresh.
    h.delegate->locationManagerMonitoringDidFailForRegion(*manager, shop, failure);
    EXPECT_EQ(h.count("Failed to determine state for region: mall/shop. Retrying"),
              kx::KXAppDelegate::kMaxRegionMonitoringRetries + 1);
    h.clock->advance(10.0);
    h.clock->runUntilIdle();
}

TEST_F(RegionMonitoring, AuthorisationLaterSyncsAtOnceAndEntersRegionsTheDeviceIsIn) {
    auto& world = plat::LocationService::shared();
    world.setUserAnswer(plat::kAuthorizationNotDetermined);  // the user has not answered yet
    LaunchHarness h;
    h.setMaster(mall());
    h.launchThroughApplication();
    EXPECT_TRUE(monitoredIds().empty());
    moveTo(h, kDoor, 3.0);  // past the synthetic entries of the activation, which found nothing

    h.clearLines();
    world.setAuthorizationStatus(plat::kAuthorizationWhenInUse);
    h.clock->runUntilIdle();
    EXPECT_EQ(h.count("Did change auth status: 4"), 1);
    EXPECT_EQ(monitoredIds(), (std::vector<std::string>{"mall-#-door", "mall-#-shop"}));
    EXPECT_EQ(h.count("Currently inside region: mall/door"), 1);
    EXPECT_EQ(actions->count("enterDoor"), 0);
    h.clock->advance(0.9);
    EXPECT_EQ(h.count("App startup occurred inside region"), 0);
    h.clock->advance(0.2);
    EXPECT_EQ(h.count("App startup occurred inside region: mall/door. Throwing synthetic entry event"), 1);
    h.clock->advance(2.0);
    EXPECT_EQ(actions->count("enterDoor"), 1);

    // At most one synthetic entry per run.
    h.app->resignActive();
    h.app->becomeActive();
    h.clock->advance(3.0);
    EXPECT_EQ(h.count("App startup occurred inside region"), 1);
    EXPECT_EQ(actions->count("enterDoor"), 1);
}

TEST_F(RegionMonitoring, MonitoredRegionsNobodyRegisteredAreDropped) {
    auto& world = plat::LocationService::shared();
    LaunchHarness h;
    h.setMaster(mall());
    h.launchThroughApplication();
    world.addMonitoredRegion(std::make_shared<plat::CircularRegion>(kDoor, 100, "ghost-#-x"));
    h.delegate->regionSyncNeeded = true;
    h.delegate->syncRegions();
    EXPECT_EQ(h.count("Unable to locate monitored region in managed set: ghost/x"), 1);
    EXPECT_EQ(monitoredIds(), (std::vector<std::string>{"mall-#-door", "mall-#-shop"}));

    // An entry into a region nobody registered stops its monitoring too.
    world.addMonitoredRegion(std::make_shared<plat::CircularRegion>(kDoor, 100, "ghost-#-y"));
    world.enterRegion("ghost-#-y");
    h.clock->runUntilIdle();
    EXPECT_EQ(h.count("Entered region not currently in managed set: ghost/y. Further monitoring suspended."), 1);
    EXPECT_EQ(monitoredIds(), (std::vector<std::string>{"mall-#-door", "mall-#-shop"}));
}

}  // namespace
