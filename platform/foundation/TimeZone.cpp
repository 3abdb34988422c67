/*
 * Wraps ICU time zones in immutable, shared handles and keeps two process-wide settings, the
 * system zone and the default zone, behind one mutex. Lookups by name, abbreviation or offset
 * build an Impl that pairs a name with an ICU zone; the queries then pass that zone a moment and
 * turn ICU's milliseconds into seconds. The default zone falls back to the system zone, which is
 * worked out from TZ, the host or GMT on first use and cached until it is replaced or cleared.
 */
#include "platform/foundation/TimeZone.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include <unicode/simpletz.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/ucal.h>

#include "platform/foundation/IcuBridge.h"
#include "platform/runtime/Lock.h"

namespace plat {

struct TimeZone::Impl {
    // The name as asked for, not ICU's own ID for the zone. Equality compares this text alone, so
    // "UTC" and "GMT" are unequal although their offsets agree.
    std::string name;
    std::unique_ptr<const icu::TimeZone> zone;  // const use only: safe from any thread
};

namespace {

// The zones here and GMT's below are never destroyed: threads the application detached may ask
// for them while static objects are torn down at exit.
struct State {
    plat::Mutex mutex;
    std::optional<TimeZone> system;
    std::optional<TimeZone> defaultZone;
};

// Built on the first call, which the language makes thread-safe, so it works even during the
// static initialisation of other code.
State& state() {
    static auto& s = *new State();
    return s;
}

// The platform's abbreviation table (the entries it ships with).
constexpr std::pair<const char*, const char*> kAbbreviations[] = {
    {"ADT", "America/Halifax"},      {"AKDT", "America/Juneau"},     {"AKST", "America/Juneau"},
    {"ART", "America/Argentina/Buenos_Aires"},                       {"AST", "America/Halifax"},
    {"BDT", "Asia/Dhaka"},           {"BRST", "America/Sao_Paulo"},  {"BRT", "America/Sao_Paulo"},
    {"BST", "Europe/London"},        {"CAT", "Africa/Harare"},       {"CDT", "America/Chicago"},
    {"CEST", "Europe/Paris"},        {"CET", "Europe/Paris"},        {"CLST", "America/Santiago"},
    {"CLT", "America/Santiago"},     {"COT", "America/Bogota"},      {"CST", "America/Chicago"},
    {"EAT", "Africa/Addis_Ababa"},   {"EDT", "America/New_York"},    {"EEST", "Europe/Istanbul"},
    {"EET", "Europe/Istanbul"},      {"EST", "America/New_York"},    {"GMT", "GMT"},
    {"GST", "Asia/Dubai"},           {"HKT", "Asia/Hong_Kong"},      {"HST", "Pacific/Honolulu"},
    {"ICT", "Asia/Bangkok"},         {"IRST", "Asia/Tehran"},        {"IST", "Asia/Calcutta"},
    {"JST", "Asia/Tokyo"},           {"KST", "Asia/Seoul"},          {"MDT", "America/Denver"},
    {"MSD", "Europe/Moscow"},        {"MSK", "Europe/Moscow"},       {"MST", "America/Denver"},
    {"NZDT", "Pacific/Auckland"},    {"NZST", "Pacific/Auckland"},   {"PDT", "America/Los_Angeles"},
    {"PET", "America/Lima"},         {"PHT", "Asia/Manila"},         {"PKT", "Asia/Karachi"},
    {"PST", "America/Los_Angeles"},  {"SGT", "Asia/Singapore"},      {"UTC", "UTC"},
    {"WAT", "Africa/Lagos"},         {"WEST", "Europe/Lisbon"},      {"WET", "Europe/Lisbon"},
    {"WIT", "Asia/Jakarta"},
};

// TZ as POSIX systems read it: ":Europe/Berlin", "Europe/Berlin" or a path into the zone
// database; an empty TZ means UTC.
std::optional<TimeZone> zoneFromEnvironment() {
    const char* tz = std::getenv("TZ");
    // Unset and empty differ: unset leaves the choice to the caller, empty means UTC.
    if (!tz) return std::nullopt;
    std::string name = tz;
    if (!name.empty() && name.front() == ':') name.erase(0, 1);
    if (name.empty()) return TimeZone::named("UTC");
    // "/usr/share/zoneinfo/Europe/Berlin" finds "zoneinfo/" at 11 and drops 20 characters, leaving
    // "Europe/Berlin". The name is not empty here, so front() is valid.
    if (auto pos = name.find("zoneinfo/"); name.front() == '/' && pos != std::string::npos)
        name.erase(0, pos + 9);
    return TimeZone::named(name);
}

// The detected zone serves only for its ID; named builds the zone that is kept, and refuses the ID
// ICU gives to an unknown zone.
std::optional<TimeZone> zoneFromHost() {
    std::unique_ptr<icu::TimeZone> host(icu::TimeZone::detectHostTimeZone());
    if (!host) return std::nullopt;
    icu::UnicodeString id;
    host->getID(id);
    return TimeZone::named(icu_bridge::toUtf8(id));
}

}  // namespace

namespace icu_bridge {
const icu::TimeZone& toIcu(const TimeZone& zone) { return *zone.impl().zone; }
}  // namespace icu_bridge

std::optional<TimeZone> TimeZone::named(std::string_view name) {
    if (name.empty()) return std::nullopt;
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu_bridge::toUnicode(name)));
    icu::UnicodeString id;
    // For an unknown name ICU returns a placeholder zone that behaves as GMT rather than null, so
    // only its ID tells that the lookup failed.
    if (!zone || icu_bridge::toUtf8(zone->getID(id)) == UCAL_UNKNOWN_ZONE_ID) return std::nullopt;
    auto impl = std::make_shared<Impl>();
    impl->name = std::string(name);
    impl->zone = std::move(zone);
    return TimeZone(std::move(impl));
}

