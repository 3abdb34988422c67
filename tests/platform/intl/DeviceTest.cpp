/*
 * Checks the device profiles: the fields of the two built-in ones, choosing one by name, and
 * installing a changed copy. The chosen profile is static state of Device that later tests would
 * see, so each test holds a ResetDevice, and Device::current() is asked again after each change.
 */
#include <gtest/gtest.h>

#include "platform/device/Device.h"

using plat::Device;
using plat::UserInterfaceIdiom;

namespace {
// Resets in its destructor, so the profile is put back even when a failed ASSERT leaves the test
// early.
struct ResetDevice {
    ~ResetDevice() { Device::resetProfile(); }
};
}  // namespace

TEST(Device, BuiltInProfiles) {
    ResetDevice reset;
    EXPECT_EQ(Device::builtInProfileNames(), (std::vector<std::string>{"phone", "tablet"}));
    struct Case {
        const char* profile;
        const char* model;
        const char* machine;
        UserInterfaceIdiom idiom;
        double width, height;
    } cases[] = {
        {"phone", "iPhone", "iPhone4,1", UserInterfaceIdiom::Phone, 320, 480},
        {"tablet", "iPad", "iPad3,1", UserInterfaceIdiom::Pad, 768, 1024},
    };
    for (const auto& c : cases) {
        // The checks below would look at the wrong profile if this failed, so it ends the test.
        ASSERT_TRUE(Device::useProfileNamed(c.profile));
        Device d = Device::current();
        EXPECT_EQ(d.model(), c.model);
        EXPECT_EQ(d.machine(), c.machine);
        EXPECT_EQ(d.systemName(), "iPhone OS");
        EXPECT_EQ(d.systemVersion(), "7.1");
        EXPECT_EQ(d.userInterfaceIdiom(), c.idiom);
        EXPECT_EQ(d.screenWidth(), c.width);
        EXPECT_EQ(d.screenHeight(), c.height);
        EXPECT_EQ(d.screenScale(), 2.0);
        EXPECT_EQ(d.identifierForVendor().size(), 36u);
    }
}

TEST(Device, ChoosingProfiles) {
    ResetDevice reset;
    EXPECT_EQ(Device::current().model(), "iPhone");  // the phone unless told otherwise
    ASSERT_TRUE(Device::useProfileNamed("tablet"));
    EXPECT_FALSE(Device::useProfileNamed("watch"));
    EXPECT_EQ(Device::current().model(), "iPad");  // an unknown name changes nothing

    // A copy, so editing it leaves the built-in phone as it was: after the reset, the machine is
    // iPhone4,1 again.
    plat::DeviceProfile custom = *Device::builtInProfile("phone");
    custom.machine = "iPhone6,2";
    custom.systemVersion = "8.0";
    Device::setProfile(custom);
    EXPECT_EQ(Device::current().machine(), "iPhone6,2");
    EXPECT_EQ(Device::current().systemVersion(), "8.0");
    Device::resetProfile();
    EXPECT_EQ(Device::current().machine(), "iPhone4,1");
}
