/*
 * Managers for location, Bluetooth and motion that note each request by name and keep flags for
 * what is running. Authorization and monitored regions live in the shared LocationService, so
 * location managers have them in common, while ranged beacons and the last location belong to each
 * manager. Reports to delegates and accelerometer samples are queued to the main thread, and each
 * queued block first checks that its receiver still exists.
 */
#include "platform/ui/DeviceManagers.h"

#include <algorithm>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/BeaconRegion.h"
#include "platform/ui/Location.h"
#include "platform/ui/LocationManagerDelegate.h"
#include "platform/ui/LocationService.h"
#include "platform/ui/Region.h"

namespace plat {

KX_CLASS_NAMED(LocationManager, "CLLocationManager", kx::Object) {
    c.accessor("distanceFilter", &LocationManager::distanceFilter, &LocationManager::setDistanceFilter);
    c.accessor("desiredAccuracy", &LocationManager::desiredAccuracy, &LocationManager::setDesiredAccuracy);
    c.method("startUpdatingLocation", &LocationManager::startUpdatingLocation);
    c.method("stopUpdatingLocation", &LocationManager::stopUpdatingLocation);
}

KX_CLASS_NAMED(CentralManager, "CBCentralManager", kx::Object) {
    c.method("stopScan", &CentralManager::stopScan);
}

KX_CLASS_NAMED(PeripheralManager, "CBPeripheralManager", kx::Object) {
    c.method("stopAdvertising", &PeripheralManager::stopAdvertising);
}

KX_CLASS_NAMED(MotionManager, "CMMotionManager", kx::Object) {
    c.accessor("accelerometerUpdateInterval", &MotionManager::accelerometerUpdateInterval,
               &MotionManager::setAccelerometerUpdateInterval);
    c.accessor("deviceMotionUpdateInterval", &MotionManager::deviceMotionUpdateInterval,
               &MotionManager::setDeviceMotionUpdateInterval);
}

// The service is handed a plain pointer, so the destructor has to detach it again.
LocationManager::LocationManager() { LocationService::shared().attach(this); }
LocationManager::~LocationManager() { LocationService::shared().detach(this); }
CentralManager::~CentralManager() = default;
PeripheralManager::~PeripheralManager() = default;

// Queues a delegate call. The delegate is looked up when the block runs, so one set after the
// request still gets the answer, and one that is not a LocationManagerDelegate gets nothing. The
// manager must already be owned by a shared pointer: before that the weak reference is empty and
// the call is dropped.
void LocationManager::deliver(std::function<void(LocationManagerDelegate&, LocationManager&)> fn) {
    kx::Weak<kx::Object> weak = weak_from_this();
    performOnMainThread(
        [weak, fn = std::move(fn)] {
            auto self = std::static_pointer_cast<LocationManager>(weak.lock());
            if (!self) return;
            kx::Ref<kx::Object> delegate = self->delegate();
            if (auto* d = dynamic_cast<LocationManagerDelegate*>(delegate.get())) fn(*d, *self);
        },
        false);
}

void LocationManager::setDelegate(const kx::Ref<kx::Object>& delegate) {
    RecordingManager::setDelegate(delegate);
    if (!delegate) return;
    // The status is the one at the time of setting, but the receiver is whoever is delegate when
    // the block runs. Setting A and then B before the main thread gets to it sends both reports to
    // B.
    int status = authorizationStatus();
    deliver([status](LocationManagerDelegate& d, LocationManager& lm) {
        d.locationManagerDidChangeAuthorizationStatus(lm, status);
    });
}

int LocationManager::authorizationStatus() { return LocationService::shared().authorizationStatus(); }

void LocationManager::requestAlwaysAuthorization() {
    record("requestAlwaysAuthorization");
    // Both kinds of request make the same call to the service; they differ only in the name
    // recorded.
    LocationService::shared().requestAuthorization();
}

void LocationManager::requestWhenInUseAuthorization() {
    record("requestWhenInUseAuthorization");
    LocationService::shared().requestAuthorization();
}

bool LocationManager::isMonitoringAvailableForCircularRegions() {
    return LocationService::shared().circularMonitoringAvailable;
}

bool LocationManager::isMonitoringAvailableForBeaconRegions() {
    return LocationService::shared().beaconMonitoringAvailable;
}

bool LocationManager::isRangingAvailable() { return LocationService::shared().rangingAvailable; }

void LocationManager::startMonitoringForRegion(const kx::Ref<Region>& region) {
    if (!region) return;
    record("startMonitoringForRegion:");
    LocationService::shared().addMonitoredRegion(region);
    // The region is with the service before this is queued, so the delegate can already find it
    // among the monitored regions unless it was removed meanwhile. Only this manager's delegate is
    // told.
    deliver([region](LocationManagerDelegate& d, LocationManager& lm) {
        d.locationManagerDidStartMonitoringForRegion(lm, region);
    });
}

void LocationManager::stopMonitoringForRegion(const kx::Ref<Region>& region) {
    if (!region) return;
    record("stopMonitoringForRegion:");
    // Removal goes by identifier, so a different region object with the same identifier will do,
    // and it ends monitoring for the other managers too.
    LocationService::shared().removeMonitoredRegion(region->identifier());
}

std::vector<kx::Ref<Region>> LocationManager::monitoredRegions() const {
    return LocationService::shared().monitoredRegions();
}

void LocationManager::requestStateForRegion(const kx::Ref<Region>& region) {
    if (!region) return;
    record("requestStateForRegion:");
    // The state is read when the answer is given, not when asked.
    deliver([region](LocationManagerDelegate& d, LocationManager& lm) {
        // A region that is no longer monitored when the block runs is reported as Unknown, even if
        // it was monitored when asked about.
        RegionState state = LocationService::shared().monitoredRegion(region->identifier())
                                ? LocationService::shared().stateOfRegion(*region)
                                : RegionState::Unknown;
        d.locationManagerDidDetermineStateForRegion(lm, state, region);
    });
}

void LocationManager::startRangingBeaconsInRegion(const kx::Ref<BeaconRegion>& region) {
    if (!region) return;
    record("startRangingBeaconsInRegion:");
    // A region with the same identifier is replaced, so the list holds at most one of each and the
    // new one goes to the end.
    std::erase_if(ranged_, [&](const kx::Ref<BeaconRegion>& r) { return r->identifier() == region->identifier(); });
    ranged_.push_back(region);
}

void LocationManager::stopRangingBeaconsInRegion(const kx::Ref<BeaconRegion>& region) {
    if (!region) return;
    record("stopRangingBeaconsInRegion:");
    std::erase_if(ranged_, [&](const kx::Ref<BeaconRegion>& r) { return r->identifier() == region->identifier(); });
}

namespace {
// One radio state for all peripheral managers. Changing it tells no manager that already exists;
// each copies it when its first report runs.
long gBluetoothState = PeripheralManager::kStatePoweredOn;
}

void PeripheralManager::setDeviceState(long state) { gBluetoothState = state; }
long PeripheralManager::deviceState() { return gBluetoothState; }

PeripheralManager::PeripheralManager(const kx::Ref<kx::Object>& delegate) {
    setDelegate(delegate);
    // The platform reports the state once the manager is made; the token tells whether this
    // manager still lives when the report runs.
    std::weak_ptr<bool> alive = alive_;
    // No shared pointer owns the object during its constructor, so a weak reference to it is not
    // available yet. The block takes the plain pointer and must check the token before it touches
    // any member.
    performOnMainThread(
        [this, alive] {
            if (!alive.lock()) return;
            // Read when the report runs, so a setDeviceState made just after construction is still
            // picked up.
            state_ = gBluetoothState;
            kx::Ref<kx::Object> d = this->delegate();
            if (auto* pd = dynamic_cast<PeripheralManagerDelegate*>(d.get())) pd->peripheralManagerDidUpdateState(*this);
        },
        false);
}
MotionManager::~MotionManager() = default;

kx::Ref<Location> LocationManager::location() const {
    // The caller's reference is copied under the lock, so a setLocation on another thread cannot
    // free the location while it is being taken.
    std::lock_guard guard(locationLock_);
    return location_;
}

void LocationManager::setLocation(kx::Ref<Location> location) {
    std::lock_guard guard(locationLock_);
    location_ = std::move(location);
}

void LocationManager::startUpdatingLocation() {
    updating_ = true;
    record("startUpdatingLocation");
}

void LocationManager::stopUpdatingLocation() {
    updating_ = false;
    record("stopUpdatingLocation");
}

void LocationManager::startMonitoringSignificantLocationChanges() {
    significant_ = true;
    record("startMonitoringSignificantLocationChanges");
}

void LocationManager::stopMonitoringSignificantLocationChanges() {
    significant_ = false;
    record("stopMonitoringSignificantLocationChanges");
}

void CentralManager::scanForPeripheralsWithServices(const std::vector<std::string>& services) {
    scanning_ = true;
    // The list is replaced by each new scan; stopScan clears only the flag and leaves it.
    services_ = services;
    record("scanForPeripheralsWithServices:options:");
}

void CentralManager::stopScan() {
    scanning_ = false;
    record("stopScan");
}

void PeripheralManager::startAdvertising() {
    advertising_ = true;
    record("startAdvertising:");
}

void PeripheralManager::stopAdvertising() {
    advertising_ = false;
    record("stopAdvertising");
}

// Takes no handler of its own. Samples are then dropped, unless a handler from an earlier start is
// still held.
void MotionManager::startAccelerometerUpdates() {
    accelerometerActive_ = true;
    record("startAccelerometerUpdates");
}

void MotionManager::startAccelerometerUpdatesToQueue(AccelerometerHandler handler) {
    accelerometerActive_ = true;
    // Held by a shared pointer so that queued samples can refer to it weakly: after a restart with
    // another handler, samples queued for the old one are dropped.
    handler_ = std::make_shared<AccelerometerHandler>(std::move(handler));
    record("startAccelerometerUpdatesToQueue:withHandler:");
}

void MotionManager::stopAccelerometerUpdates() {
    accelerometerActive_ = false;
    // Letting go of the handler also discards samples already queued but not yet delivered.
    handler_.reset();
    record("stopAccelerometerUpdates");
}

void MotionManager::deliverAccelerometerSample(std::optional<Acceleration> sample) {
    if (!accelerometerActive_ || !handler_) return;
    std::weak_ptr<AccelerometerHandler> weak = handler_;
    performOnMainThread(
        [weak, sample] {
            // The locked reference keeps the handler alive through its own call, so it may stop
            // the updates from inside. An empty sample is passed on as it is, while an empty
            // handler is skipped.
            if (auto handler = weak.lock(); handler && *handler) (*handler)(sample);
        },
        false);
}

// Takes no handler: starting changes just the flag and the record.
void MotionManager::startDeviceMotionUpdates() {
    motionActive_ = true;
    record("startDeviceMotionUpdates");
}

void MotionManager::stopDeviceMotionUpdates() {
    motionActive_ = false;
    record("stopDeviceMotionUpdates");
}

}  // namespace plat
