/*
 * Checks how DateFormatter writes and reads dates, with fixed patterns and with locale styles. The
 * table tests set a locale, a zone and a pattern or styles on a formatter, then compare its text
 * or the moment it parses with the row. Others cover how styles and patterns replace each other,
 * what a new formatter starts from, lenient parsing and use from several threads. Expected moments
 * are built with utc(), which keeps them apart from the zone under test.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/ScopedIntlSettings.h"
#include "platform/foundation/DateFormatter.h"

using intl_test::utc;
using intl_test::zone;
using plat::DateFormatter;
using plat::Locale;
using Style = DateFormatter::Style;

namespace {

// Makes a new formatter for each call, so nothing set for one row can reach the next. Locale and
// zone are both set explicitly, which keeps the result independent of the process-wide settings.
std::string format(const char* locale, const char* tz, const char* pattern, kx::Date date) {
    DateFormatter f;
    f.setLocale(Locale(locale));
    f.setTimeZone(zone(tz));
    f.setDateFormat(pattern);
    return f.stringFromDate(date);
}

}  // namespace

// Fixed patterns through New York's spring and autumn changes and a half-hour zone.
TEST(DateFormatter, FixedPatternsInTimeZones) {
    struct Case {
        const char* zone;
        const char* pattern;
        kx::Date date;
        const char* expected;
    } cases[] = {
        {"UTC", "yyyy-MM-dd'T'HH:mm:ss", utc(2014, 3, 9, 6, 59, 59), "2014-03-09T06:59:59"},
        {"America/New_York", "yyyy-MM-dd'T'HH:mm:ss", utc(2014, 3, 9, 6, 59, 59), "2014-03-09T01:59:59"},
        {"America/New_York", "yyyy-MM-dd'T'HH:mm:ss", utc(2014, 3, 9, 7, 0, 0), "2014-03-09T03:00:00"},
        {"America/New_York", "HH:mm zzz", utc(2014, 11, 2, 5, 30), "01:30 EDT"},
        {"America/New_York", "HH:mm zzz", utc(2014, 11, 2, 6, 30), "01:30 EST"},
        {"America/New_York", "EEE, dd MMM yyyy HH:mm:ss Z", utc(2014, 3, 9, 7), "Sun, 09 Mar 2014 03:00:00 -0400"},
        {"Asia/Kolkata", "EEE, dd MMM yyyy HH:mm:ss Z", utc(2014, 3, 16, 7), "Sun, 16 Mar 2014 12:30:00 +0530"},
        {"Asia/Kolkata", "yyyy-MM-dd HH:mm:ss", utc(2013, 12, 31, 18, 45), "2014-01-01 00:15:00"},
        {"GMT", "EEE, dd MMM y HH:mm:ss 'GMT'", utc(2001, 1, 1), "Mon, 01 Jan 2001 00:00:00 GMT"},
        {"GMT", "yyyyMMdd'T'HH:mm:ss'Z'", utc(1999, 12, 31, 23, 59, 59), "19991231T23:59:59Z"},
        {"GMT", "yyyy-MM-dd HH:mm:ss.SSS", kx::Date::fromUnix(1.25), "1970-01-01 00:00:01.250"},
        {"GMT", "yyyy-MM-dd HH:mm:ss", kx::Date::fromUnix(-0.5), "1969-12-31 23:59:59"},
    };
    // One second after 06:59:59 UTC on 9 March, New York's clock jumps from 01:59:59 to 03:00:00.
    // On 2 November the wall clock shows 01:30 twice, an hour apart, and only the zzz field tells
    // the two moments apart. The row at -0.5 must round down to 23:59:59, not up to midnight.
    for (const auto& c : cases)
        EXPECT_EQ(format("en_US_POSIX", c.zone, c.pattern, c.date), c.expected) << c.zone << " " << c.pattern;
}

TEST(DateFormatter, FixedPatternNamesFollowLocale) {
    struct Case {
        const char* locale;
        const char* expected;
    } cases[] = {
        {"en_US", "Sunday 16 March 2014, Sun Mar, 7:00 AM"},
        {"de_DE", "Sonntag 16 März 2014, So. März, 7:00 AM"},
        {"fr_FR", "dimanche 16 mars 2014, dim. mars, 7:00 AM"},
        {"ja_JP", "日曜日 16 3月 2014, 日 3月, 7:00 午前"},
    };
    // A fixed pattern sets order, punctuation and the 12-hour clock in each locale; the locale
    // supplies only the names. That is why German still shows 7:00 AM here, and why a plain space
    // stands before AM, unlike in the styles' texts.
    for (const auto& c : cases)
        EXPECT_EQ(format(c.locale, "UTC", "EEEE d MMMM yyyy, EEE MMM, h:mm a", utc(2014, 3, 16, 7)), c.expected)
            << c.locale;
}

// The styles' texts are ICU 72's: English times put a narrow no-break space before AM/PM.
TEST(DateFormatter, StylesFollowLocale) {
    // This is 13:05:09 in New York, four hours behind UTC since 9 March. An hour after noon tells
    // 12-hour from 24-hour styles, and the one-digit minute and second show the padding.
    const kx::Date date = utc(2014, 3, 16, 17, 5, 9);
    struct Case {
        const char* locale;
        // None leaves that half out of the text; a row with both halves set also checks how the
        // locale joins them.
        Style date, time;
        const char* expected;
    } cases[] = {
        {"en_US", Style::Short, Style::None, "3/16/14"},
        {"en_US", Style::Medium, Style::None, "Mar 16, 2014"},
        {"en_US", Style::Long, Style::None, "March 16, 2014"},
        {"en_US", Style::Full, Style::None, "Sunday, March 16, 2014"},
        {"en_US", Style::None, Style::Short, "1:05\u202fPM"},
        {"en_US", Style::Short, Style::Short, "3/16/14, 1:05\u202fPM"},
        {"en_US", Style::Medium, Style::Medium, "Mar 16, 2014, 1:05:09\u202fPM"},
        {"en_US", Style::Long, Style::Long, "March 16, 2014 at 1:05:09\u202fPM EDT"},
        {"de_DE", Style::Short, Style::Short, "16.03.14, 13:05"},
        {"de_DE", Style::Medium, Style::Medium, "16.03.2014, 13:05:09"},
        {"de_DE", Style::Long, Style::None, "16. März 2014"},
        {"fr_FR", Style::Short, Style::Short, "16/03/2014 13:05"},
        {"fr_FR", Style::Medium, Style::None, "16 mars 2014"},
        {"fr_FR", Style::Full, Style::None, "dimanche 16 mars 2014"},
        {"ja_JP", Style::Short, Style::Short, "2014/03/16 13:05"},
        {"ja_JP", Style::Long, Style::None, "2014年3月16日"},
    };
    for (const auto& c : cases) {
        DateFormatter f;
        f.setLocale(Locale(c.locale));
        f.setTimeZone(zone("America/New_York"));
        f.setDateStyle(c.date);
        f.setTimeStyle(c.time);
        // The styles are cast to int so that a failure message names the pair by number.
        EXPECT_EQ(f.stringFromDate(date), c.expected) << c.locale << " " << int(c.date) << "/" << int(c.time);
        // What is shown reads back as the same moment, to the precision shown.
        auto back = f.dateFromString(f.stringFromDate(date));
        ASSERT_TRUE(back) << c.locale << " " << int(c.date) << "/" << int(c.time);
        // Compares texts, not moments, because a style may drop part of the date. "3/16/14" has no
        // time of day, so the parsed moment need not equal the original, yet it must format to the
        // same text.
        EXPECT_EQ(f.stringFromDate(*back), c.expected);
    }
}

TEST(DateFormatter, StylesAndPatternReplaceEachOther) {
    // The steps below build on one another, since each setter changes what the earlier ones left
    // behind. Their order is part of the test.
    DateFormatter f;
    f.setLocale(Locale("en_US"));
    f.setTimeZone(zone("UTC"));
    EXPECT_EQ(f.stringFromDate(utc(2014, 3, 16)), "");  // nothing to format yet
    EXPECT_FALSE(f.dateFromString("3/16/14"));
    f.setDateStyle(Style::Short);
    EXPECT_EQ(f.dateFormat(), "M/d/yy");
    // Setting a pattern also resets the styles, as the dateStyle() check shows. The time style set
    // afterwards therefore stands alone, and its text has no date in it.
    f.setDateFormat("yyyy");
    EXPECT_EQ(f.stringFromDate(utc(2014, 3, 16)), "2014");
    EXPECT_EQ(f.dateStyle(), Style::None);
    f.setTimeStyle(Style::Short);  // styles again: the fixed pattern is gone
    EXPECT_EQ(f.stringFromDate(utc(2014, 3, 16, 9, 30)), "9:30\u202fAM");
    f.setLocale(Locale("de_DE"));  // a style pattern follows the locale
    EXPECT_EQ(f.dateFormat(), "HH:mm");
}

TEST(DateFormatter, NewFormatterTakesCurrentLocaleAndDefaultZone) {
    intl_test::ScopedIntlSettings restore;
    // Both settings are changed before the formatter is made, and neither setLocale() nor
    // setTimeZone() is called on it, so the results can come only from what it picked up. 07:00
    // UTC is 12:30 in Kolkata.
    Locale::setCurrent(Locale("de_DE"));
    plat::TimeZone::setDefault(zone("Asia/Kolkata"));
    DateFormatter f;
    f.setDateFormat("EEEE HH:mm");
    EXPECT_EQ(f.locale().identifier(), "de_DE");
    EXPECT_EQ(f.timeZone().name(), "Asia/Kolkata");
    EXPECT_EQ(f.stringFromDate(utc(2014, 3, 16, 7)), "Sonntag 12:30");
}

TEST(DateFormatter, ParsesInItsZoneOrTheTextsOffset) {
    struct Case {
        const char* zone;
        const char* pattern;
        const char* text;
        kx::Date expected;
    } cases[] = {
        {"GMT", "yyyy-MM-dd HH:mm:ss", "2014-03-16 07:00:00", utc(2014, 3, 16, 7)},
        {"America/New_York", "yyyy-MM-dd HH:mm:ss", "2014-03-09 01:59:59", utc(2014, 3, 9, 6, 59, 59)},
        {"America/New_York", "yyyy-MM-dd HH:mm:ss", "2014-07-01 12:00:00", utc(2014, 7, 1, 16)},
        {"Asia/Kolkata", "yyyy-MM-dd'T'HH:mm:ss", "2014-01-01T00:15:00", utc(2013, 12, 31, 18, 45)},
        {"Asia/Kolkata", "EEE, d MMM yyyy HH:mm:ss Z", "Sun, 16 Mar 2014 07:00:00 -0500", utc(2014, 3, 16, 12)},
        {"GMT", "EEE, d MMM yyyy HH:mm:ss zzz", "Sun, 16 Mar 2014 07:00:00 EDT", utc(2014, 3, 16, 11)},
        {"GMT", "yyyy-MM-dd'T'HH:mm:ssZ", "2014-03-16T07:00:00+0530", utc(2014, 3, 16, 1, 30)},
        {"GMT", "yyyy-MM-dd'T'HH:mm:ss.SSS", "2014-03-16T07:00:00.250", kx::Date{utc(2014, 3, 16, 7).sinceReferenceDate + 0.25}},
        {"GMT", "dd MMM yy", "05 Jan 49", utc(2049, 1, 5)},  // two-digit years: 1950 to 2049
        {"GMT", "dd MMM yy", "05 Jan 50", utc(1950, 1, 5)},
    };
    // An offset or zone name in the text wins over the formatter's own zone. The Kolkata formatter
    // reads 07:00:00 -0500 as 12:00 UTC, and the GMT one reads 07:00:00 EDT as 11:00 UTC. Without
    // one, the formatter's zone decides: 12:00 in New York in July is 16:00 UTC.
    for (const auto& c : cases) {
        DateFormatter f;
        f.setLocale(Locale::posix());
        f.setTimeZone(zone(c.zone));
        f.setDateFormat(c.pattern);
        auto d = f.dateFromString(c.text);
        ASSERT_TRUE(d) << c.text;
        EXPECT_EQ(d->unixTime(), c.expected.unixTime()) << c.text;
    }
}

TEST(DateFormatter, RejectsTextThatDoesNotMatch) {
    struct Case {
        const char* pattern;
        const char* text;
    } cases[] = {
        {"yyyy-MM-dd HH:mm:ss", "2014-02-30 07:00:00"},    // no such day
        {"yyyy-MM-dd HH:mm:ss", "2014-13-01 07:00:00"},    // no such month
        {"yyyy-MM-dd HH:mm:ss", "2014-03-16 25:00:00"},
        {"yyyy-MM-dd HH:mm:ss", "2014-03-16 07:00"},       // cut short
        {"yyyy-MM-dd HH:mm:ss", "2014-03-16 07:00:00Z"},   // trailing text
        {"yyyy-MM-dd HH:mm:ss", "2014/03/16 07:00:00"},
        {"yyyy-MM-dd HH:mm:ss", ""},
        {"yyyy-MM-dd HH:mm:ss", "yesterday"},
        {"yyyy-MM-dd'T'HH:mm:ss'Z'", "2014-03-16T07:00:00X"},
        {"yyyy-MM-dd 'at' HH:mm", "2014-03-16 a 07:00"},
        {"EEE, d MMM yyyy HH:mm:ss Z", "Sun, 16 Mzr 2014 07:00:00 +0000"},
        {"EEE, d MMM yyyy HH:mm:ss Z", "Sonntag, 16 Mar 2014 07:00:00 +0000"},
        // A fraction of 35 digits once divided by zero inside ICU; no date field needs 19.
        {"yyyy-MM-dd'T'HH:mm:ss.SSS", "2014-03-16T07:00:00.33333333333333333333333333333333333"},
        {"yyyy-MM-dd'T'HH:mm:ss.SSS", "2014-03-16T07:00:00.1234567890123456789"},
    };
    // setLenient() is not called, so these rows show that parsing is strict by default and must
    // use up the whole text. The POSIX locale knows English day names, which is why "Sonntag"
    // fails.
    for (const auto& c : cases) {
        DateFormatter f;
        f.setLocale(Locale::posix());
        f.setTimeZone(zone("GMT"));
        f.setDateFormat(c.pattern);
        EXPECT_FALSE(f.dateFromString(c.text)) << c.pattern << " / " << c.text;
    }
}

TEST(DateFormatter, LenientParsingRollsOver) {
    DateFormatter f;
    f.setLocale(Locale::posix());
    f.setTimeZone(zone("GMT"));
    f.setDateFormat("yyyy-MM-dd");
    f.setLenient(true);
    // Strict parsing refuses this date. Leniently, 30 February counts on from the 28th, the last
    // day of that month in 2014, and becomes 2 March.
    auto d = f.dateFromString("2014-02-30");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->unixTime(), utc(2014, 3, 2).unixTime());
}

TEST(DateFormatter, OneFormatterServesManyThreads) {
    // The formatter is fully set up before the first thread starts; the threads then call just the
    // two conversions on it.
    DateFormatter f;
    f.setLocale(Locale::posix());
    f.setTimeZone(zone("Asia/Kolkata"));  // no repeated wall-clock hours
    f.setDateFormat("yyyy-MM-dd HH:mm:ss");
    std::vector<std::thread> threads;
    // Each thread writes to its own element, so the counters need no lock. The vector has its full
    // size from the start and does not move while threads hold a reference to it.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value, because the loop goes on changing t while the
        // thread runs.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                // The remainders keep the fields valid: months run from 1 to 12, and days stop at
                // 28 so that they exist in February too. Thread 2 at i = 10 gets 11 May, 10:10:02.
                // The seconds carry the thread number, so a result mixed up between threads would
                // show.
                kx::Date d = utc(2014, 1 + (t * 3 + i) % 12, 1 + i % 28, i % 24, i % 60, t);
                auto back = f.dateFromString(f.stringFromDate(d));
                if (!back || back->unixTime() != d.unixTime()) ++failures[t];
            }
        });
    }
    // Joining comes before the counters are read, as it makes the threads' writes visible here. A
    // std::thread destroyed while still joinable would end the process.
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

// Configurations may give any text as a pattern: whatever ICU makes of it, nothing breaks.
TEST(DateFormatter, PatternsFromConfigurationsThatMakeLittleSense) {
    struct Case {
        const char* pattern;
        const char* expected;
    } cases[] = {
        {"yyyy 'open", "2014 open"},
        {"yyyy-MM-dd jjj ll", "2014-03-16  "},
        {"\xff\xfe", nullptr},  // not UTF-8: no expectation beyond surviving it
    };
    // An unclosed quote runs to the end of the pattern. In the second row the odd letters produce
    // nothing, and just the two spaces between the fields remain.
    for (const auto& c : cases) {
        DateFormatter f;
        f.setLocale(Locale::posix());
        f.setTimeZone(zone("GMT"));
        f.setDateFormat(c.pattern);
        std::string text = f.stringFromDate(utc(2014, 3, 16));
        if (c.expected) {
            EXPECT_EQ(text, c.expected);
        }
        // The result is ignored on purpose: parsing the formatter's own output with such a pattern
        // just has to return.
        f.dateFromString(text);
    }
}
