#pragma once
// The simulated world behind the location managers: the user's authorisation answer, the
// device's position, which regions the device is in, the beacons heard, and the application's
// monitored set, kept in the application's home so that it outlives a launch as it does on
// the platform. The runner and tests drive it; managers report what it says to their
// delegates on later main run-loop turns. Main thread only.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/Object.h"
#include "platform/ui/Beacon.h"
#include "platform/ui/MapGeometry.h"

namespace plat {

class LocationManager;
class Region;
enum class RegionState;

// One beacon heard, as the runner and tests describe it.
struct BeaconReading {
    std::string uuid;  // empty: the ranged region's
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    Proximity proximity = Proximity::Unknown;
    double accuracy = -1;
    long rssi = 0;
};

class LocationService {
public:
    static LocationService& shared();

    // Forgets the world and the answers (the stored monitored set stays in its home).
    void reset();

    // ---- authorisation
    int authorizationStatus() const { return status_; }
    // What the user answers when asked (authorised always by default).
    void setUserAnswer(int status) { answer_ = status; }
    // Asked by a manager: answers on a later turn while not determined.
    void requestAuthorization();
    // The user changes the setting: every manager's delegate hears it.
    void setAuthorizationStatus(int status);
    bool circularMonitoringAvailable = true;
    bool beaconMonitoringAvailable = true;
    bool rangingAvailable = true;

    // ---- the monitored set (the application's, stored under Library/)
    std::vector<kx::Ref<Region>> monitoredRegions();
    void addMonitoredRegion(const kx::Ref<Region>& region);
    void removeMonitoredRegion(const std::string& identifier);
    kx::Ref<Region> monitoredRegion(const std::string& identifier);

    // ---- the world
    // The device moves: managers take the new location, updating ones report it, and
    // monitored circles the device crossed report an entry or exit.
    void setDeviceLocation(Coordinate2D where);
    std::optional<Coordinate2D> deviceLocation() const { return location_; }
    // The device is now inside / outside the monitored region: managers report the entry or
    // exit when it changes the region's state. False when no monitored region has the
    // identifier.
    bool enterRegion(const std::string& identifier);
    bool exitRegion(const std::string& identifier);
    RegionState stateOfRegion(const Region& region) const;
    // Beacons heard now: every manager ranging a region reports those that belong to it. A
    // beacon without a UUID takes the ranged region's.
    void rangeBeacons(const std::vector<BeaconReading>& beacons);

    // Managers register themselves while they live.
    void attach(LocationManager* manager);
    void detach(LocationManager* manager);

private:
    LocationService() = default;
    void loadMonitored();
    void saveMonitored();
    bool authorised() const;
    void changeState(const kx::Ref<Region>& region, RegionState state);

    int status_ = 0;
    int answer_ = 3;
    bool asking_ = false;
    std::optional<Coordinate2D> location_;
    std::map<std::string, RegionState> states_;
    std::vector<kx::Ref<Region>> monitored_;
    std::string monitoredHome_;
    bool monitoredLoaded_ = false;
    std::vector<LocationManager*> managers_;
};

}  // namespace plat
