/*
 * Reads the machine identifier of the current device and turns it into a model name by a linear
 * search through a fixed table.
 */
#include "engine/foundation/UIDeviceAdditions.h"

#include <utility>

#include "platform/device/Device.h"

namespace kx::UIDeviceAdditions {

namespace {

// The whole identifier has to match, case included, so each hardware variant needs a row of its
// own.
constexpr std::pair<std::string_view, std::string_view> kModelNames[] = {
    {"iPhone1,1", "iPhone 1G"},        {"iPhone1,2", "iPhone 3G"},
    {"iPhone2,1", "iPhone 3GS"},       {"iPhone3,1", "iPhone 4 (GSM)"},
    {"iPhone3,2", "iPhone 4 (Other)"}, {"iPhone3,3", "iPhone 4 (CDMA)"},
    {"iPhone4,1", "iPhone 4S"},        {"iPod1,1", "iPod Touch 1G"},
    {"iPod2,1", "iPod Touch 2G"},      {"iPod2,2", "iPod Touch 2.5G"},
    {"iPod3,1", "iPod Touch 3G"},      {"iPod4,1", "iPod Touch 4G"},
    {"iPad1,1", "iPad 1G WiFi"},       {"iPad1,2", "iPad 1G 3G"},
    {"iPad2,1", "iPad 2G"},            {"iPad2,2", "iPad 2G (GSM)"},
    {"iPad2,3", "iPad 2G (CDMA)"},     {"iPad3,1", "iPad 3G"},
    {"iPad3,2", "iPad 3G (GSM)"},      {"iPad3,3", "iPad 3G (CDMA)"},
    {"i386", "iPhone Simulator"},
};

}  // namespace

std::string platformRaw() { return plat::Device::current().machine(); }

std::string platform() {
    std::string machine = platformRaw();
    // "iPad2,2" gives "iPad 2G (GSM)", while "iPad4,1" has no row, falls out of the loop and comes
    // back unchanged.
    for (const auto& [identifier, name] : kModelNames)
        if (machine == identifier) return std::string(name);
    return machine;
}

}  // namespace kx::UIDeviceAdditions
