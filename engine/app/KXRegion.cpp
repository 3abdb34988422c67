#include "engine/app/KXRegion.h"

#include "engine/config/KXConfiguredAction.h"

namespace kx {

KX_CLASS(KXRegion, kx::Object) {
    c.field("uid", &KXRegion::uid_);
    c.field("description", &KXRegion::description_);
    c.field("enabled", &KXRegion::enabled_);
    c.field("type", &KXRegion::type_);
    c.field("latitude", &KXRegion::latitude_);
    c.field("longitude", &KXRegion::longitude_);
    c.field("radius", &KXRegion::radius_);
    c.field("uuid", &KXRegion::uuid_);
    c.field("majorId", &KXRegion::majorId_);
    c.field("minorId", &KXRegion::minorId_);
    c.field("range", &KXRegion::range_);
    c.field("entryOnStartup", &KXRegion::entryOnStartup_);
    c.field("wakeOnEntry", &KXRegion::wakeOnEntry_);
    c.field("wakeOnExit", &KXRegion::wakeOnExit_);
    c.field("wakeOperation", &KXRegion::wakeOperation_);
    c.field("entryAlert", &KXRegion::entryAlert_);
    c.field("exitAlert", &KXRegion::exitAlert_);
    c.field("entryButton", &KXRegion::entryButton_);
    c.field("exitButton", &KXRegion::exitButton_);
    c.field("entrySound", &KXRegion::entrySound_);
    c.field("exitSound", &KXRegion::exitSound_);
    c.field("entryAction", &KXRegion::entryAction_);
    c.field("exitAction", &KXRegion::exitAction_);
    c.field("nearestBeaconChangedAction", &KXRegion::nearestBeaconChangedAction_);
    c.field("bumpBeaconAction", &KXRegion::bumpBeaconAction_);
    c.field("approachBeaconAction", &KXRegion::approachBeaconAction_);
    c.field("retreatBeaconAction", &KXRegion::retreatBeaconAction_);
    c.field("approachBeaconProximity", &KXRegion::approachBeaconProximity_);
    c.field("retreatBeaconProximity", &KXRegion::retreatBeaconProximity_);
    c.field("approachBeaconCoolDown", &KXRegion::approachBeaconCoolDown_);
    c.field("retreatBeaconCoolDown", &KXRegion::retreatBeaconCoolDown_);
    c.field("dwellThreshold", &KXRegion::dwellThreshold_);
    c.field("defaultEnabled", &KXRegion::defaultEnabled_);
    c.field("configId", &KXRegion::configId_);
    c.field("state", &KXRegion::state_);
    c.field("retryCount", &KXRegion::retryCount_);
    c.field("enteredOnce", &KXRegion::enteredOnce_);
    c.conforms(kKXSerializeInfo);
}

const std::vector<std::string>& KXRegion::serializableProperties() const {
    static const std::vector<std::string> keys{
        "uid", "description", "enabled", "type", "latitude", "longitude", "radius", "uuid", "majorId", "minorId",
        "range", "entryOnStartup", "wakeOnEntry", "wakeOnExit", "wakeOperation", "entryAlert", "exitAlert",
        "entryButton", "exitButton", "entrySound", "exitSound", "entryAction", "exitAction",
        "nearestBeaconChangedAction", "bumpBeaconAction", "approachBeaconAction", "retreatBeaconAction",
        "approachBeaconProximity", "retreatBeaconProximity", "approachBeaconCoolDown", "retreatBeaconCoolDown",
        "dwellThreshold", "defaultEnabled", "configId"};
    return keys;
}

}  // namespace kx
