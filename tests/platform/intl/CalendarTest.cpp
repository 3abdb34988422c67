/*
 * Checks how Calendar turns moments into wall-clock fields, turns fields back into moments and
 * adds spans of time. The tables pair absolute moments, built with utc(), with the fields or
 * moments expected in a named zone, and their loops make a fresh Calendar for each row. The last
 * test changes the process-wide default zone and so holds a ScopedIntlSettings object.
 */
#include <gtest/gtest.h>

#include "support/ScopedIntlSettings.h"
#include "platform/foundation/Calendar.h"

using intl_test::utc;
using intl_test::zone;
using plat::Calendar;
using plat::DateComponents;

namespace {
// Weekdays count from 1 for Sunday. The rows for components() give one, while the fields handed to
// dateFromComponents() leave it empty.
DateComponents fields(int y, int mo, int d, int h, int mi, int s, std::optional<int> weekday = std::nullopt) {
    return {y, mo, d, h, mi, s, weekday};
}
}  // namespace

TEST(Calendar, ComponentsInZones) {
    struct Case {
        const char* zone;
        kx::Date date;
        DateComponents expected;
    } cases[] = {
        {"UTC", utc(2001, 1, 1), fields(2001, 1, 1, 0, 0, 0, 2)},  // a Monday
        {"America/New_York", utc(2001, 1, 1), fields(2000, 12, 31, 19, 0, 0, 1)},
        {"America/New_York", utc(2014, 3, 9, 7), fields(2014, 3, 9, 3, 0, 0, 1)},
        {"Asia/Kolkata", utc(2014, 3, 15, 18, 45, 30), fields(2014, 3, 16, 0, 15, 30, 1)},
        {"UTC", kx::Date::fromUnix(-0.25), fields(1969, 12, 31, 23, 59, 59, 4)},
    };
    // The row at -0.25 shows that fractions round down: a quarter second before 1970 is 23:59:59
    // on 31 December, where cutting towards zero would give midnight on 1 January.
    for (const auto& c : cases) EXPECT_EQ(Calendar(zone(c.zone)).components(c.date), c.expected) << c.zone;
}

TEST(Calendar, DateFromComponents) {
    struct Case {
        const char* zone;
        DateComponents given;
        kx::Date expected;
    } cases[] = {
        {"UTC", fields(2014, 3, 16, 7, 0, 0), utc(2014, 3, 16, 7)},
        {"America/New_York", fields(2014, 3, 9, 1, 59, 59), utc(2014, 3, 9, 6, 59, 59)},
        {"America/New_York", fields(2014, 7, 1, 0, 0, 0), utc(2014, 7, 1, 4)},
        {"Asia/Kolkata", fields(2014, 3, 16, 0, 15, 30), utc(2014, 3, 15, 18, 45, 30)},
        {"UTC", fields(2014, 13, 1, 0, 0, 0), utc(2015, 1, 1)},  // carries over
        {"UTC", fields(2014, 3, 1, 24, 0, 0), utc(2014, 3, 2)},
        {"UTC", DateComponents{.year = 2014, .month = 3, .day = 16}, utc(2014, 3, 16)},  // midnight
        {"UTC", DateComponents{.year = 2014}, utc(2014, 1, 1)},
    };
    for (const auto& c : cases) {
        auto d = Calendar(zone(c.zone)).dateFromComponents(c.given);
        ASSERT_TRUE(d) << c.zone;
        EXPECT_EQ(d->unixTime(), c.expected.unixTime()) << c.zone;
    }
}

TEST(Calendar, AddingKeepsWallClockAndMonthEnds) {
    struct Case {
        const char* zone;
        kx::Date start;
        DateComponents add;
        kx::Date expected;
    } cases[] = {
        // One day across the spring change is 23 hours in New York.
        {"America/New_York", utc(2014, 3, 8, 17), DateComponents{.day = 1}, utc(2014, 3, 9, 16)},
        {"America/New_York", utc(2014, 3, 8, 17), DateComponents{.hour = 24}, utc(2014, 3, 9, 17)},
        {"UTC", utc(2014, 1, 31), DateComponents{.month = 1}, utc(2014, 2, 28)},
        {"UTC", utc(2012, 2, 29), DateComponents{.year = 1}, utc(2013, 2, 28)},
        {"UTC", utc(2014, 3, 1), DateComponents{.day = -1, .second = 30}, utc(2014, 2, 28, 0, 0, 30)},
    };
    // Noon in New York on 8 March is 17:00 UTC. Adding a day keeps noon, which is 16:00 UTC under
    // summer time, while adding 24 hours lands on 17:00 UTC. A month after 31 January stops at 28
    // February instead of running into March.
    for (const auto& c : cases) {
        auto d = Calendar(zone(c.zone)).dateByAddingComponents(c.add, c.start);
        ASSERT_TRUE(d) << c.zone;
        EXPECT_EQ(d->unixTime(), c.expected.unixTime()) << c.zone << " from " << c.start.unixTime();
    }
    // The fraction of the start must survive the addition: 0.75 plus one minute is 60.75.
    auto withFraction = Calendar(zone("UTC")).dateByAddingComponents(DateComponents{.minute = 1}, kx::Date{0.75});
    EXPECT_DOUBLE_EQ(withFraction->sinceReferenceDate, 60.75);
}

TEST(Calendar, DefaultsToDefaultZone) {
    intl_test::ScopedIntlSettings restore;
    plat::TimeZone::setDefault(zone("Asia/Kolkata"));
    EXPECT_EQ(Calendar().timeZone().name(), "Asia/Kolkata");
    // 18:45 UTC plus 5:30 is 00:15 on the next day, so the 16th proves that Kolkata was used.
    EXPECT_EQ(Calendar().components(utc(2014, 3, 15, 18, 45)).day, 16);
}
