/*
 * Plays the location world for the attached managers and keeps the monitored regions in a property
 * list. Whatever drives it changes the authorisation, position, region states or beacons heard,
 * and the service hands each manager a closure through deliver, which calls the delegate. Region
 * crossings, whether forced by identifier or worked out from a move, meet in changeState, which
 * decides if they are reported. The monitored set is read lazily, so the methods that use it call
 * loadMonitored first, and the ones that alter it write it back at once.
 */
#include "platform/ui/LocationService.h"

#include <algorithm>
#include <cstdio>

#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"
#include "platform/ui/BeaconRegion.h"
#include "platform/ui/CircularRegion.h"
#include "platform/ui/DeviceManagers.h"
#include "platform/ui/Location.h"
#include "platform/ui/LocationManagerDelegate.h"

namespace plat {

namespace {

std::string monitoredPath() { return ApplicationHome::libraryDirectory() + "/LocationServices/monitored.plist"; }

// Writes a region as a dictionary whose "type" tells regionFromValue which class to rebuild. The
// keys here and there must stay in step, or regions stored earlier no longer load.
kx::Value regionValue(const Region& region) {
    auto d = kx::Dictionary::make();
    d->setObjectForKey(kx::Value(region.identifier()), "identifier");
    if (auto* circle = dynamic_cast<const CircularRegion*>(&region)) {
        d->setObjectForKey(kx::Value("circle"), "type");
        d->setObjectForKey(kx::Value(circle->center().latitude), "latitude");
        d->setObjectForKey(kx::Value(circle->center().longitude), "longitude");
        d->setObjectForKey(kx::Value(circle->radius()), "radius");
    } else if (auto* beacon = dynamic_cast<const BeaconRegion*>(&region)) {
        d->setObjectForKey(kx::Value("beacon"), "type");
        d->setObjectForKey(kx::Value(beacon->proximityUUID()), "uuid");
        // An unset major or minor is left out rather than written as 0, because 0 is itself a
        // possible number. On reading, the missing key becomes nullopt again.
        if (beacon->major()) d->setObjectForKey(kx::Value(static_cast<std::int64_t>(*beacon->major())), "major");
        if (beacon->minor()) d->setObjectForKey(kx::Value(static_cast<std::int64_t>(*beacon->minor())), "minor");
        d->setObjectForKey(kx::Value(beacon->notifyEntryStateOnDisplay()), "notifyOnDisplay");
    }
    return kx::Value(d);
}

// Returns null for anything it can't rebuild: not a dictionary, no string identifier or type, an
// unknown type, or a beacon UUID that doesn't parse. The loader skips such entries and keeps the
// rest.
kx::Ref<Region> regionFromValue(const kx::Value& v) {
    kx::Ref<kx::Dictionary> d = v.dictionary();
    if (!d) return nullptr;
    kx::Value id = d->objectForKey("identifier");
    kx::Value type = d->objectForKey("type");
    if (!id.isString() || !type.isString()) return nullptr;
    if (type.str() == "circle") {
        return std::make_shared<CircularRegion>(
            Coordinate2D{d->objectForKey("latitude").doubleValue(), d->objectForKey("longitude").doubleValue()},
            d->objectForKey("radius").doubleValue(), id.str());
    }
    if (type.str() == "beacon") {
        auto uuid = BeaconRegion::parseUUID(d->objectForKey("uuid").isString() ? d->objectForKey("uuid").str() : "");
        if (!uuid) return nullptr;
        auto number = [&](const char* key) -> std::optional<std::uint16_t> {
            kx::Value n = d->objectForKey(key);
            if (!n.isNumber()) return std::nullopt;
            return static_cast<std::uint16_t>(n.int64Value());
        };
        auto region = std::make_shared<BeaconRegion>(*uuid, number("major"), number("minor"), id.str());
        region->setNotifyEntryStateOnDisplay(d->objectForKey("notifyOnDisplay").boolValue());
        return region;
    }
    return nullptr;
}

}  // namespace

LocationService& LocationService::shared() {
    // Never destroyed: managers held by other process-wide objects detach from it at exit.
    static LocationService* service = new LocationService;
    return *service;
}

// Attached managers stay attached and their delegates aren't told of the status change. Clearing
// monitoredLoaded_ makes the next use read the stored set again.
void LocationService::reset() {
    status_ = 0;
    answer_ = 3;
    asking_ = false;
    circularMonitoringAvailable = beaconMonitoringAvailable = rangingAvailable = true;
    location_.reset();
    states_.clear();
    monitored_.clear();
    monitoredLoaded_ = false;
}

// The list holds plain pointers, so a manager must detach before it is destroyed; the loops below
// call through each entry.
void LocationService::attach(LocationManager* manager) { managers_.push_back(manager); }

void LocationService::detach(LocationManager* manager) { std::erase(managers_, manager); }

bool LocationService::authorised() const {
    return status_ == kAuthorizationAlways || status_ == kAuthorizationWhenInUse;
}

void LocationService::requestAuthorization() {
    // While one request is waiting for its answer, further ones are dropped, so the user is asked
    // once.
    if (status_ != kAuthorizationNotDetermined || asking_) return;
    asking_ = true;
    performOnMainThread(
        [this] {
            asking_ = false;
            // answer_ is read when the turn runs, so setUserAnswer still counts after the request.
            // A status set in the meantime wins over the answer.
            if (status_ == kAuthorizationNotDetermined) setAuthorizationStatus(answer_);
        },
        false);
}

void LocationService::setAuthorizationStatus(int status) {
    // Setting the current status again tells nobody. The closures below capture the status by
    // value, so a delegate hears this change even if another follows before delivery.
    if (status == status_) return;
    status_ = status;
    for (LocationManager* m : managers_) {
        m->deliver([status](LocationManagerDelegate& d, LocationManager& lm) {
            d.locationManagerDidChangeAuthorizationStatus(lm, status);
        });
    }
}

void LocationService::loadMonitored() {
    std::string home = ApplicationHome::root();
    // The set belongs to one application home. If the home changes, the list in memory is dropped
    // and the new home's file is read.
    if (monitoredLoaded_ && home == monitoredHome_) return;
    // Marked as loaded before reading, so a missing or unreadable file counts as an empty set and
    // isn't tried again on each call.
    monitoredLoaded_ = true;
    monitoredHome_ = home;
    monitored_.clear();
    std::optional<kx::Data> data = FileManager::contentsAtPath(monitoredPath());
    if (!data) return;
    std::optional<kx::Value> list = PropertyList::read(*data);
    kx::Ref<kx::Array> array = list ? list->array() : nullptr;
    if (!array) return;
    for (const kx::Value& v : array->items()) {
        if (kx::Ref<Region> region = regionFromValue(v)) monitored_.push_back(region);
    }
}

void LocationService::saveMonitored() {
    auto array = kx::Array::make();
    for (const kx::Ref<Region>& region : monitored_) array->addObject(regionValue(*region));
    std::optional<kx::Data> data = PropertyList::write(kx::Value(array));
    if (!data) return;
    std::string path = monitoredPath();
    // Nobody waits on the list being kept: a failure is told, and the regions stay monitored
    // in this life.
    kx::Ref<kx::Error> error;
    // The directory is the path up to its last slash, here the one ending in "/LocationServices".
    // It has to exist before the file can be written into it.
    if (!FileManager::createDirectoryAtPath(path.substr(0, path.rfind('/')), true, &error) ||
        !FileManager::writeData(*data, path, true, &error)) {
        std::fprintf(stderr, "The monitored regions could not be saved: %s\n",
                     error ? error->localizedDescription().c_str() : path.c_str());
    }
}

std::vector<kx::Ref<Region>> LocationService::monitoredRegions() {
    loadMonitored();
    return monitored_;
}

kx::Ref<Region> LocationService::monitoredRegion(const std::string& identifier) {
    loadMonitored();
    for (const kx::Ref<Region>& r : monitored_) {
        if (r->identifier() == identifier) return r;
    }
    return nullptr;
}

void LocationService::addMonitoredRegion(const kx::Ref<Region>& region) {
    loadMonitored();
    // A region of the same identifier is replaced, as on the platform.
    std::erase_if(monitored_, [&](const kx::Ref<Region>& r) { return r->identifier() == region->identifier(); });
    monitored_.push_back(region);
    saveMonitored();
}

void LocationService::removeMonitoredRegion(const std::string& identifier) {
    loadMonitored();
    std::erase_if(monitored_, [&](const kx::Ref<Region>& r) { return r->identifier() == identifier; });
    // The recorded state goes with the region, so one added later under the same identifier starts
    // from what stateOfRegion derives.
    states_.erase(identifier);
    saveMonitored();
}

// A recorded state wins over geometry, so an entry forced by enterRegion holds even when the
// device's position lies outside the circle. Without a record, a circle is judged by the last
// position, or is Unknown before there is one.
RegionState LocationService::stateOfRegion(const Region& region) const {
    auto it = states_.find(region.identifier());
    if (it != states_.end()) return it->second;
    if (auto* circle = dynamic_cast<const CircularRegion*>(&region)) {
        if (!location_) return RegionState::Unknown;
        return circle->containsCoordinate(*location_) ? RegionState::Inside : RegionState::Outside;
    }
    // No beacon of the region is heard until the world says so.
    return RegionState::Outside;
}

void LocationService::changeState(const kx::Ref<Region>& region, RegionState state) {
    // Read before the new state is stored, since the comparison below needs the old one. For a
    // beacon region with no record, before is Outside: a first enterRegion reports an entry, a
    // first exitRegion reports nothing.
    RegionState before = stateOfRegion(*region);
    states_[region->identifier()] = state;
    // The state is already stored here, so a crossing made while unauthorised is recorded but not
    // reported later when access is granted.
    if (before == state || !authorised()) return;
    bool entered = state == RegionState::Inside;
    if (entered ? !region->notifyOnEntry() : !region->notifyOnExit()) return;
    for (LocationManager* m : managers_) {
        m->deliver([region, entered](LocationManagerDelegate& d, LocationManager& lm) {
            if (entered) d.locationManagerDidEnterRegion(lm, region);
            else d.locationManagerDidExitRegion(lm, region);
        });
    }
}

// True means that the region is monitored, not that an entry was reported; a repeated call also
// returns true.
bool LocationService::enterRegion(const std::string& identifier) {
    kx::Ref<Region> region = monitoredRegion(identifier);
    if (!region) return false;
    changeState(region, RegionState::Inside);
    return true;
}

bool LocationService::exitRegion(const std::string& identifier) {
    kx::Ref<Region> region = monitoredRegion(identifier);
    if (!region) return false;
    changeState(region, RegionState::Outside);
    return true;
}

void LocationService::setDeviceLocation(Coordinate2D where) {
    std::optional<Coordinate2D> before = location_;
    for (const kx::Ref<Region>& region : monitoredRegions()) {
        auto circle = std::dynamic_pointer_cast<CircularRegion>(region);
        if (!circle) continue;
        RegionState now = circle->containsCoordinate(where) ? RegionState::Inside : RegionState::Outside;
        // The first fix only settles a circle's state; crossings after it are reported.
        if (!before && !states_.contains(circle->identifier())) {
            states_[circle->identifier()] = now;
            continue;
        }
        changeState(circle, now);
    }
    // Stored only after the loop, because changeState derives an unrecorded circle's earlier state
    // from location_. Set sooner, old and new would match and the crossing would be lost.
    location_ = where;
    auto fix = std::make_shared<Location>(where.latitude, where.longitude);
    for (LocationManager* m : managers_) {
        // Every attached manager takes the fix, and all share the one object; the check below
        // limits only the report to delegates.
        m->setLocation(fix);
        if (!m->isUpdatingLocation() || !authorised()) continue;
        m->deliver([fix](LocationManagerDelegate& d, LocationManager& lm) {
            d.locationManagerDidUpdateLocations(lm, {fix});
        });
    }
}

void LocationService::rangeBeacons(const std::vector<BeaconReading>& beacons) {
    for (LocationManager* m : managers_) {
        for (const kx::Ref<BeaconRegion>& region : m->rangedRegions()) {
            std::vector<kx::Ref<Beacon>> heard;
            for (const BeaconReading& b : beacons) {
                // A reading without a UUID is matched against each ranged region in turn, so one
                // reading can be reported under several regions, as a separate Beacon carrying
                // that region's UUID.
                std::string uuid = b.uuid.empty() ? region->proximityUUID() : b.uuid;
                if (!region->matches(uuid, b.major, b.minor)) continue;
                auto copy = std::make_shared<Beacon>(*BeaconRegion::parseUUID(uuid), b.major, b.minor, b.proximity,
                                                     b.accuracy, b.rssi);
                heard.push_back(copy);
            }
            // Delivered even when heard is empty, which is how a delegate learns that a region's
            // beacons have gone silent.
            m->deliver([heard, region](LocationManagerDelegate& d, LocationManager& lm) {
                d.locationManagerDidRangeBeaconsInRegion(lm, heard, region);
            });
        }
    }
}

}  // namespace plat
