/*
 * Checks how TimeZone finds zones by name, offset or abbreviation, what it reports for a given
 * moment, and how the system, default and local zones depend on each other. Lookups that can fail
 * return an empty result. The last two tests change the TZ variable and process-wide zones, so
 * they hold a ScopedIntlSettings object.
 */
#include <gtest/gtest.h>

#include "support/ScopedIntlSettings.h"
#include "platform/foundation/TimeZone.h"

using intl_test::utc;
using intl_test::zone;
using plat::TimeZone;

TEST(TimeZone, NamedAndUnknown) {
    for (const char* name : {"America/New_York", "GMT", "UTC", "Asia/Kolkata", "US/Eastern"}) {
        auto z = TimeZone::named(name);
        ASSERT_TRUE(z) << name;
        // The name stays as given: US/Eastern is not replaced by America/New_York.
        EXPECT_EQ(z->name(), name);
    }
    for (const char* name : {"", "Nowhere/City", "Etc/Unknown"}) EXPECT_FALSE(TimeZone::named(name)) << name;
}

// Offsets, daylight saving and abbreviations around New York's 2014 changes (2:00 local on
// 9 March and 2 November) and in zones without daylight saving.
TEST(TimeZone, OffsetsAtMoments) {
    struct Case {
        const char* zone;
        kx::Date at;
        int seconds;
        bool dst;
        const char* abbreviation;
    } cases[] = {
        {"America/New_York", utc(2014, 3, 9, 6, 59, 59), -5 * 3600, false, "EST"},
        {"America/New_York", utc(2014, 3, 9, 7, 0, 0), -4 * 3600, true, "EDT"},
        {"America/New_York", utc(2014, 11, 2, 5, 59, 59), -4 * 3600, true, "EDT"},
        {"America/New_York", utc(2014, 11, 2, 6, 0, 0), -5 * 3600, false, "EST"},
        {"Asia/Kolkata", utc(2014, 7, 1), 19800, false, "GMT+5:30"},
        {"GMT", utc(2014, 7, 1), 0, false, "GMT"},
        {"UTC", utc(2014, 7, 1), 0, false, "UTC"},
        {"Europe/Berlin", utc(2014, 7, 1), 7200, true, "GMT+2"},
    };
    // The spring change falls at 07:00 UTC, which is 2:00 at five hours behind, and the autumn one
    // at 06:00 UTC, 2:00 at four hours behind. Rows on both sides pin the exact second. Where no
    // short name is known, the abbreviation is the offset, as in GMT+2 for Berlin in summer.
    for (const auto& c : cases) {
        TimeZone z = zone(c.zone);
        SCOPED_TRACE(std::string(c.zone) + " at " + std::to_string(c.at.unixTime()));
        EXPECT_EQ(z.secondsFromGMT(c.at), c.seconds);
        EXPECT_EQ(z.isDaylightSavingTime(c.at), c.dst);
        // Reports just the extra hour of daylight saving, not the whole offset from GMT.
        EXPECT_EQ(z.daylightSavingTimeOffset(c.at), c.dst ? 3600.0 : 0.0);
        EXPECT_EQ(z.abbreviation(c.at), c.abbreviation);
    }
}

TEST(TimeZone, FixedOffsets) {
    struct Case {
        int seconds;
        const char* name;
        const char* abbreviation;
    } cases[] = {
        {0, "GMT", "GMT"},
        {19800, "GMT+0530", "GMT+5:30"},
        {-8 * 3600, "GMT-0800", "GMT-8"},
        {18 * 3600, "GMT+1800", "GMT+18"},
    };
    // The name pads the offset to four digits, while the abbreviation drops zeros it does not
    // need: 19800 seconds is 5.5 hours, giving GMT+0530 and GMT+5:30.
    for (const auto& c : cases) {
        auto z = TimeZone::forSecondsFromGMT(c.seconds);
        ASSERT_TRUE(z) << c.seconds;
        EXPECT_EQ(z->name(), c.name);
        EXPECT_EQ(z->abbreviation(utc(2014, 7, 1)), c.abbreviation);
        EXPECT_EQ(z->secondsFromGMT(utc(2014, 7, 1)), c.seconds);
        EXPECT_FALSE(z->isDaylightSavingTime(utc(2014, 7, 1)));
    }
    // Eighteen hours is the last offset accepted, as the table shows; one second more gives no
    // zone.
    EXPECT_FALSE(TimeZone::forSecondsFromGMT(18 * 3600 + 1));
    EXPECT_FALSE(TimeZone::forSecondsFromGMT(-19 * 3600));
}

TEST(TimeZone, Abbreviations) {
    EXPECT_EQ(TimeZone::withAbbreviation("GMT")->name(), "GMT");
    EXPECT_EQ(TimeZone::withAbbreviation("GMT")->abbreviation(utc(2014, 7, 1)), "GMT");
    // An abbreviation leads to a named place, not to a fixed offset, so this zone has daylight
    // saving although EST is the winter name. Upper and lower case matter: "gmt" is unknown.
    EXPECT_EQ(TimeZone::withAbbreviation("EST")->name(), "America/New_York");
    EXPECT_EQ(TimeZone::withAbbreviation("PDT")->name(), "America/Los_Angeles");
    EXPECT_FALSE(TimeZone::withAbbreviation("XYZ"));
    EXPECT_FALSE(TimeZone::withAbbreviation("gmt"));
}

TEST(TimeZone, SystemZoneFromTZ) {
    intl_test::ScopedIntlSettings restore;
    struct Case {
        const char* tz;
        const char* expected;
    } cases[] = {
        {"Asia/Kolkata", "Asia/Kolkata"},
        {":America/New_York", "America/New_York"},
        {"/usr/share/zoneinfo/Europe/Berlin", "Europe/Berlin"},
        {"", "UTC"},
        {"Nowhere/City", "GMT"},  // unknown: the platform falls back to GMT
    };
    for (const auto& c : cases) {
        setenv("TZ", c.tz, 1);
        // Clearing the system zone after TZ has changed makes system() work from the new value. A
        // leading colon and the zoneinfo directory are stripped from it. With no default set,
        // defaultZone() gives the same zone.
        TimeZone::setSystem(std::nullopt);
        EXPECT_EQ(TimeZone::system().name(), c.expected) << c.tz;
        EXPECT_EQ(TimeZone::defaultZone().name(), c.expected) << c.tz;
    }
}

TEST(TimeZone, SystemAndDefaultOverrides) {
    intl_test::ScopedIntlSettings restore;
    setenv("TZ", "UTC", 1);
    // A zone set here wins over TZ, which still says UTC.
    TimeZone::setSystem(zone("Asia/Kolkata"));
    EXPECT_EQ(TimeZone::system().name(), "Asia/Kolkata");
    EXPECT_EQ(TimeZone::local().name(), "Asia/Kolkata");
    // The default now hides the system zone for local() as well, while system() itself stays as it
    // was.
    TimeZone::setDefault(zone("America/New_York"));
    EXPECT_EQ(TimeZone::defaultZone().name(), "America/New_York");
    EXPECT_EQ(TimeZone::local().name(), "America/New_York");
    EXPECT_EQ(TimeZone::system().name(), "Asia/Kolkata");
    // Overrides are removed one at a time: without a default the system override shows again, and
    // without that the zone named by TZ does.
    TimeZone::setDefault(std::nullopt);
    EXPECT_EQ(TimeZone::defaultZone().name(), "Asia/Kolkata");
    TimeZone::setSystem(std::nullopt);
    EXPECT_EQ(TimeZone::system().name(), "UTC");
}
