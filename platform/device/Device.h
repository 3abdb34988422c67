#pragma once
// The device the engine runs on, described by a profile. Two profiles are built in, a phone
// and a tablet; the runner picks one by name and tests may install any profile.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/device/DeviceProfile.h"

namespace plat {

class Device {
public:
    // The device of this process: the phone unless another profile was chosen.
    static Device current();
    // Installs a built-in profile by name; false (and nothing changes) for an unknown name.
    static bool useProfileNamed(std::string_view name);
    static void setProfile(DeviceProfile profile);
    // Back to the phone.
    static void resetProfile();

    static std::optional<DeviceProfile> builtInProfile(std::string_view name);
    static std::vector<std::string> builtInProfileNames();

    explicit Device(DeviceProfile profile) : profile_(std::move(profile)) {}

    const DeviceProfile& profile() const { return profile_; }
    const std::string& name() const { return profile_.name; }
    const std::string& model() const { return profile_.model; }
    const std::string& machine() const { return profile_.machine; }
    const std::string& systemName() const { return profile_.systemName; }
    const std::string& systemVersion() const { return profile_.systemVersion; }
    const std::string& identifierForVendor() const { return profile_.identifierForVendor; }
    UserInterfaceIdiom userInterfaceIdiom() const { return profile_.idiom; }
    // The screen's portrait size in points and its scale.
    double screenWidth() const { return profile_.screenWidth; }
    double screenHeight() const { return profile_.screenHeight; }
    double screenScale() const { return profile_.screenScale; }

private:
    DeviceProfile profile_;
};

}  // namespace plat
