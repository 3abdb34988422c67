#pragma once
// A place a configuration asks the engine to watch: a geofence (type 1, a circle around a
// coordinate) or a beacon region (type 2, a proximity UUID optionally narrowed by major and
// minor numbers), with the actions, alerts and wake rules of its entry and exit events.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/config/KXSerializeInfo.h"
#include "platform/runtime/Class.h"

namespace plat {
class Beacon;
class Region;
}  // namespace plat

namespace kx {

class KXConfiguredAction;

// Region events.
inline constexpr const char* kKXRegionCommandEntry = "entry";
inline constexpr const char* kKXRegionCommandExit = "exit";
// Status values written while ranging.
inline constexpr const char* kKXRegionRangingConfig = "ranging_beacon_region_config";
inline constexpr const char* kKXRegionRangingUid = "ranging_beacon_region_uid";
inline constexpr const char* kKXRegionRangingUuid = "ranging_beacon_region_uuid";
inline constexpr const char* kKXRegionRangingDetail = "ranging_beacon_region_detail";
inline constexpr const char* kKXRegionNearestBeaconDetail = "nearest_beacon_detail";
inline constexpr const char* kKXRegionNearestBeaconMajor = "nearest_beacon_major";
inline constexpr const char* kKXRegionNearestBeaconMinor = "nearest_beacon_minor";
inline constexpr const char* kKXRegionNearestBeaconProximity = "nearest_beacon_proximity";
// Proximity names (values 1 to 4).
inline constexpr const char* kKXRegionBeaconProximityImmediate = "immediate";
inline constexpr const char* kKXRegionBeaconProximityNear = "near";
inline constexpr const char* kKXRegionBeaconProximityFar = "far";
inline constexpr const char* kKXRegionBeaconProximityOutside = "outside";

class KXRegion : public Object, public KXSerializeInfo {
    KX_DECLARE_CLASS(KXRegion)

public:
    std::optional<std::string> uid_;
    std::optional<std::string> description_;
    bool enabled_ = false;
    std::uint32_t type_ = 0;
    double latitude_ = 0;
    double longitude_ = 0;
    double radius_ = 0;
    std::optional<std::string> uuid_;
    std::int32_t majorId_ = -1;
    std::int32_t minorId_ = -1;
    bool range_ = false;
    bool entryOnStartup_ = false;
    bool wakeOnEntry_ = false;
    bool wakeOnExit_ = false;
    std::optional<std::string> wakeOperation_;
    std::optional<std::string> entryAlert_;
    std::optional<std::string> exitAlert_;
    std::optional<std::string> entryButton_;
    std::optional<std::string> exitButton_;
    std::optional<std::string> entrySound_;
    std::optional<std::string> exitSound_;
    Ref<KXConfiguredAction> entryAction_;
    Ref<KXConfiguredAction> exitAction_;
    Ref<KXConfiguredAction> nearestBeaconChangedAction_;
    Ref<KXConfiguredAction> bumpBeaconAction_;
    Ref<KXConfiguredAction> approachBeaconAction_;
    Ref<KXConfiguredAction> retreatBeaconAction_;
    std::optional<std::string> approachBeaconProximity_ = std::string("immediate");
    std::optional<std::string> retreatBeaconProximity_ = std::string("immediate");
    std::optional<std::string> approachBeaconCoolDown_ = std::string("60");
    std::optional<std::string> retreatBeaconCoolDown_ = std::string("60");
    std::uint32_t dwellThreshold_ = 3;
    bool defaultEnabled_ = false;
    std::optional<std::string> configId_;

    // Run-time state, never stored: 0 undetermined, 1 inside, 2 outside; state-request retries;
    // "yes" once an entry was seen in this run.
    std::int32_t state_ = 0;
    std::int32_t retryCount_ = 0;
    std::optional<std::string> enteredOnce_;
    // The number fields whose configured values were refused when the region was read, each
    // with the value as given: such a region is not valid.
    std::vector<std::pair<std::string, std::string>> refusedValues_;

    // ---- identifiers and text forms (none fails)
    // "configId/uid" of a region ("[unknown]" for an empty part); a platform region's
    // identifier or a text is split at "-#-": two parts read "a/b", anything else as it is;
    // "[unknown]" for anything else.
    static std::string regionDescription(const Value& region);
    static std::string configIdFromRegion(const Value& region);
    static std::string uidFromRegion(const Value& region);
    // "%@-#-%@" of the two, each "[nil]" when empty: the registered id.
    static std::string idFromConfigIdAndUid(const Value& configId, const Value& uid);
    static std::string beaconRegionDetail(const KXRegion& region);
    static std::string geofenceRegionDetail(const KXRegion& region);
    static std::string regionDetail(const KXRegion& region);
    // "uid/major/minor" of a ranged beacon, the uid taken from the platform region.
    static std::string beaconDetailInRegion(const Ref<plat::Beacon>& beacon, const Ref<plat::Region>& region);
    // A 32-digit uuid without dashes gets them; the result in the platform's form when it
    // reads as a UUID. The stored text is never rewritten.
    static std::optional<std::string> normalizedUUID(std::string_view text);

    std::string getRegisteredId() const;
    bool isEqualToRegion(const KXRegion& other) const;
    // Runs every check, logs each failure, and a summary when any failed.
    bool isValid() const;
    void setEnteredOnce(std::optional<std::string> text) { enteredOnce_ = std::move(text); }
    std::string enteredOnceString() const { return enteredOnce_.value_or(""); }

    const std::vector<std::string>& serializableProperties() const override;
    // Also leaves a geofence's coordinate or radius, a beacon's numbers and the type at values
    // validation refuses, so that a stored copy of the configuration is refused as well.
    void valueRefusedForKey(std::string_view key, const Value& value) override;
    bool isEqual(const Object& other) const override { return KXRecordIsEqual(*this, other); }
    std::size_t hash() const override { return KXRecordHash(*this); }
    std::string descriptionText() const override { return KXRecordDescription(*this); }
};

}  // namespace kx
