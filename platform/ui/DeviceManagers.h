#pragma once
// The location, Bluetooth and motion managers as the application sees them here: created with
// a delegate (not retained), their settings kept and every start and stop recorded in order,
// so the runner and tests can see what the engine asked for. The location manager monitors
// and ranges regions of the simulated world (LocationService) and reports to its delegate on
// later main run-loop turns, in the platform's order; the motion manager hands samples the
// runner or a test gives to its handler; the peripheral manager reports its state once made.
// Created by name as "CLLocationManager", "CBCentralManager", "CBPeripheralManager" and
// "CMMotionManager".
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/Class.h"
#include "platform/runtime/Lock.h"
#include "platform/runtime/Object.h"

namespace plat {

class BeaconRegion;
class Location;
class Region;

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

    LocationManager();
    ~LocationManager() override;

    double distanceFilter() const { return distanceFilter_; }
    void setDistanceFilter(double metres) { distanceFilter_ = metres; }
    double desiredAccuracy() const { return desiredAccuracy_; }
    void setDesiredAccuracy(double metres) { desiredAccuracy_ = metres; }

    // The delegate (a LocationManagerDelegate) hears the current authorisation on a later turn,
    // as a new manager's delegate does on the platform.
    void setDelegate(const kx::Ref<kx::Object>& delegate);

    // ---- authorisation: the application's, the same for every manager
    static int authorizationStatus();
    // Asks the user once (while not determined); the answer arrives on a later turn.
    void requestAlwaysAuthorization();
    void requestWhenInUseAuthorization();
    static bool isMonitoringAvailableForCircularRegions();
    static bool isMonitoringAvailableForBeaconRegions();
    static bool isRangingAvailable();

    // ---- region monitoring: the monitored set is the application's and outlives the process
    void startMonitoringForRegion(const kx::Ref<Region>& region);
    void stopMonitoringForRegion(const kx::Ref<Region>& region);
    std::vector<kx::Ref<Region>> monitoredRegions() const;
    // The region's state arrives on a later turn.
    void requestStateForRegion(const kx::Ref<Region>& region);

    // ---- beacon ranging (this manager's own)
    void startRangingBeaconsInRegion(const kx::Ref<BeaconRegion>& region);
    void stopRangingBeaconsInRegion(const kx::Ref<BeaconRegion>& region);
    const std::vector<kx::Ref<BeaconRegion>>& rangedRegions() const { return ranged_; }

    // Runs fn with the delegate on a later main run-loop turn, while both still live.
    void deliver(std::function<void(class LocationManagerDelegate&, LocationManager&)> fn);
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
    mutable plat::Mutex locationLock_;
    kx::Ref<Location> location_;
    double distanceFilter_ = kDistanceFilterNone;
    double desiredAccuracy_ = kAccuracyBest;
    bool updating_ = false;
    bool significant_ = false;
    std::vector<kx::Ref<BeaconRegion>> ranged_;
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

class PeripheralManager;

class PeripheralManagerDelegate {
public:
    virtual ~PeripheralManagerDelegate() = default;
    virtual void peripheralManagerDidUpdateState(PeripheralManager&) {}
};

class PeripheralManager : public RecordingManager {
    KX_DECLARE_CLASS(PeripheralManager)
public:
    // States as the platform numbers them.
    static constexpr long kStateUnknown = 0;
    static constexpr long kStatePoweredOff = 4;
    static constexpr long kStatePoweredOn = 5;

    PeripheralManager() = default;
    // The delegate (a PeripheralManagerDelegate) hears the state on a later main turn.
    explicit PeripheralManager(const kx::Ref<kx::Object>& delegate);
    ~PeripheralManager() override;

    long state() const { return state_; }
    // The device's Bluetooth state for managers made from now on (powered on by default).
    static void setDeviceState(long state);
    static long deviceState();

    void startAdvertising();
    void stopAdvertising();
    bool isAdvertising() const { return advertising_; }

private:
    bool advertising_ = false;
    long state_ = kStateUnknown;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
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

    // One sample in g along each axis; absent when the sample could not be read.
    struct Acceleration {
        double x = 0, y = 0, z = 0;
    };
    using AccelerometerHandler = std::function<void(const std::optional<Acceleration>&)>;

    void startAccelerometerUpdates();
    // Samples go to the handler on the main thread (the queue of the call).
    void startAccelerometerUpdatesToQueue(AccelerometerHandler handler);
    void stopAccelerometerUpdates();
    // The runner and tests: a sample as the accelerometer would give it, handed to the handler
    // on a later main turn while updates run.
    void deliverAccelerometerSample(std::optional<Acceleration> sample);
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
    std::shared_ptr<AccelerometerHandler> handler_;
};

}  // namespace plat
