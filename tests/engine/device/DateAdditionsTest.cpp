#include <gtest/gtest.h>

#include <cmath>

#include "engine/foundation/NSDateAdditions.h"
#include "platform/foundation/DateFormatter.h"
#include "support/ScopedIntlSettings.h"

using intl_test::utc;
using intl_test::zone;
namespace D = kx::NSDateAdditions;

TEST(NSDateAdditions, GmtTextIgnoresTheDevicesZone) {
    intl_test::ScopedIntlSettings restore;
    for (const char* tz : {"UTC", "America/New_York", "Asia/Kolkata", "Pacific/Kiritimati"}) {
        plat::TimeZone::setSystem(zone(tz));
        plat::TimeZone::setDefault(zone(tz));
        EXPECT_EQ(D::gmtDatetimeString(kx::Date{0}), "2001-01-01 00:00:00") << tz;
        EXPECT_EQ(D::proxyForJson(utc(2014, 3, 9, 6, 59, 59)), "2014-03-09 06:59:59") << tz;
    }
}

// Outside the years where the C library and the platform's calendar agree, the text is still
// the platform's: Julian dates before the Gregorian reform, four-digit padding, any double.
TEST(NSDateAdditions, GmtTextAtTheCalendarsEdges) {
    struct Case {
        double unix;
        const char* expected;
    } cases[] = {
        {-12212553600.0, "1583-01-01 00:00:00"},
        {-12219292800.0, "1582-10-15 00:00:00"},  // the first Gregorian day
        {-12219292800.0 - 86400, "1582-10-04 00:00:00"},  // the last Julian one
        {-30610224000.0, "0999-12-27 00:00:00"},  // 1000-01-01 proleptic, Julian 27 December 999
        {253402300799.0, "9999-12-31 23:59:59"},
        {253402300800.0, "10000-01-01 00:00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(D::gmtDatetimeString(kx::Date::fromUnix(c.unix)), c.expected) << c.unix;
    for (double wild : {1e300, -1e300, std::nan(""), HUGE_VAL}) D::gmtDatetimeString(kx::Date{wild});  // no overflow
}

// toLocalTime shifts by the local offset at the date, so that the shifted date's GMT text is
// the local wall clock; toGlobalTime shifts back by the offset at its own date.
TEST(NSDateAdditions, LocalAndGlobalShifts) {
    intl_test::ScopedIntlSettings restore;
    struct Case {
        const char* zone;
        kx::Date date;
        int offset;          // local offset at the date
        double roundTripGap;  // toGlobalTime(toLocalTime(date)) - date
    } cases[] = {
        {"UTC", utc(2014, 3, 16, 7), 0, 0},
        {"America/New_York", utc(2014, 1, 15, 12), -5 * 3600, 0},
        {"America/New_York", utc(2014, 7, 15, 12), -4 * 3600, 0},
        {"Asia/Kolkata", utc(2014, 3, 16, 7), 19800, 0},
        // 9:30 GMT is EDT; shifted back 4 hours it lands before the change, in EST, so the
        // way back takes 5 hours.
        {"America/New_York", utc(2014, 3, 9, 9, 30), -4 * 3600, 3600},
    };
    for (const auto& c : cases) {
        plat::TimeZone::setDefault(zone(c.zone));
        SCOPED_TRACE(c.zone);
        kx::Date local = D::toLocalTime(c.date);
        EXPECT_EQ(local.sinceReferenceDate - c.date.sinceReferenceDate, c.offset);
        EXPECT_EQ(D::toGlobalTime(local).sinceReferenceDate - c.date.sinceReferenceDate, c.roundTripGap);

        plat::DateFormatter wallClock;
        wallClock.setLocale(plat::Locale::posix());
        wallClock.setDateFormat("yyyy-MM-dd HH:mm:ss");  // in the default zone
        EXPECT_EQ(D::gmtDatetimeString(local), wallClock.stringFromDate(c.date));
    }
}
