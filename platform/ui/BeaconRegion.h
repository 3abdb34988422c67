#pragma once
// The space where beacons of one proximity UUID (and, when given, one major and one minor
// number) are heard. Created by name as "CLBeaconRegion".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ui/Region.h"

namespace plat {

class BeaconRegion : public Region {
    KX_DECLARE_CLASS(BeaconRegion)
public:
    BeaconRegion() = default;
    // The UUID in its upper-case dashed form (see parseUUID).
    BeaconRegion(std::string proximityUUID, std::optional<std::uint16_t> major, std::optional<std::uint16_t> minor,
                 std::string identifier);
    ~BeaconRegion() override;

    // A UUID in the 36-character dashed form of hexadecimal digits (either case), upper-cased;
    // none for anything else.
    static std::optional<std::string> parseUUID(std::string_view text);

    const std::string& proximityUUID() const { return uuid_; }
    const std::optional<std::uint16_t>& major() const { return major_; }
    const std::optional<std::uint16_t>& minor() const { return minor_; }
    bool notifyEntryStateOnDisplay() const { return notifyOnDisplay_; }
    void setNotifyEntryStateOnDisplay(bool on) { notifyOnDisplay_ = on; }
    // Whether a beacon of these numbers belongs to the region.
    bool matches(std::string_view uuid, std::uint16_t major, std::uint16_t minor) const;

private:
    std::string uuid_;
    std::optional<std::uint16_t> major_;
    std::optional<std::uint16_t> minor_;
    bool notifyOnDisplay_ = false;
};

}  // namespace plat
