#pragma once
// The location, Bluetooth and motion managers as the application sees them here: created with
// a delegate (not retained), their settings kept and every start and stop recorded in order,
// so the runner and tests can see what the engine asked for. Nothing is delivered yet.
// Created by name as "CLLocationManager", "CBCentralManager", "CBPeripheralManager" and
// "CMMotionManager".
#include <mutex>
#include <string>
#include <vector>

#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

namespace plat {

class Location;

// What every manager shares: the delegate and the record of calls.
class RecordingManager : public kx::Object {
public:
    kx::Ref<kx::Object> delegate() const { return delegate_.lock(); }
    void setDelegate(const kx::Ref<kx::Object>& delegate) { delegate_ = delegate; }
    // The calls made, by selector ("startUpdatingLocation"), oldest first.
    const std::vector<std::string>& calls() const { return calls_; }

protected:
    void record(std::string call) { calls_.push_back(std::move(call)); }

private:
    kx::Weak<kx::Object> delegate_;
    std::vector<std::string> calls_;
};

class LocationManager : public RecordingManager {
    KX_DECLARE_CLASS(LocationManager)
public:
    // Values as the platform's.
    static constexpr double kDistanceFilterNone = -1;
    static constexpr double kAccuracyBest = -1;

    LocationManager() = default;
    ~LocationManager() override;

    double distanceFilter() const { return distanceFilter_; }
    void setDistanceFilter(double metres) { distanceFilter_ = metres; }
    double desiredAccuracy() const { return desiredAccuracy_; }
    void setDesiredAccuracy(double metres) { desiredAccuracy_ = metres; }

    void requestAlwaysAuthorization() { record("requestAlwaysAuthorization"); }
    void requestWhenInUseAuthorization() { record("requestWhenInUseAuthorization"); }
    void startUpdatingLocation();
    void stopUpdatingLocation();
    void startMonitoringSignificantLocationChanges();
    void stopMonitoringSignificantLocationChanges();
    bool isUpdatingLocation() const { return updating_; }
    bool isMonitoringSignificantChanges() const { return significant_; }

    // The last fix, or null before the first one; the runner and tests give it. Read from any
    // thread (macros resolve on loader threads).
    kx::Ref<Location> location() const;
    void setLocation(kx::Ref<Location> location);

private:
    mutable std::mutex locationLock_;
    kx::Ref<Location> location_;
    double distanceFilter_ = kDistanceFilterNone;
    double desiredAccuracy_ = kAccuracyBest;
    bool updating_ = false;
    bool significant_ = false;
};

class CentralManager : public RecordingManager {
    KX_DECLARE_CLASS(CentralManager)
public:
    CentralManager() = default;
    // initWithDelegate:queue: (the queue is always the main one here)
    explicit CentralManager(const kx::Ref<kx::Object>& delegate) { setDelegate(delegate); }
    ~CentralManager() override;

    // Service identifiers as text; empty scans for every peripheral.
    void scanForPeripheralsWithServices(const std::vector<std::string>& services);
    void stopScan();
    bool isScanning() const { return scanning_; }
    const std::vector<std::string>& scannedServices() const { return services_; }

private:
    bool scanning_ = false;
    std::vector<std::string> services_;
};

class PeripheralManager : public RecordingManager {
    KX_DECLARE_CLASS(PeripheralManager)
public:
    PeripheralManager() = default;
    explicit PeripheralManager(const kx::Ref<kx::Object>& delegate) { setDelegate(delegate); }
    ~PeripheralManager() override;

    void startAdvertising();
    void stopAdvertising();
    bool isAdvertising() const { return advertising_; }

private:
    bool advertising_ = false;
};

class MotionManager : public RecordingManager {
    KX_DECLARE_CLASS(MotionManager)
public:
    MotionManager() = default;
    ~MotionManager() override;

    double accelerometerUpdateInterval() const { return accelerometerInterval_; }
    void setAccelerometerUpdateInterval(double s) { accelerometerInterval_ = s; }
    double deviceMotionUpdateInterval() const { return motionInterval_; }
    void setDeviceMotionUpdateInterval(double s) { motionInterval_ = s; }

    void startAccelerometerUpdates();
    void stopAccelerometerUpdates();
    void startDeviceMotionUpdates();
    void stopDeviceMotionUpdates();
    bool isAccelerometerActive() const { return accelerometerActive_; }
    bool isDeviceMotionActive() const { return motionActive_; }
    bool isAccelerometerAvailable() const { return true; }
    bool isDeviceMotionAvailable() const { return true; }

private:
    double accelerometerInterval_ = 0.01;
    double motionInterval_ = 0.01;
    bool accelerometerActive_ = false;
    bool motionActive_ = false;
};

}  // namespace plat
