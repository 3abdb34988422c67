/*
 * Converts between instants and calendar fields in one time zone, using ICU's Gregorian calendar.
 * Each call builds its own ICU calendar, so calls share no calendar state. ICU failures come back
 * as empty components or no date.
 */
#include "platform/foundation/Calendar.h"

#include <cmath>
#include <memory>

#include <unicode/gregocal.h>

#include "platform/foundation/IcuBridge.h"

namespace plat {

namespace {

std::unique_ptr<icu::GregorianCalendar> makeCalendar(const TimeZone& zone) {
    UErrorCode status = U_ZERO_ERROR;
    auto cal = std::make_unique<icu::GregorianCalendar>(icu_bridge::toIcu(zone), icu::Locale("en_US_POSIX"), status);
    if (U_FAILURE(status)) return nullptr;
    return cal;
}

}  // namespace

Calendar::Calendar() : zone_(TimeZone::defaultZone()) {}

DateComponents Calendar::components(kx::Date date) const {
    DateComponents out;
    auto cal = makeCalendar(zone_);
    if (!cal) return out;
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(icu_bridge::toUDate(date), status);
    // ICU calls do nothing once `status` holds a failure, so one check after the last field covers
    // them all.
    auto field = [&](UCalendarDateFields f) { return cal->get(f, status); };
    int era = field(UCAL_ERA);
    int year = field(UCAL_YEAR);
    // Years before year 1 are counted through zero: 1 BC becomes 0 and 2 BC becomes -1.
    out.year = era == icu::GregorianCalendar::BC ? 1 - year : year;
    // ICU counts months from 0.
    out.month = field(UCAL_MONTH) + 1;
    out.day = field(UCAL_DATE);
    out.hour = field(UCAL_HOUR_OF_DAY);
    out.minute = field(UCAL_MINUTE);
    out.second = field(UCAL_SECOND);
    out.weekday = field(UCAL_DAY_OF_WEEK);
    if (U_FAILURE(status)) return {};
    return out;
}

std::optional<kx::Date> Calendar::dateFromComponents(const DateComponents& c) const {
    auto cal = makeCalendar(zone_);
    if (!cal) return std::nullopt;
    // Without this the current time's milliseconds would remain in the result.
    cal->clear();
    // Out-of-range fields roll over: month 13 is January of the next year.
    cal->setLenient(true);
    int year = c.year.value_or(1);
    // The extended year takes the same numbering components() gives, with 0 for 1 BC.
    cal->set(UCAL_EXTENDED_YEAR, year);
    cal->set(UCAL_MONTH, c.month.value_or(1) - 1);
    cal->set(UCAL_DATE, c.day.value_or(1));
    cal->set(UCAL_HOUR_OF_DAY, c.hour.value_or(0));
    cal->set(UCAL_MINUTE, c.minute.value_or(0));
    cal->set(UCAL_SECOND, c.second.value_or(0));
    UErrorCode status = U_ZERO_ERROR;
    UDate ms = cal->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return icu_bridge::fromUDate(ms);
}

std::optional<kx::Date> Calendar::dateByAddingComponents(const DateComponents& c, kx::Date date) const {
    auto cal = makeCalendar(zone_);
    if (!cal) return std::nullopt;
    // The fraction is set aside and added back at the end, so precision below ICU's milliseconds
    // survives. Floor keeps it positive before 1970: -0.25 splits into -1 and 0.75.
    double whole = std::floor(date.unixTime());
    double fraction = date.unixTime() - whole;
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(whole * 1000.0, status);
    const std::pair<const std::optional<int>*, UCalendarDateFields> fields[] = {
        {&c.year, UCAL_YEAR},   {&c.month, UCAL_MONTH},   {&c.day, UCAL_DATE},
        {&c.hour, UCAL_HOUR_OF_DAY}, {&c.minute, UCAL_MINUTE}, {&c.second, UCAL_SECOND},
    };
    // Larger units go first, and the order matters because ICU shortens the day to fit the month.
    // January 30 plus one month and one day is February 28, then March 1, in a common year; adding
    // the day first would end on February 28.
    for (const auto& [value, field] : fields)
        if (*value) cal->add(field, **value, status);
    UDate ms = cal->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return kx::Date::fromUnix(ms / 1000.0 + fraction);
}

}  // namespace plat
