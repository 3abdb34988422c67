#pragma once
// The facts that make one device: what the hardware and system report about themselves.
#include <string>

namespace plat {

enum class UserInterfaceIdiom { Phone = 0, Pad = 1 };

struct DeviceProfile {
    std::string profileName;        // how the runner names it: "phone", "tablet"
    std::string name;               // the user's name for the device
    std::string model;              // "iPhone", "iPad"
    std::string machine;            // hardware identifier: "iPhone4,1"
    std::string systemName;         // "iPhone OS"
    std::string systemVersion;      // "7.1"
    std::string identifierForVendor;  // UUID text; empty when the system gives none
    UserInterfaceIdiom idiom = UserInterfaceIdiom::Phone;
    double screenWidth = 0;         // portrait, in points
    double screenHeight = 0;
    double screenScale = 1;         // pixels per point
};

}  // namespace plat
