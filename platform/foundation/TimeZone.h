#pragma once
// A time zone by name ("America/New_York", "GMT") or fixed offset, with the offsets and
// abbreviations the platform gives at a moment. The system zone comes from TZ (or the host's
// setting); the runner and tests may replace it, and the default zone, process-wide.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/Value.h"

namespace plat {

class TimeZone {
public:
    // A zone of the time-zone database by its name, absent for an unknown name.
    static std::optional<TimeZone> named(std::string_view name);
    // "GMT", "UTC", "EST", "CEST" ... as the platform's abbreviation table maps them; absent
    // when unknown.
    static std::optional<TimeZone> withAbbreviation(std::string_view abbreviation);
    // A fixed offset named "GMT+0530" ("GMT" for 0); absent beyond 18 hours either way.
    static std::optional<TimeZone> forSecondsFromGMT(int seconds);
    static TimeZone gmt();

    // The device's zone: as set by setSystem, else from TZ / the host, else GMT.
    static TimeZone system();
    // Replaces the device's zone until reset; absent re-reads TZ on next use.
    static void setSystem(std::optional<TimeZone> zone);
    // The zone formatters and calendars use unless told otherwise: as set, else the system's.
    static TimeZone defaultZone();
    static void setDefault(std::optional<TimeZone> zone);
    // The platform's local zone follows the default one.
    static TimeZone local() { return defaultZone(); }

    const std::string& name() const;
    // The zone's short name at that moment ("EST", "EDT", "GMT+5:30").
    std::string abbreviation(kx::Date at) const;
    // Offset from GMT at that moment, daylight saving included.
    int secondsFromGMT(kx::Date at) const;
    bool isDaylightSavingTime(kx::Date at) const;
    // Seconds that daylight saving adds at that moment (0 outside it).
    double daylightSavingTimeOffset(kx::Date at) const;

    friend bool operator==(const TimeZone& a, const TimeZone& b) { return a.name() == b.name(); }

    // Opaque to all but the ICU-backed stand-ins.
    struct Impl;
    const Impl& impl() const { return *impl_; }

private:
    explicit TimeZone(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<const Impl> impl_;
};

}  // namespace plat
