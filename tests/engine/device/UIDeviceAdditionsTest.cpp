/*
 * Checks how the device's machine identifier becomes a readable model name, by installing profiles
 * and reading back both the raw identifier and the name. The installed profile is shared by the
 * whole process, so both tests end by resetting it, and the second one relies on the phone profile
 * being current when it starts.
 */
#include <gtest/gtest.h>

#include "engine/foundation/UIDeviceAdditions.h"
#include "platform/device/Device.h"

namespace U = kx::UIDeviceAdditions;

TEST(UIDeviceAdditions, ModelNamesByMachineIdentifier) {
    struct Case {
        const char* machine;
        const char* name;
    } cases[] = {
        {"iPhone4,1", "iPhone 4S"},
        {"iPhone3,2", "iPhone 4 (Other)"},
        {"iPod2,2", "iPod Touch 2.5G"},
        {"iPad1,1", "iPad 1G WiFi"},
        {"iPad3,3", "iPad 3G (CDMA)"},
        {"i386", "iPhone Simulator"},
        {"iPhone6,2", "iPhone6,2"},  // newer than the table: the identifier itself
        {"iPhone4,10", "iPhone4,10"},  // exact match only
        {"x86_64", "x86_64"},
    };
    for (const auto& c : cases) {
        // Starts from a copy of the built-in phone profile and replaces only the identifier, so
        // nothing else differs between rows.
        plat::DeviceProfile profile = *plat::Device::builtInProfile("phone");
        profile.machine = c.machine;
        plat::Device::setProfile(profile);
        EXPECT_EQ(U::platformRaw(), c.machine);
        EXPECT_EQ(U::platform(), c.name) << c.machine;
    }
    plat::Device::resetProfile();
}

TEST(UIDeviceAdditions, BuiltInProfilesHaveKnownModels) {
    EXPECT_EQ(U::platform(), "iPhone 4S");
    ASSERT_TRUE(plat::Device::useProfileNamed("tablet"));
    EXPECT_EQ(U::platformRaw(), "iPad3,1");
    EXPECT_EQ(U::platform(), "iPad 3G");
    plat::Device::resetProfile();
}
