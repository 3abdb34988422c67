/*
 * Holds a region that is either a geofence (type 1) or a beacon region (type 2), checks its values
 * and turns it into readable text. Its config id and uid are joined into one identifier string,
 * and the static helpers split such a string again to recover both from a platform region. Values
 * refused while fields are being set are recorded on the object and put the affected numbers out
 * of range, so that isValid later rejects the region. The fields are registered under string keys,
 * and a separate list picks the keys that count as serializable.
 */
#include "engine/app/KXRegion.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include <limits>

#include "engine/config/KXConfiguredAction.h"
#include "engine/config/KXSerialize.h"
#include "engine/foundation/KXLog.h"
#include "engine/types/KXDataTypeHelper.h"
#include "platform/ui/Beacon.h"
#include "platform/ui/BeaconRegion.h"
#include "platform/ui/Region.h"

namespace kx {

// The key strings here are repeated by hand in serializableProperties, and some of them in
// valueRefusedForKey, so a renamed key has to change in each place.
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
    // This field, retryCount and enteredOnce are registered but left out of
    // serializableProperties: they track what happened to the region at run time rather than how
    // it was configured.
    c.field("state", &KXRegion::state_);
    c.field("retryCount", &KXRegion::retryCount_);
    c.field("enteredOnce", &KXRegion::enteredOnce_);
    c.conforms(kKXSerializeInfo);
}

// Returns a reference to one shared list, built on the first call.
const std::vector<std::string>& KXRegion::serializableProperties() const {
    // Never destroyed: configurations are read and written on threads the application detached,
    // which may run while static objects are torn down at exit.
    static const auto& keys = *new std::vector<std::string>{
        "uid", "description", "enabled", "type", "latitude", "longitude", "radius", "uuid", "majorId", "minorId",
        "range", "entryOnStartup", "wakeOnEntry", "wakeOnExit", "wakeOperation", "entryAlert", "exitAlert",
        "entryButton", "exitButton", "entrySound", "exitSound", "entryAction", "exitAction",
        "nearestBeaconChangedAction", "bumpBeaconAction", "approachBeaconAction", "retreatBeaconAction",
        "approachBeaconProximity", "retreatBeaconProximity", "approachBeaconCoolDown", "retreatBeaconCoolDown",
        "dwellThreshold", "defaultEnabled", "configId"};
    return keys;
}


namespace {

// Joins config id and uid in idFromConfigIdAndUid and is what splitIdentifier looks for; changing
// it would make identifiers already built with the old text unsplittable.
constexpr std::string_view kSeparator = "-#-";

// The parts of an identifier split at every "-#-".
std::vector<std::string> splitIdentifier(std::string_view text) {
    // The result has at least one part, since the text after the last separator is added even when
    // empty: "a-#-b" gives "a" and "b", "a" gives just "a", and "a-#-" gives "a" and an empty
    // part. Callers therefore test for exactly two parts.
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t at = text.find(kSeparator, start);
        if (at == std::string_view::npos) {
            parts.emplace_back(text.substr(start));
            return parts;
        }
        parts.emplace_back(text.substr(start, at - start));
        start = at + kSeparator.size();
    }
}

// A missing text and an empty one are treated alike, so both show the fallback.
std::string orText(const std::optional<std::string>& text, const char* fallback) {
    return text && !text->empty() ? *text : fallback;
}

// Strings pass through unchanged, absent and null values become empty so the caller can substitute
// a placeholder, and other values, such as a numeric id, use their description.
std::string valueText(const Value& v) {
    if (v.isString()) return v.str();
    if (!v.isPresent() || v.isNull()) return {};
    return v.description();
}

// The identifier of a platform region, or the text itself; none for anything else.
std::optional<std::string> identifierOf(const Value& v) {
    if (v.isString()) return v.str();
    if (auto region = v.as<plat::Region>()) return region->identifier();
    return std::nullopt;
}

// The shortest decimal that reads back as the number: 99.9, never "99.90000000000001".
std::string number(double d) {
    // NaN, which valueRefusedForKey stores for refused coordinates, and infinities take the Value
    // path.
    if (!std::isfinite(d)) return Value(d).description();
    char text[32];
    auto [end, error] = std::to_chars(text, text + sizeof text, d);
    // to_chars writes no terminating zero, so the string is built from the range up to end.
    return error == std::errc() ? std::string(text, end) : Value(d).description();
}

// The whole negative range reads as "any", not just the -1 that isValid accepts.
std::string beaconNumber(std::int32_t n) { return n < 0 ? std::string("any") : std::to_string(n); }

}  // namespace

