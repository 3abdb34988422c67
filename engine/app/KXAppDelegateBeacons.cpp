// The application delegate's beacons: ranging the beacons of an entered beacon region, the
// nearest beacon and its stability, the status values configurations read, the nearest-changed,
// approach and retreat actions with their cool-downs, the Bluetooth state, and the bump gesture
// seen by the accelerometer.
#include <cmath>

#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXConfigManager.h"
#include "engine/app/KXRegion.h"
#include "engine/config/KXConfig.h"
#include "engine/config/KXConfiguredAction.h"
#include "engine/foundation/KXLog.h"
#include "engine/types/KXDataTypeHelper.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/NumberText.h"
#include "platform/ui/Beacon.h"
#include "platform/ui/BeaconRegion.h"
#include "platform/ui/DeviceManagers.h"
#include "platform/ui/Region.h"

namespace kx {

namespace {

// These four keys carry the previous ranging event over to the next one.
// locationManagerDidRangeBeaconsInRegion compares against them and then overwrites them, and
// handleAccelerometerSample reads the identifier and proximity to find the beacon a bump is meant
// for. They are not in kRangingStatusKeys, so clearRangingStatus leaves them standing.
constexpr const char* kStability = "kx_beacon_stability";
constexpr const char* kLastDetail = "kx_beacon_last_detail";
constexpr const char* kLastProximity = "kx_beacon_last_proximity";
constexpr const char* kLastIdentifier = "kx_beacon_last_identifier";

// The values handleDidRangeBeaconsWithParameters publishes. The nearest detail and proximity are
// also its memory of the previous state, so blanking them makes the next beacon found count as a
// change from none.
const char* const kRangingStatusKeys[] = {kKXRegionRangingConfig,        kKXRegionRangingDetail,
                                          kKXRegionRangingUid,           kKXRegionRangingUuid,
                                          kKXRegionNearestBeaconDetail,  kKXRegionNearestBeaconMajor,
                                          kKXRegionNearestBeaconMinor,   kKXRegionNearestBeaconProximity};

Ref<KXAppDelegate> selfOf(KXAppDelegate& d) { return std::static_pointer_cast<KXAppDelegate>(d.self()); }

Value desc(const Ref<plat::Region>& region) { return Value(KXRegion::regionDescription(Value(region))); }

// An absent value reads as empty text, so a key never set and a key blanked by clearRangingStatus
// compare equal.
std::string statusText(const KXAppDelegate& d, std::string_view key) {
    Value v = d.statusValueForKey(key);
    return v.isString() ? v.str() : v.isPresent() ? v.description() : std::string();
}

void clearRangingStatus(KXAppDelegate& d) {
    for (const char* key : kRangingStatusKeys) d.setStatusValueForKey(Value(""), key);
}

// Ranks a proximity name so that a smaller number is closer. Every other text ranks 4, including
// the empty text left by clearRangingStatus, which therefore weighs the same as "outside".
int proximityValue(std::string_view name) {
    if (name == kKXRegionBeaconProximityFar) return 3;
    if (name == kKXRegionBeaconProximityNear) return 2;
    if (name == kKXRegionBeaconProximityImmediate) return 1;
    return 4;
}

const char* proximityName(plat::Proximity p) {
    switch (p) {
        case plat::Proximity::Immediate: return kKXRegionBeaconProximityImmediate;
        case plat::Proximity::Near: return kKXRegionBeaconProximityNear;
        case plat::Proximity::Far: return kKXRegionBeaconProximityFar;
        // Unknown leaves the switch and shares the "outside" answer below.
        case plat::Proximity::Unknown: break;
    }
    return kKXRegionBeaconProximityOutside;
}

Value orNone(const std::string& detail) { return Value(detail.empty() ? std::string("[none]") : detail); }

// Whole seconds of a configured cool-down; empty or unreadable text counts as 0.
double coolDownSeconds(const std::optional<std::string>& text) {
    if (!text || text->empty()) return 0;
    Value n = KXDataTypeHelper::coerceObjectToType(Value(*text), 2);
    if (!n.isNumber()) return 0;
    // Fractions are dropped, so 2.9 counts as 2 and 0.5 as 0; negative and non-finite numbers also
    // end as 0.
    double seconds = std::trunc(n.doubleValue());
    return std::isfinite(seconds) && seconds > 0 ? seconds : 0;
}

// The pointer to member selects which of the region's actions to run, so the three invoke methods
// below share one body. A missing region or an unconfigured action ends quietly. The region is
// passed both as the item and as the last argument.
void invokeRegionAction(const Ref<Dictionary>& params, Ref<KXConfiguredAction> KXRegion::*action) {
    Ref<KXRegion> region = params ? params->objectForKey("kxrgn").as<KXRegion>() : nullptr;
    if (!region || !((*region).*action)) return;
    ((*region).*action)->invokeWithItemAndKeyPathAndIdKeyPathFromSenderInRect(Value(region), Value(), Value(), Value(),
                                                                           Value(), Value(region));
}

}  // namespace

// ---- ranging

void KXAppDelegate::startRangingForRegion(const Ref<KXRegion>& region) {
    Ref<plat::LocationManager> manager = getLocationManager();
    // Stops every region the manager is ranging, not just the one named in rangedRegion. Looping
    // over a copy keeps the iteration independent of the manager's own list while regions are
    // being stopped.
    for (const Ref<plat::BeaconRegion>& ranged : std::vector<Ref<plat::BeaconRegion>>(manager->rangedRegions())) {
        _KXLogVerbose(kKXLogInfo, "Stop ranging beacons in region: %@", desc(ranged));
        manager->stopRangingBeaconsInRegion(ranged);
    }
    clearRangingStatus(*this);
    // The cast gives null for a region that is not a beacon region, and then nothing is started.
    auto platformRegion = std::dynamic_pointer_cast<plat::BeaconRegion>(getCLRegionFromKXRegion(*region));
    if (!platformRegion) return;
    _KXLogVerbose(kKXLogInfo, "Start ranging beacons in region: %@", desc(platformRegion));
    manager->startRangingBeaconsInRegion(platformRegion);
    rangedRegion = Value(platformRegion->identifier());
}

void KXAppDelegate::restartRanging() {
    // A non-empty identifier means ranging is taken to be under way. stopRangingRegion empties it,
    // which is what lets this method start again.
    if (rangedRegion.isString() && !rangedRegion.str().empty()) return;
    Ref<KXConfig> current = KXConfigManager::sharedInstance()->currentConfig();
    if (!current) return;
    Ref<Array> beaconRegions = getRegionsOfTypeForConfig(2, current->uid());
    for (const Value& v : beaconRegions->items()) {
        Ref<KXRegion> region = v.as<KXRegion>();
        // The first region that passes these tests and converts to a beacon region is ranged and
        // ends the search, so the order of the configuration's regions decides between several
        // candidates.
        if (!region || region->state_ != 1 || !region->range_) continue;
        auto platformRegion = std::dynamic_pointer_cast<plat::BeaconRegion>(getCLRegionFromKXRegion(*region));
        if (!platformRegion) continue;
        _KXLogVerbose(kKXLogInfo, "Start ranging beacons in region: %@", desc(platformRegion));
        getLocationManager()->startRangingBeaconsInRegion(platformRegion);
        rangedRegion = Value(platformRegion->identifier());
        return;
    }
}

void KXAppDelegate::stopRangingRegion(const Ref<plat::Region>& region, bool clearStatus) {
    // With clearStatus false, configurations go on reading the last published beacon values after
    // ranging has stopped.
    if (clearStatus) clearRangingStatus(*this);
    // Emptied before the region is examined, so even a null or non-beacon region leaves
    // restartRanging free to choose again.
    rangedRegion = Value("");
    auto beaconRegion = std::dynamic_pointer_cast<plat::BeaconRegion>(region);
    if (beaconRegion && locationManager) locationManager->stopRangingBeaconsInRegion(beaconRegion);
}

void KXAppDelegate::locationManagerRangingBeaconsDidFailForRegion(plat::LocationManager&,
                                                                  const Ref<plat::BeaconRegion>& region,
                                                                  const Ref<Error>& error) {
    _KXLogVerbose(kKXLogWarning, "Failed to range beacon region: %@\n Error: %@", desc(region),
                  error ? Value(error->localizedDescription()) : Value());
}

// Reduces one ranging event to its nearest usable beacon, counts how long that result has stayed
// the same, and passes it to handleDidRangeBeaconsWithParameters on the main thread once it is
// steady enough. The stored readings are updated even when the event is held back.
void KXAppDelegate::locationManagerDidRangeBeaconsInRegion(plat::LocationManager&,
                                                           const std::vector<Ref<plat::Beacon>>& beacons,
                                                           const Ref<plat::BeaconRegion>& region) {
    Ref<KXRegion> kxRegion = region ? getKXRegionFromFullIdentifier(region->identifier()) : nullptr;
    if (!kxRegion) {
        _KXLogVerbose(kKXLogWarning, "Received ranging event from unknown region: %@", desc(region));
        return;
    }
    Ref<plat::Beacon> nearest;
    for (const Ref<plat::Beacon>& b : beacons) {
        if (!b || b->proximity == plat::Proximity::Unknown) continue;
        // Proximity decides first, through the numeric order of the enum, and accuracy only breaks
        // ties: an immediate beacon at 0.9 beats a near one at 0.5. On a full tie the earlier
        // beacon stays.
        if (!nearest || static_cast<int>(b->proximity) < static_cast<int>(nearest->proximity) ||
            (b->proximity == nearest->proximity && b->accuracy < nearest->accuracy)) {
            nearest = b;
        }
    }
    // These defaults stand when no beacon is usable: no detail, "outside", and 4, the same rank
    // proximityValue gives to "outside".
    std::string detail;
    std::string proximity = kKXRegionBeaconProximityOutside;
    int value = 4;
    if (nearest) {
        detail = KXRegion::beaconDetailInRegion(nearest, region);
        proximity = proximityName(nearest->proximity);
        value = static_cast<int>(nearest->proximity);
    } else {
        _KXLogVerbose(kKXLogInfo,
                      "Received a ranging event, but no beacons had a useful proximity value. Region: %@",
                      desc(region));
    }

    Value stored = statusValueForKey(kStability);
    std::string storedText = stored.isString() ? stored.str() : std::string();
    long stability = storedText.empty() ? 1 : leadingInt64(storedText) + 1;
    // Any change of beacon or of proximity restarts the count at 0. Identical events then give 0,
    // 1, 2, so a dwell threshold of 2 lets the third one through, and the ones after it too as the
    // count keeps rising.
    if (detail != statusText(*this, kLastDetail) || proximity != statusText(*this, kLastProximity)) stability = 0;
    // Has to be read before the identifier is overwritten below.
    bool sameRegion = region->identifier() == statusText(*this, kLastIdentifier);
    setStatusValueForKey(Value(std::to_string(stability)), kStability);
    setStatusValueForKey(Value(detail), kLastDetail);
    setStatusValueForKey(Value(proximity), kLastProximity);
    setStatusValueForKey(Value(region->identifier()), kLastIdentifier);
    // The dwell threshold holds back events of the same region only. The first event after a
    // switch of region goes through at once, whatever its count.
    if (sameRegion && stability < static_cast<long>(kxRegion->dwellThreshold_)) return;

    auto beaconArray = Array::make();
    for (const Ref<plat::Beacon>& b : beacons) beaconArray->addObject(Value(b));
    auto params = Dictionary::of({{"beacons", Value(beaconArray)},
                                  {"region", Value(region)},
                                  {"kxrgn", Value(kxRegion)},
                                  {"desc", desc(region)},
                                  {"nearestDetail", Value(detail)},
                                  {"nearestProximity", Value(proximity)},
                                  {"nearestProximityValue", Value(value)}});
    // The key is left out when no beacon was usable; the handler then sees a null beacon and
    // blanks major and minor.
    if (nearest) params->setObjectForKey(Value(nearest), Value("nearestBeacon"));
    // The queued block holds the delegate weakly, so it does not prolong its life and does nothing
    // once it is gone.
    Weak<KXAppDelegate> weak = selfOf(*this);
    plat::performOnMainThread(
        [weak, params] {
            if (auto d = weak.lock()) d->handleDidRangeBeaconsWithParameters(params);
        },
        false);
}

// Publishes the reading as status values, then posts at most one action: nearest-changed if the
// beacon differs, otherwise approach or retreat if the same beacon's proximity moved.
void KXAppDelegate::handleDidRangeBeaconsWithParameters(const Ref<Dictionary>& params) {
    if (!params) return;
    // Both previous values come from the very keys written further down, so they must be read
    // first; afterwards no change could be detected.
    std::string previousDetail = statusText(*this, kKXRegionNearestBeaconDetail);
    std::string previousProximity = statusText(*this, kKXRegionNearestBeaconProximity);
    Ref<KXRegion> region = params->objectForKey("kxrgn").as<KXRegion>();
    Ref<plat::Beacon> nearest = params->objectForKey("nearestBeacon").as<plat::Beacon>();
    Value detailValue = params->objectForKey("nearestDetail");
    std::string detail = detailValue.isString() ? detailValue.str() : std::string();
    Value proximityValueText = params->objectForKey("nearestProximity");
    std::string proximity = proximityValueText.isString() ? proximityValueText.str() : std::string();
    if (!region) return;

    setStatusValueForKey(Value(region->configId_.value_or("")), kKXRegionRangingConfig);
    setStatusValueForKey(Value(KXRegion::beaconRegionDetail(*region)), kKXRegionRangingDetail);
    setStatusValueForKey(Value(region->uid_.value_or("")), kKXRegionRangingUid);
    setStatusValueForKey(Value(region->uuid_.value_or("")), kKXRegionRangingUuid);
    setStatusValueForKey(Value(detail), kKXRegionNearestBeaconDetail);
    setStatusValueForKey(nearest ? Value(std::to_string(nearest->major)) : Value(""), kKXRegionNearestBeaconMajor);
    setStatusValueForKey(nearest ? Value(std::to_string(nearest->minor)) : Value(""), kKXRegionNearestBeaconMinor);
    setStatusValueForKey(Value(proximity), kKXRegionNearestBeaconProximity);

    Weak<KXAppDelegate> weak = selfOf(*this);
    auto actionParams = Dictionary::of({{"config", Value(KXConfigManager::sharedInstance()->currentConfig())},
                                        {"kxrgn", Value(region)}});
    // The action is posted only after the status values are written, so a configuration reading
    // them from the action finds the new beacon.
    auto post = [weak, actionParams](void (KXAppDelegate::*op)(const Ref<Dictionary>&)) {
        plat::performOnMainThread(
            [weak, actionParams, op] {
                if (auto d = weak.lock()) ((*d).*op)(actionParams);
            },
            false);
    };

    // A change of beacon takes precedence and has no cool-down. Proximities of two different
    // beacons say nothing about approach or retreat, so the comparison below is skipped. Losing
    // the last beacon also counts as a change, to an empty detail.
    if (previousDetail != detail) {
        _KXLogVerbose(kKXLogInfo, "Nearest beacon changed from %@ to %@", orNone(previousDetail), orNone(detail));
        post(&KXAppDelegate::invokeNearestBeaconChangedActionWithParams);
        return;
    }
    // Positive means closer: far to near is 3 - 2 = 1, an approach, while immediate to far is 1 -
    // 3 = -2, a retreat. Blank to "outside" is 4 - 4 = 0 and triggers nothing.
    int difference = proximityValue(previousProximity) - proximityValue(proximity);
    if (difference == 0) return;
    if (!coolDowns_) coolDowns_ = Dictionary::make();
    double now = plat::Clock::date().sinceReferenceDate;
    auto allowed = [&](const std::string& key, const std::optional<std::string>& coolDown) {
        Value last = coolDowns_->objectForKey(key);
        if (!last.isDate()) return true;
        // Elapsed time is cut to whole seconds and must exceed the cool-down. With a cool-down of
        // 5, 5.9 seconds gives 5 and is refused, while 6.0 is allowed. A cool-down of 0 still
        // needs one full second between two actions.
        double elapsed = std::floor(now - last.date()->sinceReferenceDate);
        return elapsed > coolDownSeconds(coolDown);
    };
    if (difference > 0) {
        // An approach is matched against the proximity just reached, and exactly: with "near"
        // configured, a jump from far straight to immediate does not fire.
        if (!region->approachBeaconProximity_ || proximity != *region->approachBeaconProximity_) return;
        // The key joins beacon and direction, so an approach does not use up the cool-down of a
        // retreat or of another beacon.
        std::string key = detail + "_approach";
        if (!allowed(key, region->approachBeaconCoolDown_)) return;
        // Recorded only when the action is allowed, so refused attempts do not prolong the
        // cool-down.
        coolDowns_->setObjectForKey(Value(Date{now}), Value(key));
        _KXLogVerbose(kKXLogInfo, "Approaching beacon: %@", orNone(detail));
        post(&KXAppDelegate::invokeApproachBeaconActionWithParams);
    } else {
        // A retreat is matched against the proximity being left, not the one reached: with
        // "immediate" configured, it fires on moving to near as well as to far.
        if (!region->retreatBeaconProximity_ || previousProximity != *region->retreatBeaconProximity_) return;
        std::string key = detail + "_retreat";
        if (!allowed(key, region->retreatBeaconCoolDown_)) return;
        coolDowns_->setObjectForKey(Value(Date{now}), Value(key));
        _KXLogVerbose(kKXLogInfo, "Retreating from beacon: %@", orNone(detail));
        post(&KXAppDelegate::invokeRetreatBeaconActionWithParams);
    }
}

void KXAppDelegate::invokeNearestBeaconChangedActionWithParams(const Ref<Dictionary>& params) {
    invokeRegionAction(params, &KXRegion::nearestBeaconChangedAction_);
}

void KXAppDelegate::invokeApproachBeaconActionWithParams(const Ref<Dictionary>& params) {
    invokeRegionAction(params, &KXRegion::approachBeaconAction_);
}

void KXAppDelegate::invokeRetreatBeaconActionWithParams(const Ref<Dictionary>& params) {
    invokeRegionAction(params, &KXRegion::retreatBeaconAction_);
}

// ---- Bluetooth

void KXAppDelegate::peripheralManagerDidUpdateState(plat::PeripheralManager& manager) {
    peripheralState = manager.state();
    // Any state other than powered on only produces a warning; ranging and the status values are
    // not touched here.
    if (peripheralState != plat::PeripheralManager::kStatePoweredOn) {
        _KXLogVerbose(kKXLogWarning, "CoreBluetooth peripheral state must be 'powered on' to support beacon region "
                                     "monitoring");
    }
}

// ---- the bump gesture

void KXAppDelegate::startTakingMotionValues() {
    if (!motionManager) return;
    Weak<KXAppDelegate> weak = selfOf(*this);
    // The handler outlives this call, so it captures the delegate weakly, and samples arriving
    // after its end are dropped.
    motionManager->startAccelerometerUpdatesToQueue([weak](const std::optional<plat::MotionManager::Acceleration>& s) {
        if (auto d = weak.lock()) d->handleAccelerometerSample(s);
    });
}

// Filters each axis, takes the length of the change in the filtered vector as the jolt, and runs
// the bump action of the last ranged region if its nearest beacon was immediate.
void KXAppDelegate::handleAccelerometerSample(const std::optional<plat::MotionManager::Acceleration>& sample) {
    if (!locationManager) return;
    // An absent sample counts as zero on all three axes and still passes through the filter.
    const double a[3] = {sample ? sample->x : 0, sample ? sample->y : 0, sample ? sample->z : 0};
    double sum = 0;
    for (int i = 0; i < 3; ++i) {
        double old = bumpFilter_[i];
        // This equals 0.8 * (a - old), where old is the previous filtered value. From rest, a
        // sample of 2 on one axis gives 1.6, a change of 1.6 and so a bump. A constant pull of 1
        // settles near 0.44, where the change fades to nothing, so steady gravity does not
        // register.
        float next = static_cast<float>(a[i] - (0.2 * a[i] + 0.8 * old));
        bumpFilter_[i] = next;
        double diff = static_cast<double>(next) - old;
        sum += diff * diff;
    }
    double jolt = std::sqrt(sum);
    if (jolt <= 1.0) return;
    double now = plat::Clock::date().sinceReferenceDate;
    // Jolts within a second of the last accepted bump are ignored without moving its time: of
    // jolts at 0, 0.6 and 1.2 seconds, the first and third count.
    if (lastBump_ && now - *lastBump_ <= 1.0) return;
    // Set before the region checks, so a bump that finds nothing to run also starts the one-second
    // pause.
    lastBump_ = now;

    if (locationManager->rangedRegions().empty()) return;
    // The identifier comes from the latest ranging event, including one held back by the dwell
    // threshold, so a bump does not wait for the beacon to become steady.
    Ref<KXRegion> region = getKXRegionFromFullIdentifier(statusText(*this, kLastIdentifier));
    if (!region || !region->bumpBeaconAction_) return;
    if (!region->bumpBeaconAction_->actionEnabledForItemAndKey(Value(region), Value())) return;
    if (statusText(*this, kLastProximity) != kKXRegionBeaconProximityImmediate) return;
    region->bumpBeaconAction_->invokeWithItemAndKeyPathAndIdKeyPathFromSenderInRect(Value(region), Value(), Value(), Value(),
                                                                                Value(), Value(region));
}

}  // namespace kx
