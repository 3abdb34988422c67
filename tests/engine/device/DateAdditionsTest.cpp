#include <gtest/gtest.h>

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
