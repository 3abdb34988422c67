/*
 * Decides whether a heard beacon falls in a region. matches runs the heard UUID through parseUUID
 * but compares it with the stored one as it stands, so the constructor must be given the
 * upper-case form.
 */
#include "platform/ui/BeaconRegion.h"

namespace plat {

KX_CLASS_NAMED(BeaconRegion, "CLBeaconRegion", Region) {
    c.getter("proximityUUID", &BeaconRegion::proximityUUID);
}

BeaconRegion::BeaconRegion(std::string proximityUUID, std::optional<std::uint16_t> major,
                           std::optional<std::uint16_t> minor, std::string identifier)
    : Region(std::move(identifier)), uuid_(std::move(proximityUUID)), major_(major), minor_(minor) {}

BeaconRegion::~BeaconRegion() = default;

std::optional<std::string> BeaconRegion::parseUUID(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    std::string out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        char& c = out[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return std::nullopt;
            continue;
        }
        // Folding comes before the digit check, which then needs only the upper-case range: 'a'
        // becomes 'A' and passes, 'g' stays and fails.
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return std::nullopt;
    }
    return out;
}

bool BeaconRegion::matches(std::string_view uuid, std::uint16_t major, std::uint16_t minor) const {
    auto parsed = parseUUID(uuid);
    if (!parsed || *parsed != uuid_) return false;
    // An unset number matches any value: with major 5 and no minor, 5/1 and 5/9 match, 6/1 does
    // not.
    if (major_ && *major_ != major) return false;
    if (minor_ && *minor_ != minor) return false;
    return true;
}

}  // namespace plat
