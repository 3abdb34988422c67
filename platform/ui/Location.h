#pragma once
// One location fix as the platform reports it: coordinates in degrees, altitude and accuracies
// in metres, speed in metres per second, course in degrees, and the time of the fix. Created by
// name as "CLLocation"; its values read by key.
#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

namespace plat {

class Location : public kx::Object {
    KX_DECLARE_CLASS(Location)

public:
    Location() = default;
    Location(double latitude, double longitude) : latitude(latitude), longitude(longitude) {}
    ~Location() override;

    double latitude = 0;
    double longitude = 0;
    double altitude = 0;
    double horizontalAccuracy = 0;
    double verticalAccuracy = 0;
    double speed = -1;
    double course = -1;
    kx::Date timestamp;
};

}  // namespace plat