// Gives "configId/uid" for logs. A KXRegion supplies its own fields; a platform region or plain
// text is split, so "cfg-#-home" becomes "cfg/home". An identifier that does not split into
// exactly two parts is returned whole, which keeps foreign identifiers recognizable.
std::string KXRegion::regionDescription(const Value& region) {
    if (auto r = region.as<KXRegion>()) {
        return orText(r->configId_, "[unknown]") + "/" + orText(r->uid_, "[unknown]");
    }
    std::optional<std::string> identifier = identifierOf(region);
    if (!identifier) return "[unknown]";
    std::vector<std::string> parts = splitIdentifier(*identifier);
    if (parts.size() == 2) return parts[0] + "/" + parts[1];
    return *identifier;
}

// Unlike regionDescription, this does not accept plain text: a string value gives an empty result,
// as does a platform identifier without exactly two parts.
std::string KXRegion::configIdFromRegion(const Value& region) {
    if (auto r = region.as<KXRegion>()) return r->configId_.value_or("");
    if (auto platform = region.as<plat::Region>()) {
        std::vector<std::string> parts = splitIdentifier(platform->identifier());
        if (parts.size() == 2) return parts[0];
    }
    return {};
}

// Mirrors configIdFromRegion, taking the second part; an empty result means no uid could be found.
std::string KXRegion::uidFromRegion(const Value& region) {
    if (auto r = region.as<KXRegion>()) return r->uid_.value_or("");
    if (auto platform = region.as<plat::Region>()) {
        std::vector<std::string> parts = splitIdentifier(platform->identifier());
        if (parts.size() == 2) return parts[1];
    }
    return {};
}

// The inverse of the split, for example "cfg" and "home" give "cfg-#-home". Empty ids are replaced
// by "[nil]", so splitting the result yields that literal text and not an empty id. An id that
// itself contains the separator would produce more than two parts, and the lookups above would
// then find neither id.
std::string KXRegion::idFromConfigIdAndUid(const Value& configId, const Value& uid) {
    std::string c = valueText(configId);
    std::string u = valueText(uid);
    return (c.empty() ? std::string("[nil]") : c) + std::string(kSeparator) + (u.empty() ? std::string("[nil]") : u);
}

std::string KXRegion::beaconRegionDetail(const KXRegion& region) {
    return orText(region.uid_, "[unknown]") + "/" + beaconNumber(region.majorId_) + "/" +
           beaconNumber(region.minorId_);
}

std::string KXRegion::geofenceRegionDetail(const KXRegion& region) {
    return orText(region.uid_, "[unknown]") + "/" + number(region.latitude_) + "/" + number(region.longitude_) +
           "/" + number(region.radius_);
}

std::string KXRegion::regionDetail(const KXRegion& region) {
    if (region.type_ == 2) return beaconRegionDetail(region);
    if (region.type_ == 1) return geofenceRegionDetail(region);
    return "[unknown region type]";
}

// Takes the uid from the region's identifier but major and minor from the beacon itself, so the
// text shows the actual beacon even when the region matches any number.
std::string KXRegion::beaconDetailInRegion(const Ref<plat::Beacon>& beacon, const Ref<plat::Region>& region) {
    std::string uid = uidFromRegion(Value(region));
    if (uid.empty()) uid = "[unknown]";
    if (!beacon) return uid + "/[unknown]/[unknown]";
    return uid + "/" + std::to_string(beacon->major) + "/" + std::to_string(beacon->minor);
}

std::optional<std::string> KXRegion::normalizedUUID(std::string_view text) {
    std::string uuid(text);
    // Accepts a UUID written as 32 characters without hyphens by inserting them in the 8-4-4-4-12
    // grouping; text of any other shape goes to the parser as it is, and the parser decides
    // whether it is valid.
    if (uuid.size() == 32 && uuid.find('-') == std::string::npos) {
        uuid = uuid.substr(0, 8) + "-" + uuid.substr(8, 4) + "-" + uuid.substr(12, 4) + "-" + uuid.substr(16, 4) +
               "-" + uuid.substr(20);
    }
    return plat::BeaconRegion::parseUUID(uuid);
}

// Unset ids are passed as empty values, which become "[nil]" in the identifier.
std::string KXRegion::getRegisteredId() const {
    return idFromConfigIdAndUid(configId_ ? Value(*configId_) : Value(), uid_ ? Value(*uid_) : Value());
}

// The casts only serve to obtain the self references to wrap as values; the comparison itself is
// left to KXSerialize.
bool KXRegion::isEqualToRegion(const KXRegion& other) const {
    auto& me = const_cast<KXRegion&>(*this);
    auto& them = const_cast<KXRegion&>(other);
    return KXSerialize::objectEqualsObject(Value(me.self()), Value(them.self()));
}