std::optional<TimeZone> TimeZone::withAbbreviation(std::string_view abbreviation) {
    // The match is exact and case-sensitive. The result carries the long name: "EST" gives
    // "America/New_York", which also observes daylight saving time.
    for (const auto& [abbr, name] : kAbbreviations)
        if (abbreviation == abbr) return named(name);
    return std::nullopt;
}

std::optional<TimeZone> TimeZone::forSecondsFromGMT(int seconds) {
    if (std::abs(seconds) > 18 * 3600) return std::nullopt;
    if (seconds == 0) return gmt();
    // For -19800 this gives 330 minutes and the name "GMT-0530". The name is cut to whole minutes,
    // while the zone below takes the exact seconds.
    int minutes = std::abs(seconds) / 60;
    char name[16];
    std::snprintf(name, sizeof name, "GMT%c%02d%02d", seconds < 0 ? '-' : '+', minutes / 60, minutes % 60);
    auto impl = std::make_shared<Impl>();
    impl->name = name;
    // ICU wants milliseconds; at the 18-hour limit that is 64,800,000, well within 32 bits.
    impl->zone = std::make_unique<icu::SimpleTimeZone>(seconds * 1000, icu_bridge::toUnicode(name));
    return TimeZone(std::move(impl));
}

TimeZone TimeZone::gmt() {
    static const auto& zone = *new TimeZone(*named("GMT"));
    return zone;
}

TimeZone TimeZone::system() {
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        // The lock covers only the cached value, so other threads are not held up while the
        // environment and the host are consulted below.
        if (s.system) return *s.system;
    }
    std::optional<TimeZone> zone = zoneFromEnvironment();
    // A TZ that is set but names no known zone ends in GMT, not in the host's zone.
    if (!zone && !std::getenv("TZ")) zone = zoneFromHost();
    if (!zone) zone = gmt();
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Another thread may have stored a zone since the first check. The stored one wins, so
    // concurrent first callers get the same answer and a setSystem in between is not overwritten.
    if (!s.system) s.system = zone;
    return *s.system;
}

void TimeZone::setSystem(std::optional<TimeZone> zone) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.system = std::move(zone);
}

TimeZone TimeZone::defaultZone() {
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        // The fallback is not stored, so while no default is set a later setSystem shows through.
        // The lock ends with this block because system() takes the same mutex.
        if (s.defaultZone) return *s.defaultZone;
    }
    return system();
}

void TimeZone::setDefault(std::optional<TimeZone> zone) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.defaultZone = std::move(zone);
}

const std::string& TimeZone::name() const { return impl_->name; }

std::string TimeZone::abbreviation(kx::Date at) const {
    UErrorCode status = U_ZERO_ERROR;
    // The fixed US English locale keeps the result independent of the user's language. Zones
    // without a common abbreviation in that locale come out in the "GMT+1" form.
    icu::SimpleDateFormat format(UNICODE_STRING_SIMPLE("z"), icu::Locale("en_US"), status);
    if (U_FAILURE(status)) return name();
    format.setTimeZone(*impl_->zone);
    icu::UnicodeString out;
    format.format(icu_bridge::toUDate(at), out);
    return icu_bridge::toUtf8(out);
}

namespace {
// Gives the standard offset and the daylight saving part, both in milliseconds. The false argument
// says the moment is in UTC, not local wall time. An ICU failure reads as no offset at all.
std::pair<int32_t, int32_t> offsets(const icu::TimeZone& zone, kx::Date at) {
    int32_t raw = 0, dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    zone.getOffset(icu_bridge::toUDate(at), false, raw, dst, status);
    if (U_FAILURE(status)) return {0, 0};
    return {raw, dst};
}
}  // namespace

int TimeZone::secondsFromGMT(kx::Date at) const {
    auto [raw, dst] = offsets(*impl_->zone, at);
    // New York in July has raw -18,000,000 and dst 3,600,000, which gives -14,400 seconds.
    return (raw + dst) / 1000;
}

bool TimeZone::isDaylightSavingTime(kx::Date at) const { return offsets(*impl_->zone, at).second != 0; }

double TimeZone::daylightSavingTimeOffset(kx::Date at) const {
    return offsets(*impl_->zone, at).second / 1000.0;
}

}  // namespace plat
