#pragma once
// What the location service tells a location manager's delegate, always on the main thread
// and always on a later run-loop turn than the call that caused it. Every operation is
// optional.
#include <vector>

#include "platform/runtime/Object.h"

namespace kx {
class Error;
}

namespace plat {

class Beacon;
class BeaconRegion;
class Location;
class LocationManager;
class Region;
enum class RegionState;

// The service's error domain and the codes the engine tells apart.
inline constexpr const char* kCLErrorDomain = "kCLErrorDomain";
inline constexpr long kCLErrorLocationUnknown = 0;
inline constexpr long kCLErrorDenied = 1;
inline constexpr long kCLErrorRegionMonitoringFailure = 5;

// Authorisation as the platform numbers it.
inline constexpr int kAuthorizationNotDetermined = 0;
inline constexpr int kAuthorizationRestricted = 1;
inline constexpr int kAuthorizationDenied = 2;
inline constexpr int kAuthorizationAlways = 3;
inline constexpr int kAuthorizationWhenInUse = 4;

class LocationManagerDelegate {
public:
    virtual ~LocationManagerDelegate() = default;
    virtual void locationManagerDidUpdateLocations(LocationManager&, const std::vector<kx::Ref<Location>>&) {}
    virtual void locationManagerDidFailWithError(LocationManager&, const kx::Ref<kx::Error>&) {}
    virtual void locationManagerDidChangeAuthorizationStatus(LocationManager&, int /*status*/) {}
    virtual void locationManagerDidStartMonitoringForRegion(LocationManager&, const kx::Ref<Region>&) {}
    virtual void locationManagerDidDetermineStateForRegion(LocationManager&, RegionState, const kx::Ref<Region>&) {}
    virtual void locationManagerMonitoringDidFailForRegion(LocationManager&, const kx::Ref<Region>&,
                                                           const kx::Ref<kx::Error>&) {}
    virtual void locationManagerDidEnterRegion(LocationManager&, const kx::Ref<Region>&) {}
    virtual void locationManagerDidExitRegion(LocationManager&, const kx::Ref<Region>&) {}
    virtual void locationManagerDidRangeBeaconsInRegion(LocationManager&, const std::vector<kx::Ref<Beacon>>&,
                                                        const kx::Ref<BeaconRegion>&) {}
    virtual void locationManagerRangingBeaconsDidFailForRegion(LocationManager&, const kx::Ref<BeaconRegion>&,
                                                               const kx::Ref<kx::Error>&) {}
};

}  // namespace plat
