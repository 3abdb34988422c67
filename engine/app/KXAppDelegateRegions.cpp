// The application delegate's regions: the registry of every configuration's regions (kept in
// the preferences), monitoring of the enabled ones through the location service, and the queue
// of entry and exit events that runs the regions' actions, wakes other configurations and
// raises local notifications in the background.
#include <algorithm>
#include <cmath>

#include "engine/actions/KXActionManager.h"
#include <map>
#include <mutex>
#include <string>

#include "engine/app/KXAppDelegate.h"
#include "engine/foundation/KXHelpers.h"
#include "engine/app/KXAppDelegateInternal.h"
#include "engine/app/KXConfigManager.h"
#include "engine/app/KXRegion.h"
#include "engine/config/KXConfig.h"
#include "engine/config/KXConfiguredAction.h"
#include "engine/config/KXSerialize.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/KXOrderedDictionary.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/TimeZone.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/Lock.h"
#include "platform/ui/BeaconRegion.h"
#include "platform/ui/CircularRegion.h"
#include "platform/ui/DeviceManagers.h"
#include "platform/ui/LocalNotification.h"
#include "platform/ui/Region.h"

namespace kx {

namespace {

// Preferences key of the dictionary that putRegions writes and setupRegions reads, mapping each
// registered id to its serialized region. With another string here, registries already stored
// would no longer be found.
constexpr const char* kDefinedRegionsKey = "kx_defined_regions";
// Goes into the "uid" of a region notification's user info. createRegionNotificationForEntry
// recognises its own earlier notification by it and leaves notifications with a different uid
// scheduled.
constexpr const char* kRegionEventUid = "region_event";

std::shared_ptr<plat::UserDefaults> defaults() { return plat::UserDefaults::standardUserDefaults(); }

Ref<KXAppDelegate> selfOf(KXAppDelegate& d) { return std::static_pointer_cast<KXAppDelegate>(d.self()); }

// Absent and empty text become the same here, so code that must tell them apart tests the optional
// itself, as the logging of wakeOperation_ does.
std::string text(const std::optional<std::string>& s) { return s.value_or(""); }

Value desc(const Ref<plat::Region>& region) { return Value(KXRegion::regionDescription(Value(region))); }
Value desc(const Ref<KXRegion>& region) { return Value(KXRegion::regionDescription(Value(region))); }

// Yields an absent value while no configuration is showing. sameText then matches no region, and
// isEmptyValue treats it as empty.
Value currentConfigUid() {
    Ref<KXConfig> current = KXConfigManager::sharedInstance()->currentConfig();
    return current ? current->uid() : Value();
}

// A value that is not a string, such as a number, counts as filled. This is why addRegionForConfig
// has a description() fallback when it stores the configuration id.
bool isEmptyValue(const Value& v) { return !v.isPresent() || v.isNull() || (v.isString() && v.str().empty()); }

// Two missing sides do not match: with no configuration showing and a region without a configId_,
// the result is false. A uid that is not a string matches nothing either.
bool sameText(const Value& a, const std::optional<std::string>& b) {
    return a.isString() && b && a.str() == *b;
}

void afterDelay(KXAppDelegate& d, void (KXAppDelegate::*op)(), double seconds) {
    app_internal::performAfterDelay(selfOf(d), op, seconds);
}

// The delegate is held weakly while the block waits, so pending work does not keep it alive; if it
// is gone by then, the block does nothing.
void onMain(KXAppDelegate& d, std::function<void(KXAppDelegate&)> fn) {
    Weak<KXAppDelegate> weak = selfOf(d);
    plat::performOnMainThread(
        [weak, fn = std::move(fn)] {
            if (auto me = weak.lock()) fn(*me);
        },
        false);
}

// Gives null for an event that is not a dictionary or carries no KXRegion, so callers have to test
// the result before using it.
Ref<KXRegion> eventRegion(const Value& event) {
    Ref<Dictionary> d = event.dictionary();
    return d ? d->objectForKey("region").as<KXRegion>() : nullptr;
}

// A malformed event gives an empty name, which the comparisons with the entry and exit commands
// then reject.
std::string eventName(const Value& event) {
    Ref<Dictionary> d = event.dictionary();
    Value e = d ? d->objectForKey("event") : Value();
    return e.isString() ? e.str() : std::string();
}

// An event for a region of another configuration that may switch to that configuration.
bool wakes(const std::string& event, const KXRegion& region) {
    // The direction has to match the flag: a region with wakeOnEntry_ alone wakes its
    // configuration on an entry event and not on an exit event.
    return (event == kKXRegionCommandEntry && region.wakeOnEntry_) ||
           (event == kKXRegionCommandExit && region.wakeOnExit_);
}

bool activeNow() {
    Ref<plat::Application> app = plat::Application::sharedApplication();
    return app && app->applicationState() == plat::ApplicationState::Active;
}

}  // namespace

bool KXAppDelegate::applicationIsActive() const { return activeNow(); }

// ---- the registry

void KXAppDelegate::setupRegions() {
    // The stored registry is read once. Reading it again would replace the live region objects,
    // and with them the states and enabled flags that changed since.
    if (regions) return;
    // The dictionary is made before the preferences are looked at, so getRegions returns an empty
    // registry, not null, when nothing was stored.
    regions = Dictionary::make();
    Ref<Dictionary> stored = defaults()->dictionaryForKey(kDefinedRegionsKey);
    if (!stored) return;
    for (const Value& key : stored->allKeys()) {
        Value data = stored->objectForKey(key);
        // An entry that is not data or does not decode to a KXRegion is skipped alone and the rest
        // still load. As putRegions writes just what the registry holds, a skipped entry is gone
        // from the preferences after the next write.
        if (!data.isData()) continue;
        Value region = KXSerialize::objectFromData(*data.data());
        if (region.as<KXRegion>()) regions->setObjectForKey(region, key);
    }
}

Ref<Dictionary> KXAppDelegate::getRegions() {
    // Loading happens on first use, so callers need no set-up call. What they get is the live
    // dictionary: setting or removing a key in it changes the registry itself.
    setupRegions();
    return regions;
}

void KXAppDelegate::putRegions() {
    // A null registry means that nothing has been loaded yet, not that there are no regions. Going
    // on would find zero entries and erase the stored ones.
    if (!regions) return;
    auto stored = Dictionary::make();
    // The whole registry is serialized afresh into a new dictionary. A region that yields no data
    // is left out without stopping the others.
    for (const Value& key : regions->allKeys()) {
        std::optional<Data> data = KXSerialize::dataFromObject(regions->objectForKey(key));
        if (data) stored->setObjectForKey(Value(*data), key);
    }
    auto prefs = defaults();
    if (stored->count() == 0) {
        // Every region was removed: a stored registry left behind would bring them back.
        if (prefs->objectForKey(kDefinedRegionsKey).isAbsent()) return;
        prefs->removeObjectForKey(kDefinedRegionsKey);
    } else {
        prefs->setObjectForKey(Value(stored), kDefinedRegionsKey);
    }
    writePreferencesOrLog("the defined regions");
}

void KXAppDelegate::addRegionForConfig(const Ref<KXRegion>& region, const Value& configUid) {
    // The uid and the configuration id together form the registry key, so a region lacking either
    // could not be found again.
    if (!region || !region->uid_ || region->uid_->empty() || isEmptyValue(configUid)) {
        _KXLogVerbose(kKXLogWarning, "Unable to add region '%@' for config '%@'",
                      region && region->uid_ ? Value(*region->uid_) : Value("[nil]"),
                      isEmptyValue(configUid) ? Value("[nil]") : configUid);
        return;
    }
    if (!region->isValid()) {
        _KXLogVerbose(kKXLogWarning, "Unable to add invalid region: %@", desc(region));
        return;
    }
    // Keeps the enabled flag the region arrives with. Enabling and disabling by id later change
    // enabled_ and leave this field alone.
    region->defaultEnabled_ = region->enabled_;

    std::string id = KXRegion::idFromConfigIdAndUid(configUid, Value(*region->uid_));
    Ref<Dictionary> registry = getRegions();
    if (Ref<KXRegion> existing = registry->objectForKey(id).as<KXRegion>()) {
        // Adding the object that is already registered changes nothing and asks for no
        // synchronisation.
        if (existing == region) return;
        // The registered region borrows the newcomer's enabled_ and configId_ for the comparison,
        // so a difference in those two cannot count as a change. For example, a region declared
        // disabled but enabled since by an action still compares equal when its other fields
        // agree. Both values are put back before the result is used.
        bool enabled = existing->enabled_;
        std::optional<std::string> configId = existing->configId_;
        existing->enabled_ = region->enabled_;
        existing->configId_ = region->configId_;
        bool same = existing->isEqualToRegion(*region);
        existing->enabled_ = enabled;
        existing->configId_ = configId;
        // Unchanged: the registered one stays, with the state actions gave it.
        if (same) return;
        _KXLogVerbose(kKXLogInfo, "Change detected, replacing region: %@", Value(id));
    }
    // Set just before registration: a newcomer rejected as unchanged keeps the configId_ it came
    // with. An id that is not a string is stored by its description, since the field holds text.
    region->configId_ = configUid.isString() ? configUid.str() : configUid.description();
    registry->setObjectForKey(Value(region), Value(id));
    _KXLogVerbose(kKXLogInfo, "Added region (but not yet monitoring): %@", desc(region));
    // The flag merely records that the registry and the location service may differ. Monitoring
    // starts when syncRegions next runs to its end, so several regions can be added before one
    // synchronisation.
    regionSyncNeeded = true;
}

void KXAppDelegate::removeRegion(const Ref<KXRegion>& region) {
    Ref<Dictionary> registry = getRegions();
    // The lookup goes by registered id and not by object identity, so another KXRegion object with
    // the same id removes the registered one.
    std::string id = region ? region->getRegisteredId() : std::string();
    if (region && registry->objectForKey(id).isPresent()) {
        registry->removeObjectForKey(Value(id));
        _KXLogVerbose(kKXLogInfo, "Removed region: %@", desc(region));
        // Monitoring is still running at this point. The next syncRegions finds the monitored
        // region without a registry entry and stops it.
        regionSyncNeeded = true;
    } else {
        _KXLogVerbose(kKXLogWarning, "Unable to remove region: %@", desc(region));
    }
}

void KXAppDelegate::removeRegionsForConfigExcept(const Value& configUid, const Ref<Array>& declared) {
    if (isEmptyValue(configUid)) return;
    // Uids collected here survive. A null or empty declared list leaves this vector empty, so the
    // configuration then loses all its regions.
    std::vector<std::string> kept;
    if (declared) {
        for (const Value& v : declared->items()) {
            Ref<KXRegion> region = v.as<KXRegion>();
            if (region && region->uid_) kept.push_back(*region->uid_);
        }
    }
    for (const Value& v : getRegions()->allValues()) {
        Ref<KXRegion> region = v.as<KXRegion>();
        // Regions of other configurations are passed over, even if they share a uid with one that
        // is being removed.
        if (!region || !sameText(configUid, region->configId_)) continue;
        if (region->uid_ && std::find(kept.begin(), kept.end(), *region->uid_) != kept.end()) continue;
        removeRegion(region);
    }
}

Ref<KXRegion> KXAppDelegate::findRegionForConfigId(const Value& uid, const Value& configUid) {
    // An empty configuration id stands for the configuration showing now, so actions can name a
    // region of their own configuration by its uid alone.
    Value config = isEmptyValue(configUid) ? currentConfigUid() : configUid;
    std::string id = KXRegion::idFromConfigIdAndUid(config, uid);
    Ref<KXRegion> region = getRegions()->objectForKey(id).as<KXRegion>();
    if (!region) _KXLogVerbose(kKXLogWarning, "Unable to find region: %@", Value(id));
    return region;
}

// The result tells whether the region was found, not whether monitoring began. While the location
// permission is undetermined, syncRegions returns early and keeps regionSyncNeeded set, and the
// authorization callback synchronises later.
bool KXAppDelegate::enableRegionForConfigId(const Value& uid, const Value& configUid) {
    Ref<KXRegion> region = findRegionForConfigId(uid, configUid);
    if (!region) {
        Value config = isEmptyValue(configUid) ? currentConfigUid() : configUid;
        _KXLogVerbose(kKXLogWarning, "Can't enable region: %@", Value(KXRegion::idFromConfigIdAndUid(config, uid)));
        return false;
    }
    region->enabled_ = true;
    regionSyncNeeded = true;
    syncRegions();
    return true;
}

bool KXAppDelegate::disableRegionForConfigId(const Value& uid, const Value& configUid) {
    Ref<KXRegion> region = findRegionForConfigId(uid, configUid);
    if (!region) {
        Value config = isEmptyValue(configUid) ? currentConfigUid() : configUid;
        _KXLogVerbose(kKXLogWarning, "Can't disable region: %@", Value(KXRegion::idFromConfigIdAndUid(config, uid)));
        return false;
    }
    // The region stays in the registry with its flag cleared, so it can be enabled again by id.
    // The synchronisation saves that flag and stops monitoring, because the region no longer
    // qualifies.
    region->enabled_ = false;
    regionSyncNeeded = true;
    syncRegions();
    return true;
}

Ref<Array> KXAppDelegate::getRegionsOfTypeForConfig(unsigned type, const Value& configUid) {
    auto out = Array::make();
    for (const Value& v : getRegions()->allValues()) {
        Ref<KXRegion> region = v.as<KXRegion>();
        if (!region) continue;
        // An empty configuration id lets regions of any configuration through, just as type 0 lets
        // through any type. syncRegions treats type 1 as circular and type 2 as beacon.
        if (!isEmptyValue(configUid) && !sameText(configUid, region->configId_)) continue;
        if (type != 0 && region->type_ != type) continue;
        out->addObject(v);
    }
    return out;
}

Ref<KXRegion> KXAppDelegate::getKXRegionFromFullIdentifier(const std::string& identifier) {
    return getRegions()->objectForKey(identifier).as<KXRegion>();
}

Ref<plat::Region> KXAppDelegate::getCLRegionFromKXRegion(const KXRegion& region) {
    // No location manager is created for a mere lookup, so before one exists the answer is that
    // the region is not monitored.
    if (!locationManager) return nullptr;
    std::string id = region.getRegisteredId();
    for (const Ref<plat::Region>& monitored : locationManager->monitoredRegions()) {
        // The identifier is the link between the two kinds of region: syncRegions creates the
        // platform region with the registered id of its KXRegion.
        if (monitored->identifier() == id) return monitored;
    }
    return nullptr;
}

// ---- monitoring availability

namespace {

// The availability checks run at every synchronisation of the regions (a launch has several):
// each line is written when what it says changes, not again at every run.
void logWhenChanged(const char* topic, int level, const char* line) {
    // Both objects are allocated once and deliberately have no destructor run, so a call made
    // while the process shuts down still finds them usable.
    static auto* lock = new plat::Mutex;
    static auto* said = new std::map<std::string, std::string>;
    {
        // The block ends the lock before the line is logged, so the logger runs without this mutex
        // held.
        std::lock_guard guard(*lock);
        // A topic seen for the first time starts with an empty string, so its first line is
        // written. Lines that replace one another must share a topic: supported, unsupported,
        // supported gives three lines, while supported twice gives one.
        std::string& last = (*said)[topic];
        if (last == line) return;
        last = line;
    }
    _KXLogVerbose(level, line);
}

}  // namespace

bool KXAppDelegate::isGeofenceMonitoringSupported() {
    bool supported = plat::LocationManager::isMonitoringAvailableForCircularRegions();
    logWhenChanged("geofence support", kKXLogInfo,
                   supported ? "Geofence monitoring is supported for this device"
                             : "Geofence monitoring is not supported for this device");
    return supported;
}

bool KXAppDelegate::isBeaconMonitoringSupported() {
    bool supported = plat::LocationManager::isMonitoringAvailableForBeaconRegions();
    if (supported) {
        logWhenChanged("beacon support", kKXLogInfo, "Beacon monitoring is supported for this device");
    } else {
        logWhenChanged("beacon support", kKXLogWarning, "Beacon monitoring is not supported for this device");
    }
    return supported;
}

namespace {

// Statuses other than restricted and denied add no line. A device that lacks support but has
// permission therefore gets no reason here.
void logDisabledReason(int status) {
    if (status == plat::kAuthorizationRestricted) {
        _KXLogVerbose(kKXLogWarning, "Access to location services is restricted");
    } else if (status == plat::kAuthorizationDenied) {
        _KXLogVerbose(kKXLogWarning, "User has denied location services");
    }
}

// Permission limited to use of the application counts as enough, so monitoring is also set up
// under it.
bool authorised(int status) {
    return status == plat::kAuthorizationAlways || status == plat::kAuthorizationWhenInUse;
}

}  // namespace

bool KXAppDelegate::isGeofenceMonitoringEnabled() {
    bool supported = isGeofenceMonitoringSupported();
    int status = plat::LocationManager::authorizationStatus();
    // Needs both hardware support and permission. An undetermined permission gives false, but it
    // is logged below as pending and not as disabled.
    bool enabled = supported && authorised(status);
    if (enabled) {
        logWhenChanged("geofence state", kKXLogInfo, "Geofence monitoring is enabled");
    } else if (status == plat::kAuthorizationNotDetermined) {
        logWhenChanged("geofence state", kKXLogInfo, "Geofence monitoring authorization not yet determined");
    } else {
        logWhenChanged("geofence state", kKXLogWarning, "Geofence monitoring is disabled for this device");
        logDisabledReason(status);
    }
    return enabled;
}

bool KXAppDelegate::isBeaconMonitoringEnabled() {
    bool supported = isBeaconMonitoringSupported();
    int status = plat::LocationManager::authorizationStatus();
    bool enabled = supported && authorised(status);
    if (status == plat::kAuthorizationNotDetermined) {
        logWhenChanged("beacon state", kKXLogInfo, "Beacon monitoring authorization not yet determined");
        // The value is false here, as an undetermined status is not an authorised one. Returning
        // now avoids warnings about a question the user has not answered yet.
        return enabled;
    }
    if (!enabled) {
        _KXLogVerbose(kKXLogWarning, "Beacon monitoring is disabled for this device");
        logDisabledReason(status);
    }
    if (!plat::LocationManager::isRangingAvailable()) _KXLogVerbose(kKXLogWarning, "Beacon ranging is not available");
    if (enabled) {
        logWhenChanged("beacon state", kKXLogInfo, "Beacon monitoring is enabled");
    } else {
        logWhenChanged("beacon state", kKXLogWarning, "Beacon monitoring is disabled");
    }
    return enabled;
}

// ---- synchronisation

void KXAppDelegate::syncRegions() {
    // Leaving while permission is undetermined does not clear regionSyncNeeded, so the pending
    // work is still done once the status is known. With the flag clear, the registry and the
    // service have nothing new to exchange.
    if (plat::LocationManager::authorizationStatus() == plat::kAuthorizationNotDetermined || !regionSyncNeeded) return;
    _KXLogVerbose(kKXLogInfo, "Synchronizing regions");
    bool beacons = isBeaconMonitoringEnabled();
    bool geofences = isGeofenceMonitoringEnabled();
    // A loaded registry is saved first, which is how changes such as an enabled flag reach the
    // preferences. One not loaded yet has nothing to save, and loading it here makes regions
    // non-null for the loops below.
    if (regions) {
        putRegions();
    } else {
        getRegions();
    }
    Ref<plat::LocationManager> manager = getLocationManager();
    // Accepts null, which covers monitored regions without a registry entry. A region of a type
    // other than 1 or 2 does not qualify, nor does one whose kind is not available on this device
    // or not permitted.
    auto qualifies = [&](const Ref<KXRegion>& region) {
        return region && region->enabled_ && ((region->type_ == 2 && beacons) || (region->type_ == 1 && geofences));
    };

    // First pass, from the service to the registry: what the service monitors is either left
    // running or stopped. It comes before the second pass, which starts whatever is still missing.
    for (const Ref<plat::Region>& monitored : manager->monitoredRegions()) {
        Ref<KXRegion> region = getKXRegionFromFullIdentifier(monitored->identifier());
        if (!region) {
            _KXLogVerbose(kKXLogWarning, "Unable to locate monitored region in managed set: %@", desc(monitored));
        }
        if (qualifies(region)) {
            // Regions can already be monitored when the application starts, and no start callback
            // comes for those. The first synchronisation therefore asks for their state itself;
            // later ones need not repeat it.
            if (initialRegionSync) {
                _KXLogVerbose(kKXLogInfo, "Continue monitoring for region: %@", desc(monitored));
                manager->requestStateForRegion(monitored);
            }
            continue;
        }
        _KXLogVerbose(kKXLogInfo, "Stop monitoring for region: %@", desc(monitored));
        // Reached for removed and disabled regions, and for those whose kind of monitoring is
        // unavailable or no longer permitted.
        manager->stopMonitoringForRegion(monitored);
    }

    // Second pass, from the registry to the service: qualifying regions with no monitored
    // counterpart get a platform region built from their fields.
    for (const Value& v : regions->allValues()) {
        Ref<KXRegion> region = v.as<KXRegion>();
        if (!qualifies(region) || getCLRegionFromKXRegion(*region)) continue;
        std::string id = region->getRegisteredId();
        Ref<plat::Region> platformRegion;
        if (region->type_ == 2) {
            std::optional<std::string> uuid = KXRegion::normalizedUUID(text(region->uuid_));
            if (!uuid) {
                _KXLogVerbose(kKXLogWarning, "Unable to create beacon UUID from string: %@",
                              region->uuid_ ? Value(*region->uuid_) : Value());
                // Without a usable UUID there is nothing to monitor, so just this region is passed
                // over and the remaining ones are still started.
                continue;
            }
            std::optional<std::uint16_t> major, minor;
            // A negative id means that the part is not specified. The minor is used only together
            // with a major: major 5 and minor -1 give a region for major 5 with any minor, while
            // major -1 and minor 7 give one for the UUID alone.
            if (region->majorId_ >= 0) {
                major = static_cast<std::uint16_t>(region->majorId_);
                if (region->minorId_ >= 0) minor = static_cast<std::uint16_t>(region->minorId_);
            }
            auto beaconRegion = std::make_shared<plat::BeaconRegion>(*uuid, major, minor, id);
            // Makes the service also report the state when the display is switched on while the
            // device is inside the beacon region.
            beaconRegion->setNotifyEntryStateOnDisplay(true);
            platformRegion = beaconRegion;
        } else {
            // Type 1 is the one case left here, since qualifies admits just types 1 and 2.
            platformRegion = std::make_shared<plat::CircularRegion>(
                plat::Coordinate2D{region->latitude_, region->longitude_}, region->radius_, id);
        }
        manager->startMonitoringForRegion(platformRegion);
    }
    // Both flags are cleared at the end, so that the early return at the top leaves the first
    // synchronisation still to be done.
    initialRegionSync = false;
    regionSyncNeeded = false;
}

// ---- location-service callbacks

void KXAppDelegate::locationManagerDidStartMonitoringForRegion(plat::LocationManager& manager,
                                                               const Ref<plat::Region>& region) {
    _KXLogVerbose(kKXLogInfo, "Start monitoring for region: %@", desc(region));
    // A newly monitored region has no determined state yet. The answer arrives in
    // locationManagerDidDetermineStateForRegion, and the start-up entry check waits for it.
    manager.requestStateForRegion(region);
}

void KXAppDelegate::locationManagerDidDetermineStateForRegion(plat::LocationManager& manager, plat::RegionState state,
                                                              const Ref<plat::Region>& region) {
    Ref<KXRegion> kxRegion = region ? getKXRegionFromFullIdentifier(region->identifier()) : nullptr;
    if (!kxRegion) {
        _KXLogVerbose(kKXLogCritical, "Unable to map monitored CLRegion to managed KXRegion: %@", desc(region));
        return;
    }
    // state_ is 1 for inside, 2 for outside and 0 for unknown, the values syntheticEntryLook
    // reads. No event is queued here: being found inside a region is not the same as entering it.
    switch (state) {
        case plat::RegionState::Outside:
            // A determined state ends a run of monitoring failures, so the next failure is retried
            // after the shortest delay again.
            regionMonitoringFailures.erase(region->identifier());
            _KXLogVerbose(kKXLogInfo, "Currently outside region: %@", desc(region));
            // rangedRegion holds the identifier of the beacon region being ranged; ranging it
            // makes no sense once the device is known to be outside.
            if (rangedRegion.isString() && rangedRegion.str() == region->identifier()) stopRangingRegion(region, false);
            kxRegion->state_ = 2;
            break;
        case plat::RegionState::Inside:
            regionMonitoringFailures.erase(region->identifier());
            _KXLogVerbose(kKXLogInfo, "Currently inside region: %@", desc(region));
            kxRegion->state_ = 1;
            break;
        case plat::RegionState::Unknown: {
            // Counted before the test, so the first three unknown answers each ask again after 0.5
            // s, and from the fourth on a warning is logged instead.
            kxRegion->retryCount_++;
            if (kxRegion->retryCount_ > 3) {
                _KXLogVerbose(kKXLogWarning, "Unable to determine state for region: %@", desc(region));
            } else {
                _KXLogVerbose(kKXLogInfo, "State for region not yet available: %@. Retrying", desc(region));
                // The delayed request holds the manager weakly and does nothing if the manager has
                // gone in the meantime.
                Weak<plat::LocationManager> weakManager =
                    std::static_pointer_cast<plat::LocationManager>(manager.self());
                plat::performAfterDelay(
                    [weakManager, region] {
                        if (auto m = weakManager.lock()) m->requestStateForRegion(region);
                    },
                    0.5);
            }
            kxRegion->state_ = 0;
            break;
        }
    }
}

void KXAppDelegate::locationManagerMonitoringDidFailForRegion(plat::LocationManager& manager,
                                                              const Ref<plat::Region>& region,
                                                              const Ref<Error>& error) {
    // A request can fail after its region was dropped by a synchronisation, so the retry below is
    // limited to regions the service still monitors.
    bool monitored = false;
    if (region) {
        for (const Ref<plat::Region>& r : manager.monitoredRegions()) monitored |= r->identifier() == region->identifier();
    }
    if (error && error->domain() == plat::kCLErrorDomain && error->code() == plat::kCLErrorRegionMonitoringFailure &&
        monitored) {
        // No retry is scheduled while the peripheral is not powered on, and the attempt is not
        // counted, so the full number of retries remains for later.
        if (peripheralState != plat::PeripheralManager::kStatePoweredOn) {
            _KXLogVerbose(kKXLogWarning,
                          "Cannot determine state for region (%@) unless bluetooth is enabled. Region monitoring is "
                          "not available",
                          desc(region));
            return;
        }
        // A region whose state cannot be had is asked again less and less often, and then no
        // more: asking every 0.2 s for as long as the application runs drains the battery.
        int& failures = regionMonitoringFailures[region->identifier()];
        if (failures >= kMaxRegionMonitoringRetries) {
            _KXLogVerbose(kKXLogWarning, "Unable to determine state for region: %@. No more retries", desc(region));
            return;
        }
        // The delay doubles with each failure: counts 0, 1, 2 and 3 give 0.2, 0.4, 0.8 and 1.6
        // seconds. It is computed before the increment, so the first retry waits 0.2 s, and the
        // limit above bounds the shift.
        double delay = 0.2 * static_cast<double>(1 << failures);
        ++failures;
        _KXLogVerbose(kKXLogInfo, "Failed to determine state for region: %@. Retrying", desc(region));
        Weak<plat::LocationManager> weakManager = std::static_pointer_cast<plat::LocationManager>(manager.self());
        plat::performAfterDelay(
            [weakManager, region] {
                if (auto m = weakManager.lock()) m->requestStateForRegion(region);
            },
            delay);
        return;
    }
    _KXLogVerbose(kKXLogWarning, "Failed to monitor region: %@\n Error: %@", desc(region),
                  error ? Value(error->localizedDescription()) : Value());
    // Other errors are not retried. If the failed region is the one being ranged, its ranging ends
    // as well.
    if (region && rangedRegion.isString() && rangedRegion.str() == region->identifier()) {
        stopRangingRegion(region, false);
    }
}

void KXAppDelegate::locationManagerDidChangeAuthorizationStatus(plat::LocationManager&, int status) {
    _KXLogVerbose(kKXLogInfo, "Did change auth status: %@", status);
    if (status == plat::kAuthorizationNotDetermined) return;
    // The registry may be unchanged, but the permission decides which regions qualify, so the flag
    // is forced; otherwise syncRegions would return at once.
    regionSyncNeeded = true;
    syncRegions();
    // State requests sent by the synchronisation are answered through callbacks, so the entry
    // check starts a second later and then does its own waiting for states still unknown.
    if (authorised(status)) afterDelay(*this, &KXAppDelegate::processSyntheticRegionEntryEvents, 1.0);
}

void KXAppDelegate::locationManagerDidEnterRegion(plat::LocationManager& manager, const Ref<plat::Region>& region) {
    _KXLogVerbose(kKXLogInfo, "Did enter region: %@", desc(region));
    Ref<KXRegion> kxRegion = region ? getKXRegionFromFullIdentifier(region->identifier()) : nullptr;
    if (!kxRegion) {
        _KXLogVerbose(kKXLogWarning, "Entered region not currently in managed set: %@. Further monitoring suspended.",
                      desc(region));
        // The service still watches a region the registry does not know. Stopping it here keeps it
        // from reporting further crossings that nothing could handle.
        if (region) manager.stopMonitoringForRegion(region);
        return;
    }
    kxRegion->state_ = 1;
    // syntheticEntryLook takes regions whose entered-once text is empty, so this mark keeps a
    // region already entered from getting a start-up entry as well.
    kxRegion->setEnteredOnce("yes");
    // The queue is changed on the main thread, where it is also processed. The block owns the
    // region, so the event stays usable even if the registry drops the region first.
    onMain(*this, [kxRegion](KXAppDelegate& d) { d.addEntryEventForRegion(kxRegion); });
}

void KXAppDelegate::locationManagerDidExitRegion(plat::LocationManager& manager, const Ref<plat::Region>& region) {
    _KXLogVerbose(kKXLogInfo, "Did exit region: %@", desc(region));
    // Ranging is ended before the registry lookup, so it stops even when the region is no longer
    // registered and the method returns early.
    if (region && std::dynamic_pointer_cast<plat::BeaconRegion>(region) && rangedRegion.isString() &&
        rangedRegion.str() == region->identifier()) {
        stopRangingRegion(region, true);
    }
    Ref<KXRegion> kxRegion = region ? getKXRegionFromFullIdentifier(region->identifier()) : nullptr;
    if (!kxRegion) {
        _KXLogVerbose(kKXLogWarning, "Exited region not currently in managed set: %@. Further monitoring suspended.",
                      desc(region));
        if (region) manager.stopMonitoringForRegion(region);
        return;
    }
    kxRegion->state_ = 2;
    onMain(*this, [kxRegion](KXAppDelegate& d) { d.addExitEventForRegion(kxRegion); });
}

// ---- events

void KXAppDelegate::addRegionEventForRegion(const std::string& event, const Ref<KXRegion>& region) {
    if (!region) return;
    if (!regionEventQueue) regionEventQueue = Array::make();
    // Each event gets a dictionary of its own, to which processRegionQueue later adds "wakeTried"
    // to remember an attempted wake-up.
    regionEventQueue->addObject(Value(Dictionary::of({{"event", Value(event)}, {"region", Value(region)}})));
    bool known = event == kKXRegionCommandEntry || event == kKXRegionCommandExit;
    // When the application is active, the queue is processed half a second later. Otherwise an
    // entry or exit raises a notification and its event stays queued, as processing requires an
    // active application. An unknown name serves just to trigger a pass: with a configuration
    // showing, simplifyRegionQueue drops the event itself.
    if (applicationIsActive() || !known) {
        afterDelay(*this, &KXAppDelegate::processRegionQueue, 0.5);
    } else {
        createRegionNotificationForEntry(region, event == kKXRegionCommandEntry);
    }
    simplifyRegionQueue();
}

void KXAppDelegate::addEntryEventForRegion(const Ref<KXRegion>& region) {
    addRegionEventForRegion(kKXRegionCommandEntry, region);
}

void KXAppDelegate::addExitEventForRegion(const Ref<KXRegion>& region) {
    addRegionEventForRegion(kKXRegionCommandExit, region);
}

void KXAppDelegate::createRegionNotificationForEntry(const Ref<KXRegion>& region, bool entry) {
    if (!region) return;
    const Ref<KXMacroManager>& macros = KXMacroManager::sharedInstance();
    const std::optional<std::string>& alert = entry ? region->entryAlert_ : region->exitAlert_;
    // A region's texts are its definition's, which the configuration gave: configured text.
    Value body = macros->resolveMacroWithItem(alert ? Value::configured(*alert) : Value(), Value(region));
    // Leaving here happens before any pending notification is touched, so an event without alert
    // text does not remove an earlier region notification.
    if (!body.isString() || body.str().empty()) {
        _KXLogVerbose(kKXLogInfo, "No alert text specified, beacon notification is suppressed");
        return;
    }
    Ref<plat::Application> app = plat::Application::sharedApplication();
    auto notification = std::make_shared<plat::LocalNotification>();
    if (!app || !notification) {
        _KXLogVerbose(kKXLogWarning, "Failed to create region notification: %@", desc(region));
        return;
    }
    // Rounded down to the whole second, for example 1000.7 to 1000, so the time is not in the
    // future and the notification is due at once.
    notification->setFireDate(Date{std::floor(plat::Clock::date().sinceReferenceDate)});
    notification->setTimeZone(plat::TimeZone::defaultZone().name());
    notification->setAlertBody(body.str());
    const std::optional<std::string>& button = entry ? region->entryButton_ : region->exitButton_;
    Value action = macros->resolveMacroWithItem(button ? Value::configured(*button) : Value(), Value(region));
    if (action.isString() && !action.str().empty()) notification->setAlertAction(action.str());
    std::string sound = text(entry ? region->entrySound_ : region->exitSound_);
    if (!sound.empty()) {
        std::string lower = sound;
        // The cast to unsigned char is required: passing a negative char to tolower is undefined
        // behaviour.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The lower-case copy is for the comparison alone. "[Default]" selects the default sound,
        // while any other name is passed on with its original letter case.
        notification->setSoundName(lower == "[default]" ? plat::LocalNotification::kDefaultSoundName : sound);
    }

    // At most one region notification is pending: the newest.
    std::vector<Ref<plat::LocalNotification>> pending = app->scheduledLocalNotifications();
    app->cancelAllLocalNotifications();
    for (const Ref<plat::LocalNotification>& n : pending) {
        Ref<Dictionary> info = n->userInfo().dictionary();
        Value uid = info ? info->objectForKey("uid") : Value();
        if (uid.isString() && uid.str() == kRegionEventUid) continue;
        app->scheduleLocalNotification(n);
    }
    // The region goes in as its registered id, not as an object, and that id is the key
    // getKXRegionFromFullIdentifier looks up.
    notification->setUserInfo(Value(Dictionary::of({{"uid", Value(kRegionEventUid)},
                                                     {"event", Value(entry ? kKXRegionCommandEntry : kKXRegionCommandExit)},
                                                     {"region", Value(region->getRegisteredId())}})));
    app->scheduleLocalNotification(notification);
}

void KXAppDelegate::simplifyRegionQueue() {
    Ref<KXConfig> current = KXConfigManager::sharedInstance()->currentConfig();
    // Which events are worth keeping depends on the configuration showing. While there is none,
    // the queue stays as it is and no event is lost.
    if (!current || !regionEventQueue) return;
    Value shown = current->uid();
    auto kept = KXOrderedDictionary::make();
    for (const Value& event : regionEventQueue->items()) {
        Ref<KXRegion> region = eventRegion(event);
        if (!region) continue;
        std::string name = eventName(event);
        bool keep;
        if (sameText(shown, region->configId_)) {
            // For the configuration showing, an event must have something to do: an entry needs an
            // action or ranging, an exit needs an action.
            keep = (name == kKXRegionCommandEntry && (region->entryAction_ || region->range_)) ||
                   (name == kKXRegionCommandExit && region->exitAction_);
        } else {
            // A region of a configuration that is not showing cannot run its actions now, so its
            // event matters only if it may wake that configuration.
            keep = wakes(name, *region);
        }
        // A later event of the same region takes the earlier one's place. Regions are told
        // apart by configuration too: two configurations may both have a "door".
        if (keep) kept->setObjectForKey(event, Value(region->getRegisteredId()));
    }
    // The same array is emptied and refilled with at most one event per region. With both actions
    // set, entry, exit and entry of one region leave a single entry event.
    regionEventQueue->removeAllObjects();
    for (const Value& key : kept->allKeys()) regionEventQueue->addObject(kept->objectForKey(key));
}

void KXAppDelegate::processRegionQueue() {
    // Events that arrive in the background stay in the queue; nothing is run or dropped until a
    // call finds the application active.
    if (!applicationIsActive()) return;
    if (!plat::Thread::isMainThread()) {
        onMain(*this, [](KXAppDelegate& d) { d.processRegionQueue(); });
        return;
    }
    _KXLogVerbose(kKXLogInfo, "Processing region event queue");
    Ref<KXConfigManager> configs = KXConfigManager::sharedInstance();
    Ref<KXConfig> current = configs->currentConfig();
    if (!current) return;
    // Done before the loops below, so they work on events that still have a purpose, with at most
    // one for each region.
    simplifyRegionQueue();

    if (!regionEventQueue) regionEventQueue = Array::make();
    Value shown = current->uid();
    // A wake-up is tried once per event: one still queued once a configuration has settled
    // again was not shown (not installed, or failed to load). Trying it again would switch
    // for ever and hold back the shown configuration's own events.
    auto tried = [](const Value& event) {
        Ref<Dictionary> d = event.dictionary();
        return d && d->objectForKey("wakeTried").isPresent();
    };
    // Runs from the end, so removing an element does not shift those still to be looked at.
    for (std::size_t i = regionEventQueue->count(); i-- > 0;) {
        Value event = regionEventQueue->objectAtIndex(i);
        Ref<KXRegion> region = eventRegion(event);
        // A tried event whose configuration is now showing has succeeded. It is kept and runs
        // below as one of that configuration's own events.
        if (!tried(event) || !region || sameText(shown, region->configId_)) continue;
        if (!configReady || configs->configOperationHold()) return;  // its switch is still under way
        _KXLogVerbose(kKXLogWarning, "Unable to wake config: %@. Region event dropped: %@",
                      Value(text(region->configId_)), desc(region));
        regionEventQueue->removeObjectAtIndex(i);
    }
    // Events set aside for a wake-up are decided on once the switch has settled, that is, when the
    // configuration is ready and no operation holds.
    if (regionEventsHeldForWake && configReady && !configs->configOperationHold()) {
        // The same configuration still showing means the switch did not happen. Held events A and
        // B and a newly queued C then give the order A, B, C.
        if (regionEventsHeldFor == shown) {
            // The wake-up failed: the shown configuration's own events go on, ahead of what
            // came in since.
            auto queue = Array::make(regionEventsHeldForWake->items());
            for (const Value& event : regionEventQueue->items()) queue->addObject(event);
            regionEventQueue->removeAllObjects();
            for (const Value& event : queue->items()) regionEventQueue->addObject(event);
        } else {
            for (const Value& event : regionEventsHeldForWake->items()) {
                _KXLogVerbose(kKXLogWarning, "Config %@ is no longer showing. Region event dropped: %@",
                              regionEventsHeldFor, desc(eventRegion(event)));
            }
        }
        regionEventsHeldForWake = nullptr;
        regionEventsHeldFor = Value();
        // Joining the two lists can bring together two events of one region, so they are reduced
        // again and the later one wins.
        simplifyRegionQueue();
    }
    Value waking;
    // There is no break, so the last matching event in the queue is the one that wakes its
    // configuration.
    for (const Value& event : regionEventQueue->items()) {
        Ref<KXRegion> region = eventRegion(event);
        if (region && !sameText(shown, region->configId_) && wakes(eventName(event), *region)) waking = event;
    }
    if (waking.isPresent()) {
        // The mark has to be set before the switch is requested. A later pass recognises the
        // attempt by it and drops the event if its configuration did not come up.
        if (Ref<Dictionary> d = waking.dictionary()) d->setObjectForKey(Value(true), "wakeTried");
        Ref<KXRegion> region = eventRegion(waking);
        Value configId = Value(text(region->configId_));
        std::string op = text(region->wakeOperation_);
        _KXLogVerbose(kKXLogInfo, "A non-showing config has requested wakeup: %@, op = %@", configId,
                      region->wakeOperation_ ? Value(op) : Value());
        // Only the waking event goes on to the configuration it wakes. The shown one's own
        // events wait aside until the switch ends; another configuration's wake-up waits for
        // nothing, so it is dropped now, with its line.
        auto held = regionEventsHeldForWake ? regionEventsHeldForWake : Array::make();
        for (const Value& event : regionEventQueue->items()) {
            if (event == waking) continue;
            Ref<KXRegion> other = eventRegion(event);
            if (other && sameText(shown, other->configId_)) {
                held->addObject(event);
            } else {
                _KXLogVerbose(kKXLogWarning, "Waking config %@. Region event dropped: %@", configId, desc(other));
            }
        }
        regionEventsHeldForWake = held;
        regionEventsHeldFor = shown;
        regionEventQueue->removeAllObjects();
        // The waking event stays queued so that its own action can run once its configuration is
        // showing.
        regionEventQueue->addObject(waking);
        // A missing or unrecognised wake operation falls through to a plain display.
        if (op == "call") {
            configs->callConfigAnimated(configId, true);
        } else if (op == "activate") {
            configs->activateConfigAnimated(configId, true);
        } else {
            configs->displayConfigAnimated(configId, true);
        }
        // The pass ends here, as the queue now belongs to a configuration that is not showing yet.
        return;
    }

    if (regionEventQueue->count() == 0) {
        _KXLogVerbose(kKXLogInfo, "No region events waiting");
        restartRanging();
        return;
    }
    // Both conditions are needed: the action manager must be free and the configuration ready.
    // Otherwise the event is not removed and keeps its place at the front.
    bool free = KXActionManager::sharedInstance()->canRunAction();
    if (free && configReady) {
        // One event is taken per pass, from the front, so events run in queue order. It leaves the
        // queue before its handler runs, so another pass cannot run it twice.
        Value event = regionEventQueue->objectAtIndex(0);
        regionEventQueue->removeObjectAtIndex(0);
        Ref<KXRegion> region = eventRegion(event);
        // Anything that is not an entry is handled as an exit; simplifyRegionQueue has left no
        // other names in the queue.
        bool entry = eventName(event) == kKXRegionCommandEntry;
        onMain(*this, [region, entry](KXAppDelegate& d) {
            if (entry) d.manageRegionEntry(region);
            else d.manageRegionExit(region);
        });
    } else if (!free) {
        _KXLogVerbose(kKXLogInfo, "Action manager not available for region events, will retry");
    } else {
        _KXLogVerbose(kKXLogInfo, "Config not ready for region events, will retry");
    }
}

void KXAppDelegate::manageRegionEntry(const Ref<KXRegion>& region) {
    if (!region) return;
    // Time passes between queueing and this call, and the region may have been disabled or removed
    // since. Without a monitored counterpart its entry tasks are skipped.
    if (!getCLRegionFromKXRegion(*region)) {
        _KXLogVerbose(kKXLogCritical, "No monitored CLRegion found for KXRegion: %@", desc(region));
        return;
    }
    _KXLogVerbose(kKXLogInfo, "Performing entry tasks for KXRegion: %@", desc(region));
    // Ranging is for beacon regions that ask for it, and just for the configuration showing. It is
    // requested before the entry action is invoked.
    if (region->type_ == 2 && region->range_ && sameText(currentConfigUid(), region->configId_)) {
        startRangingForRegion(region);
    }
    if (region->entryAction_) {
        region->entryAction_->invokeWithItemAndKeyPathAndIdKeyPathFromSenderInRect(Value(region), Value(), Value(), Value(),
                                                                            Value(), Value(region));
    }
}

void KXAppDelegate::manageRegionExit(const Ref<KXRegion>& region) {
    if (!region) return;
    Ref<plat::Region> platformRegion = getCLRegionFromKXRegion(*region);
    if (!platformRegion) {
        _KXLogVerbose(kKXLogCritical, "No monitored CLRegion found for KXRegion: %@", desc(region));
        return;
    }
    _KXLogVerbose(kKXLogInfo, "Performing exit tasks for KXRegion: %@", desc(region));
    if (region->exitAction_) {
        region->exitAction_->invokeWithItemAndKeyPathAndIdKeyPathFromSenderInRect(Value(region), Value(), Value(), Value(),
                                                                           Value(), Value(region));
    }
    // The exit callback already ended ranging for this beacon, but the queued event runs later and
    // ranging may have begun again, so the identifier is compared once more after the exit action.
    if (region->type_ == 2 && rangedRegion.isString() && rangedRegion.str() == platformRegion->identifier()) {
        stopRangingRegion(platformRegion, true);
    }
    restartRanging();
}

// ---- synthetic entries at start-up

// The start-up entry check looks again every 0.5 s, ten times at most, while a region's state is
// unknown. There is one chain of looks at a time: `syntheticEntryRetries` counts the looks it has
// scheduled (0 when none waits). A start while one waits joins it with a fresh budget instead of
// beginning another: two chains would share the count (a chain that gave up would hand the
// other a fresh budget, so it went on looking after the check had given up) and each could
// enter a region the device moved into.
namespace {

void syntheticEntryLook(KXAppDelegate& d) {
    // Gives up without entering anything. Resetting the count to 0 says that no look is waiting,
    // so a later start can begin a new chain.
    if (!activeNow() || plat::LocationManager::authorizationStatus() == plat::kAuthorizationNotDetermined) {
        d.syntheticEntryRetries = 0;
        return;
    }
    std::vector<Ref<plat::Region>> monitored = d.getLocationManager()->monitoredRegions();
    bool undetermined = false;
    for (const Ref<plat::Region>& r : monitored) {
        Ref<KXRegion> region = d.getKXRegionFromFullIdentifier(r->identifier());
        // Monitored regions missing from the registry do not count as undetermined, since their
        // state is not recorded and waiting for it would use up all the looks.
        undetermined |= region && region->state_ == 0;
    }
    // The first look is immediate and up to ten more follow at 0.5 s intervals, the last about 5 s
    // after the start. That one finds the count at 10 and goes on with the states known by then.
    if (undetermined && d.syntheticEntryRetries < 10) {
        d.syntheticEntryRetries++;
        Weak<KXAppDelegate> weak = selfOf(d);
        plat::performAfterDelay(
            [weak] {
                if (auto me = weak.lock()) syntheticEntryLook(*me);
            },
            0.5);
        return;
    }
    d.syntheticEntryRetries = 0;
    for (const Ref<plat::Region>& r : monitored) {
        Ref<KXRegion> region = d.getKXRegionFromFullIdentifier(r->identifier());
        // A region has to ask for start-up entries, be known as inside, and have no entry
        // recorded, so a real entry that came first is not repeated.
        if (region && region->entryOnStartup_ && region->state_ == 1 && region->enteredOnceString().empty()) {
            onMain(d, [r](KXAppDelegate& me) { me.throwSyntheticEntryEventForRegion(r); });
        } else if (!region || region->state_ == 0) {
            _KXLogVerbose(kKXLogWarning,
                          "Unable to determine state for entryOnStartup region: %@. No entry event generated", desc(r));
        }
    }
    // A synthetic entry reaches the queue through blocks run on the main thread, so the queue is
    // processed a second later. This happens even if none was thrown, which also serves events
    // already waiting.
    afterDelay(d, &KXAppDelegate::processRegionQueue, 1.0);
}

}  // namespace

void KXAppDelegate::processSyntheticRegionEntryEvents() {
    if (syntheticEntryRetries > 0) {
        // Set to 1 and not 0, because one look is still scheduled and 0 would mean that none is.
        // The joined chain can then schedule nine more looks after the waiting one.
        syntheticEntryRetries = 1;
        return;
    }
    syntheticEntryLook(*this);
}

void KXAppDelegate::throwSyntheticEntryEventForRegion(const Ref<plat::Region>& region) {
    _KXLogVerbose(kKXLogInfo, "App startup occurred inside region: %@. Throwing synthetic entry event", desc(region));
    // Takes the same path as a real entry, so the state, the entered-once mark and the queued
    // event come out the same, including the check that the region is registered.
    locationManagerDidEnterRegion(*getLocationManager(), region);
}

}  // namespace kx
