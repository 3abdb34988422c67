#pragma once
// One beacon heard while ranging: its numbers, how near it is (0 unknown, 1 immediate, 2 near,
// 3 far), the estimated distance in metres and the signal strength. Created by name as
// "CLBeacon".
#include <cstdint>
#include <string>

#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

namespace plat {

enum class Proximity { Unknown = 0, Immediate = 1, Near = 2, Far = 3 };

class Beacon : public kx::Object {
    KX_DECLARE_CLASS(Beacon)
public:
    Beacon() = default;
    Beacon(std::string uuid, std::uint16_t major, std::uint16_t minor, Proximity proximity, double accuracy,
           long rssi = 0)
        : proximityUUID(std::move(uuid)), major(major), minor(minor), proximity(proximity), accuracy(accuracy),
          rssi(rssi) {}
    ~Beacon() override;

    std::string proximityUUID;
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    Proximity proximity = Proximity::Unknown;
    double accuracy = -1;
    long rssi = 0;
};

}  // namespace plat