// Keeps the refused value's text for the log in isValid and overwrites the numeric field, so an
// earlier or default number cannot pass for the configured one. NaN fails each range comparison,
// the smallest int32 lies below the -1 limit, and type 0 is neither geofence nor beacon.
void KXRegion::valueRefusedForKey(std::string_view key, const Value& value) {
    refusedValues_.emplace_back(std::string(key), value.description());
    if (key == "latitude") latitude_ = std::numeric_limits<double>::quiet_NaN();
    if (key == "longitude") longitude_ = std::numeric_limits<double>::quiet_NaN();
    if (key == "radius") radius_ = std::numeric_limits<double>::quiet_NaN();
    if (key == "majorId") majorId_ = std::numeric_limits<std::int32_t>::min();
    if (key == "minorId") minorId_ = std::numeric_limits<std::int32_t>::min();
    if (key == "type") type_ = 0;
}

// Carries on after a failure so that one call logs each problem found, not just the first.
bool KXRegion::isValid() const {
    bool valid = true;
    if (!uid_ || uid_->empty()) {
        _KXLogVerbose(kKXLogWarning, "Region uid must have a value");
        valid = false;
    }
    // A refused value makes the region invalid whatever its type, even when the key belongs to the
    // other kind of region.
    for (const auto& [key, value] : refusedValues_) {
        _KXLogVerbose(kKXLogWarning, "Invalid %@ for region (not a number it can hold): %@", key, value);
        valid = false;
    }
    if (type_ == 1) {
        // Written as a negated in-range test because comparisons with NaN are false: "latitude <
        // -90 || latitude > 90" would let NaN through. Longitude and radius follow the same form.
        if (!(latitude_ >= -90 && latitude_ <= 90)) {
            _KXLogVerbose(kKXLogWarning, "Invalid latitude for geofence (-90 <= latitude <= 90): %@", latitude_);
            valid = false;
        }
        if (!(longitude_ >= -180 && longitude_ <= 180)) {
            _KXLogVerbose(kKXLogWarning, "Invalid longitude for geofence (-180 <= longitude <= 180): %@", longitude_);
            valid = false;
        }
        if (!(radius_ >= 100 && radius_ <= 7000)) {
            _KXLogVerbose(kKXLogWarning, "Invalid radius for geofence (100m <= radius <= 7000m): %@", radius_);
            valid = false;
        }
    } else if (type_ == 2) {
        // Only checks that the text can be normalized; the stored uuid stays as written.
        if (!normalizedUUID(uuid_.value_or(""))) {
            _KXLogVerbose(kKXLogWarning, "Invalid uuid string for beacon: %@", uuid_ ? Value(*uuid_) : Value());
            valid = false;
        }
        // -1 stands for any major, and 65535 is the largest value of the unsigned 16-bit number a
        // beacon carries; minorId follows the same rule.
        if (majorId_ < -1 || majorId_ > 65535) {
            _KXLogVerbose(kKXLogWarning, "Invalid majorId for beacon (-1 <= majorId <= 65535): %@", majorId_);
            valid = false;
        }
        if (minorId_ < -1 || minorId_ > 65535) {
            _KXLogVerbose(kKXLogWarning, "Invalid minorId for beacon (-1 <= minorId <= 65535): %@", minorId_);
            valid = false;
        }
        // A cool-down is a number of seconds kept as text; any other text would mean none.
        for (const auto& [name, coolDown] : {std::pair{"approachBeaconCoolDown", &approachBeaconCoolDown_},
                                             std::pair{"retreatBeaconCoolDown", &retreatBeaconCoolDown_}}) {
            // An unset or empty cool-down is allowed.
            if (!*coolDown || (*coolDown)->empty()) continue;
            // The coercion is just a test; its result is dropped and the field keeps its text.
            if (KXDataTypeHelper::coerceObjectToType(Value(**coolDown), 2).isNumber()) continue;
            _KXLogVerbose(kKXLogWarning, "Invalid %@ for beacon (a number of seconds): %@", name, **coolDown);
            valid = false;
        }
    } else {
        _KXLogVerbose(kKXLogWarning, "Region must specify a type");
        valid = false;
    }
    // Closes the individual warnings with one line naming the region they belong to.
    if (!valid) {
        auto& me = const_cast<KXRegion&>(*this);
        _KXLogVerbose(kKXLogWarning, "Region is not valid: %@", regionDescription(Value(me.self())));
    }
    return valid;
}

}  // namespace kx
