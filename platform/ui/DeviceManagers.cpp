#include "platform/ui/DeviceManagers.h"

#include "platform/ui/Location.h"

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

LocationManager::~LocationManager() = default;
CentralManager::~CentralManager() = default;
PeripheralManager::~PeripheralManager() = default;
MotionManager::~MotionManager() = default;

kx::Ref<Location> LocationManager::location() const {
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

void MotionManager::startAccelerometerUpdates() {
    accelerometerActive_ = true;
    record("startAccelerometerUpdates");
}

void MotionManager::stopAccelerometerUpdates() {
    accelerometerActive_ = false;
    record("stopAccelerometerUpdates");
}

void MotionManager::startDeviceMotionUpdates() {
    motionActive_ = true;
    record("startDeviceMotionUpdates");
}

void MotionManager::stopDeviceMotionUpdates() {
    motionActive_ = false;
    record("stopDeviceMotionUpdates");
}

}  // namespace plat
