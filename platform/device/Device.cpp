/*
 * Keeps the current device profile of the process behind a mutex and supplies two built-in ones.
 * current() copies the profile into the Device it returns, so a Device already handed out does not
 * change when another profile is installed. Choosing by name and resetting both end in setProfile,
 * which alone writes the shared state.
 */
#include "platform/device/Device.h"

#include <mutex>

#include "platform/runtime/Lock.h"

namespace plat {

namespace {

// The profiles and the current one are never destroyed: threads the application detached may
// ask for the device while static objects are torn down at exit.
const DeviceProfile& phone() {
    static const auto& profile = *new DeviceProfile{
        .profileName = "phone",
        .name = "iPhone",
        .model = "iPhone",
        .machine = "iPhone4,1",
        .systemName = "iPhone OS",
        .systemVersion = "7.1",
        .identifierForVendor = "6F1D3C2A-5B7E-4E0A-9C3B-2D4F6A8B0C1E",
        .idiom = UserInterfaceIdiom::Phone,
        .screenWidth = 320,
        .screenHeight = 480,
        .screenScale = 2,
    };
    return profile;
}

const DeviceProfile& tablet() {
    static const auto& profile = *new DeviceProfile{
        .profileName = "tablet",
        .name = "iPad",
        .model = "iPad",
        .machine = "iPad3,1",
        .systemName = "iPhone OS",
        .systemVersion = "7.1",
        .identifierForVendor = "A3E5C7B9-1D2F-4A6B-8C0D-E1F2A3B4C5D6",
        .idiom = UserInterfaceIdiom::Pad,
        .screenWidth = 768,
        .screenHeight = 1024,
        .screenScale = 2,
    };
    return profile;
}

struct State {
    plat::Mutex mutex;
    DeviceProfile profile = phone();
};

// The first call builds the state with the phone profile. Initialisation of a local static is
// thread-safe, so simultaneous first calls still share one state.
State& state() {
    static auto& s = *new State();
    return s;
}

}  // namespace

Device Device::current() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return Device(s.profile);
}

bool Device::useProfileNamed(std::string_view name) {
    std::optional<DeviceProfile> profile = builtInProfile(name);
    if (!profile) return false;
    // setProfile takes the mutex itself, so it must not be held here.
    setProfile(std::move(*profile));
    return true;
}

void Device::setProfile(DeviceProfile profile) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.profile = std::move(profile);
}

void Device::resetProfile() { setProfile(phone()); }

std::optional<DeviceProfile> Device::builtInProfile(std::string_view name) {
    // The match is exact: "tablet" is found, "Tablet" is not. The result is a copy, so changing it
    // leaves the built-in profile as it was.
    for (const DeviceProfile* p : {&phone(), &tablet()})
        if (p->profileName == name) return *p;
    return std::nullopt;
}

std::vector<std::string> Device::builtInProfileNames() { return {phone().profileName, tablet().profileName}; }

}  // namespace plat
