#pragma once
// A place a configuration asks the engine to watch: a geofence (type 1, a circle around a
// coordinate) or a beacon region (type 2, a proximity UUID optionally narrowed by major and
// minor numbers), with the actions, alerts and wake rules of its entry and exit events.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/config/KXSerializeInfo.h"
#include "platform/runtime/Class.h"

namespace kx {

class KXConfiguredAction;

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

    const std::vector<std::string>& serializableProperties() const override;
    bool isEqual(const Object& other) const override { return KXRecordIsEqual(*this, other); }
    std::size_t hash() const override { return KXRecordHash(*this); }
    std::string descriptionText() const override { return KXRecordDescription(*this); }
};

}  // namespace kx
