#pragma once
// The Gregorian calendar in a time zone: a date's fields, a date from fields, and date
// arithmetic by fields.
#include <optional>

#include "platform/foundation/DateComponents.h"
#include "platform/foundation/TimeZone.h"
#include "platform/runtime/Value.h"

namespace plat {

class Calendar {
public:
    // In the default time zone.
    Calendar();
    explicit Calendar(TimeZone zone) : zone_(std::move(zone)) {}

    const TimeZone& timeZone() const { return zone_; }
    void setTimeZone(TimeZone zone) { zone_ = std::move(zone); }

    // Every field of the date, weekday included, in this calendar's zone. Fractions of a
    // second are dropped.
    DateComponents components(kx::Date date) const;
    // The moment the fields name in this zone; unset fields take their lowest value (year 1,
    // January, the 1st, midnight). Out-of-range fields carry over (month 13 is January of the
    // next year). Absent when the fields cannot name a moment.
    std::optional<kx::Date> dateFromComponents(const DateComponents& components) const;
    // The date moved by each set field, largest first, keeping the fraction of a second.
    std::optional<kx::Date> dateByAddingComponents(const DateComponents& components, kx::Date date) const;

private:
    TimeZone zone_;
};

}  // namespace plat
