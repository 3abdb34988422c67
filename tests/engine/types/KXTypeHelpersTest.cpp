/*
 * Checks how values become display text and how text becomes values, mostly through
 * KXDataTypeHelper and otherwise through the helper of a single type. A test calls use() to set
 * the device's locale and zone, passes a value and a format code to show(), and compares the text
 * with what ICU gives when called directly, or with a literal where the result must not vary. The
 * parsing tests pass a type number (1 text, 2 number, 3 date, 10 image) and expect an absent Value
 * for text that does not fit. Locale, zone and bundle path are shared state, so they must be set
 * before the call that depends on them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <memory>
#include <string>
#include <thread>

#include <unicode/decimfmt.h>
#include <unicode/numfmt.h>
#include <unicode/parsepos.h>
#include <unicode/udat.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include "engine/types/KXDataTypeHelper.h"
#include "engine/types/KXTypeBooleanHelper.h"
#include "engine/types/KXTypeDateTimeHelper.h"
#include "engine/types/KXTypeFormatterCache.h"
#include "engine/types/KXTypeImageHelper.h"
#include "engine/types/KXTypeNumberHelper.h"
#include "engine/types/KXTypeTextHelper.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Calendar.h"
#include "support/ConsoleLogCapture.h"
#include "support/ScopedIntlSettings.h"

using kx::Date;
using kx::KXDataTypeHelper;
using kx::Value;

namespace {

// GoogleTest builds a new fixture for every test, so intl_ is constructed before SetUp and
// destroyed after TearDown. Whatever use() changes in a test therefore falls within its lifetime.
class TypeHelpers : public ::testing::Test {
protected:
    // The bundle path is global. TearDown sets it to "." and does not bring back an earlier value,
    // so code that needs another path has to set it itself.
    void SetUp() override { plat::Bundle::setMainBundlePath(std::string(KX_SOURCE_DIR) + "/examples/demo"); }
    void TearDown() override { plat::Bundle::setMainBundlePath("."); }

    // The device's locale and zone for the rest of the test.
    void use(const char* locale, const char* zone) {
        // Both settings reach beyond the calling thread: the last test calls use() once and
        // expects its worker threads to produce the same German, Berlin-time text.
        plat::Locale::setCurrent(plat::Locale(locale));
        plat::TimeZone::setSystem(intl_test::zone(zone));
    }

    intl_test::ScopedIntlSettings intl_;
};

// Independent expectations, straight from ICU.
std::string utf8(const icu::UnicodeString& s) {
    // toUTF8String appends to its argument, so the string has to start empty.
    std::string out;
    s.toUTF8String(out);
    return out;
}

std::string icuNumber(double value, const char* locale, UNumberFormatStyle style) {
    // ICU calls return early when the status they are handed already holds a failure, so it must
    // start as U_ZERO_ERROR.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> f(icu::NumberFormat::createInstance(icu::Locale(locale), style, status));
    icu::UnicodeString out;
    f->format(value, out);
    return utf8(out);
}

std::string icuDate(Date date, const char* locale, const char* zone, const char* pattern) {
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat f(icu::UnicodeString::fromUTF8(pattern), icu::Locale(locale), status);
    // The formatter takes ownership of the zone, so the raw pointer must not be deleted here.
    f.adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)));
    icu::UnicodeString out;
    // ICU counts dates in milliseconds since 1970 and unixTime() gives seconds, hence the factor
    // of 1000.
    f.format(date.unixTime() * 1000.0, out);
    return utf8(out);
}

// Styles rather than a pattern let the locale choose the order of fields and the punctuation.
// kNone for the time leaves the date alone.
std::string icuStyled(Date date, const char* locale, const char* zone, icu::DateFormat::EStyle d,
                      icu::DateFormat::EStyle t) {
    std::unique_ptr<icu::DateFormat> f(icu::DateFormat::createDateTimeInstance(d, t, icu::Locale(locale)));
    f->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)));
    icu::UnicodeString out;
    f->format(date.unixTime() * 1000.0, out);
    return utf8(out);
}

// Goes through the general entry point, so the choice of the type's helper is tested along with
// the formatting. An empty Value() carries no type to choose by, and the tests for it call one
// type's helper directly.
std::string show(const Value& v, const char* format) {
    return KXDataTypeHelper::getDisplayStringForPathObjectWithFormat(v, format);
}

TEST_F(TypeHelpers, NumberStylesAndCurrenciesFollowTheLocale) {
    for (const char* locale : {"en_US", "de_DE"}) {
        use(locale, "GMT");
        SCOPED_TRACE(locale);
        EXPECT_EQ(show(Value(1234567.891), "n[num]"), icuNumber(1234567.891, locale, UNUM_DECIMAL));
        // The sign survives "posnum": -2.5 is expected as "-2.5" in English and "-2,5" in German.
        EXPECT_EQ(show(Value(-2.5), "n[posnum]"), icuNumber(-2.5, locale, UNUM_DECIMAL));
        EXPECT_EQ(show(Value(1000000.0), "n[$]"), icuNumber(1000000.0, locale, UNUM_CURRENCY));
        // The value is not multiplied by 100. 0.5 shows as "0.5%" or "0,5%", which is why the
        // expectation is the decimal text with a sign added instead of ICU's percent style.
        EXPECT_EQ(show(Value(0.5), "n[%]"), icuNumber(0.5, locale, UNUM_DECIMAL) + "%");
        // The parser reads data text the same everywhere, and the locale's own form after it.
        EXPECT_EQ(KXDataTypeHelper::objectFromStringWithType("3.5", 2), Value(3.5));
        // In German the text is "1.234,5". Read as plain data it would end at the comma, so only
        // the locale's own form can account for the whole text and give 1234.5.
        EXPECT_EQ(KXDataTypeHelper::objectFromStringWithType(icuNumber(1234.5, locale, UNUM_DECIMAL), 2), Value(1234.5));
    }
    use("de_DE", "GMT");
    EXPECT_EQ(kx::KXTypeNumberHelper::numberFromUserText("3,5"), Value(3.5));
    EXPECT_EQ(kx::KXTypeNumberHelper::numberFromUserText("7"), Value(7));
}

TEST_F(TypeHelpers, IntegerRatingAndByteFormatsSaturate) {
    use("en_US", "GMT");
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Integers are cut toward zero, so -3.9 gives -3 and not -4, and "posint" keeps the sign too.
    // Values beyond 64 bits stop at the nearest limit and NaN becomes 0; a bare C++ cast would be
    // undefined for these. Stars are cut as well, 3.7 giving three, and held between 0 and 5.
    // Bytes are divided by 1024 and cut: 2047 gives 1, 1023 gives 0, and -1500 gives -1.
    const std::tuple<Value, const char*, std::string> cases[] = {
        {Value(-3.9), "n[int]", "-3"},
        {Value(-3.9), "n[posint]", "-3"},
        {Value(1e20), "n[int]", "9223372036854775807"},
        {Value(nan), "n[int]", "0"},
        {Value(-inf), "n[int]", "-9223372036854775808"},
        {Value(3.7), "n[0-5]", "★★★✩✩"},
        {Value(-2), "n[0-5]", "✩✩✩✩✩"},
        {Value(9), "n[0-5]", "★★★★★"},
        {Value(nan), "n[0-5]", "✩✩✩✩✩"},
        {Value(inf), "n[0-5]", "★★★★★"},
        {Value(2047), "n[bytes]", "1 KB"},
        {Value(1023), "n[bytes]", "0 KB"},
        {Value(-1500), "n[bytes]", "-1 KB"},
        {Value(), "n[num]", ""},
    };
    for (const auto& [value, format, expected] : cases) {
        EXPECT_EQ(kx::KXTypeNumberHelper::getDisplayStringForObjectWithFormat(value, format), expected)
            << value.description() << " " << format;
    }
    log_test::ConsoleLogCapture log;
    // A leading number is not enough: "12" is followed by other text, so the whole string is
    // refused and logged once. The capture has to exist before this call to see the message.
    EXPECT_TRUE(KXDataTypeHelper::objectFromStringWithType("12abc", 2).isAbsent());
    EXPECT_EQ(log.count("Unable to interpret string as a number: 12abc"), 1);
}

TEST_F(TypeHelpers, DateDisplayInTwoLocalesAndTwoZones) {
    // The instant is 15:05 on 4 July in Los Angeles but 07:05 on 5 July in Tokyo, so a formatter
    // that ignored the zone would show the wrong day as well as the wrong hour.
    const Date date = intl_test::utc(2024, 7, 4, 22, 5, 9);
    for (const char* locale : {"en_US", "fr_FR"}) {
        for (const char* zone : {"America/Los_Angeles", "Asia/Tokyo"}) {
            use(locale, zone);
            SCOPED_TRACE(std::string(locale) + " " + zone);
            using S = icu::DateFormat;
            EXPECT_EQ(show(Value(date), "dt[sd]"), icuStyled(date, locale, zone, S::kShort, S::kNone));
            EXPECT_EQ(show(Value(date), "dt[d]"), icuStyled(date, locale, zone, S::kMedium, S::kNone));
            EXPECT_EQ(show(Value(date), "dt[ld]"), icuStyled(date, locale, zone, S::kLong, S::kNone));
            EXPECT_EQ(show(Value(date), "dt[sdt]"), icuStyled(date, locale, zone, S::kShort, S::kShort));
            // An empty format falls back to a medium date with a medium time.
            EXPECT_EQ(show(Value(date), ""), icuStyled(date, locale, zone, S::kMedium, S::kMedium));
            EXPECT_EQ(show(Value(date), "dt[ldt]"), icuStyled(date, locale, zone, S::kLong, S::kLong));
            // The two time formats use fixed patterns, 12-hour here and 24-hour in the next check,
            // even where the locale would prefer the other clock.
            EXPECT_EQ(show(Value(date), "dt[t]"), icuDate(date, locale, zone, "h:mm a"));
            EXPECT_EQ(show(Value(date), "dt[mt]"), icuDate(date, locale, zone, "HH:mm"));
            // Text that is not one of the bracketed codes is used as an ICU pattern itself, with
            // month and weekday names in the device's language.
            EXPECT_EQ(show(Value(date), "yyyy"), icuDate(date, locale, zone, "yyyy"));
            EXPECT_EQ(show(Value(date), "EEEE d MMMM"), icuDate(date, locale, zone, "EEEE d MMMM"));
            // Machine forms are the same instant in English and GMT everywhere.
            EXPECT_EQ(show(Value(date), "dt[gmt]"), "2024-07-04 22:05:09");
            EXPECT_EQ(show(Value(date), "dt[rfc822]"), "Thu, 04 Jul 2024 22:05:09 GMT");
            EXPECT_EQ(show(Value(date), "dt[w3ciso]"), "2024-07-04T22:05:09Z");
            EXPECT_EQ(show(Value(date), "dt[cmpiso]"), "20240704T22:05:09Z");
            EXPECT_EQ(show(Value(date), "dt[ut]"), "1720130709");
        }
    }
    // Unix time is rounded to the nearest second, unlike "n[int]", which cuts: 0.6 gives "1".
    EXPECT_EQ(show(Value(Date::fromUnix(0.6)), "dt[ut]"), "1");
    EXPECT_EQ(kx::KXTypeDateTimeHelper::getDisplayStringForObjectWithFormat(Value(), "dt[dt]"), "");
}

TEST_F(TypeHelpers, TheDateCascadeTakesTheFirstWholeMatchInAnyLocale) {
    log_test::ConsoleLogCapture log;
    const Date expected = intl_test::utc(2008, 6, 3, 11, 5, 30);
    // The second member is the expected instant, and nullopt means the text must be refused. Rows
    // with an offset check that it is taken off: 13:05:30 +0200 and 07:05:30 EDT are both 11:05:30
    // GMT. A string of digits alone is read as Unix seconds.
    const std::pair<const char*, std::optional<Date>> cases[] = {
        {"Tue, 3 Jun 2008 11:05:30 +0000", expected},
        {"Tue, 03 Jun 2008 13:05:30 +0200", expected},
        {"2008-06-03 11:05:30", expected},
        {"2008-06-03T11:05:30Z", expected},
        {"2008-06-03T11:05:30", expected},
        {"20080603 11:05:30", expected},
        {"20080603T11:05:30Z", expected},
        {"Tue, 03 Jun 2008 11:05:30 GMT", expected},
        {"Tue, 03 Jun 2008 07:05:30 EDT", expected},
        {"2008-06-03T11:05:30.000", expected},
        {"2008-06-03T11:05:30.250", Date{expected.sinceReferenceDate + 0.25}},
        // Zone offsets with a colon go through the colon fix.
        {"2008-06-03T13:05:30+02:00", expected},
        {"20080603T06:05:30-05:00", expected},
        {"1212491130", expected},
        // Partial matches, trailing text and broken digits fail.
        {"2008-06-03", std::nullopt},
        {"2008-06-03 11:05:30 and more", std::nullopt},
        {"2008-06-03T11:05:30+02:00:00", std::nullopt},
        {"12124x1130", std::nullopt},
        {"", std::nullopt},
        // A fraction of 35 digits or more once killed the process inside the formatter.
        {"1-06-03T11:05:30.333333333333333333333333253333033000", std::nullopt},
    };
    for (const char* locale : {"en_US", "de_DE"}) {
        // Auckland is twelve hours ahead of GMT in June, so a text without a zone that was read as
        // local time would miss by half a day. The German pass shows that the English names "Tue"
        // and "Jun" are read whatever the device's language.
        use(locale, "Pacific/Auckland");
        for (const auto& [text, date] : cases) {
            Value got = KXDataTypeHelper::objectFromStringWithType(text, 3);
            if (date) {
                EXPECT_EQ(got, Value(*date)) << locale << " " << text << " gave " << got.description();
            } else {
                EXPECT_TRUE(got.isAbsent()) << locale << " " << text << " gave " << got.description();
            }
        }
    }
    // The bad text is in the table once and the table runs for two locales, which makes two
    // messages.
    EXPECT_EQ(log.count("Unable to interpret string as a datetime: 12124x1130"), 2);
}

// The cascade as plain ICU runs it: strict, English, GMT, whole text only.
std::optional<Date> icuCascade(const std::string& text) {
    // Tries one pattern and gives a date only if the pattern used up the entire text.
    auto parse = [](const std::string& t, const char* pattern) -> std::optional<Date> {
        UErrorCode status = U_ZERO_ERROR;
        icu::SimpleDateFormat f(icu::UnicodeString::fromUTF8(pattern), icu::Locale("en_US_POSIX"), status);
        f.adoptTimeZone(icu::TimeZone::createTimeZone("GMT"));
        // A lenient calendar would roll impossible fields over, turning 29 February 2009 into 1
        // March, instead of refusing them.
        f.setLenient(false);
        // setLenient(false) does not change this attribute, so it needs a call of its own to stop
        // partly matching literals from being accepted.
        f.setBooleanAttribute(UDAT_PARSE_PARTIAL_LITERAL_MATCH, false, status);
        icu::UnicodeString input = icu::UnicodeString::fromUTF8(t);
        icu::ParsePosition pos(0);
        UDate ms = f.parse(input, pos);
        // On failure parse() returns 0, which is also the valid date 1 January 1970. The position
        // is what tells them apart: an error index of 0 or more means no match, and an index short
        // of the length means text was left over.
        if (t.empty() || pos.getErrorIndex() >= 0 || pos.getIndex() != input.length()) return std::nullopt;
        return Date::fromUnix(ms / 1000.0);
    };
    // The first pattern that fits wins, so the order is part of the behaviour. A quoted 'Z' is a
    // literal letter and not a zone field; the instant is still right because the formatter is set
    // to GMT.
    for (const char* p : {"EEE, d MMM yyyy HH:mm:ss Z", "yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd'T'HH:mm:ss'Z'",
                          "yyyy-MM-dd'T'HH:mm:ss", "yyyyMMdd HH:mm:ss", "yyyyMMdd'T'HH:mm:ss'Z'",
                          "EEE, d MMM yyyy HH:mm:ss zzz", "yyyy-MM-dd'T'HH:mm:ss.SSS"}) {
        if (auto d = parse(text, p)) return d;
    }
    // Two colons belong to the time and a third to the offset. Taking out the last turns
    // "2008-06-03T13:05:30+02:00" into "2008-06-03T13:05:30+0200", which the Z field of the
    // patterns below reads. Four colons, as in "+02:00:00", do not get this treatment.
    if (std::count(text.begin(), text.end(), ':') == 3) {
        std::string joined = text;
        joined.erase(joined.rfind(':'), 1);
        for (const char* p : {"yyyyMMdd'T'HH:mm:ssZ", "yyyy-MM-dd'T'HH:mm:ssZ"}) {
            if (auto d = parse(joined, p)) return d;
        }
    }
    // The empty check is needed because find_first_not_of also returns npos for an empty string,
    // which would otherwise become the date 0. "0001" gives one second after the start of 1970.
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) {
        return Date::fromUnix(std::strtod(text.c_str(), nullptr));
    }
    return std::nullopt;
}

TEST_F(TypeHelpers, TheDateCascadeReadsWhatPlainICUReads) {
    use("de_DE", "Asia/Tokyo");
    // No outcome is listed for these texts. icuCascade decides for each whether a date or an
    // absent Value is right, so new odd shapes can be added without working out the answer.
    std::vector<std::string> texts = {
        // Fields out of range, impossible days and a weekday that does not fit the date.
        "2008-02-29 10:00:00", "2009-02-29 10:00:00", "2008-06-31 10:00:00", "2008-13-01 10:00:00",
        "2008-06-03 24:00:00", "2008-06-03 23:60:00", "2008-06-03 23:59:60", "0000-01-01 00:00:00",
        "Mon, 03 Jun 2008 11:05:30 +0000", "tue, 03 Jun 2008 11:05:30 +0000", "Tue, 03 jun 2008 11:05:30 +0000",
        "Tue, 03 Jun 2008 11:05:30 UT", "Tue, 03 Jun 2008 11:05:30 +2400", "Tue, 3 Jun 2008 1:05:30 GMT", "Tue, 3 Jun 2008 11:05:30 -0130", "Tue, 003 Jun 2008 11:05:30 GMT",
        // Near misses of the usual shapes.
        "2008-06-03T11:05:30.5", "2008-06-03T11:05:30.1234", "2008-06-03T11:05:30z", "2008-06-03t11:05:30Z",
        "2008-06-03T11:05:30+0200", "2008-06-03T11:05:30+02:0", "2008-06-03T11:05:30-05:30",
        "20080603T11:05:30+05:30", "20080603T11:05:30", "2008-0603 11:05:30", "2008-6-3 1:5:3",
        " 2008-06-03 11:05:30", "2008-06-03 11:05:30 ", "2008-06-03  11:05:30", "+2008-06-03 11:05:30",
        "12:34:56", "1:2:3:4", "", "0", "0001",
    };
    // And the usual shapes over many dates.
    char buf[64];
    // Runs from 1 January 2000 in steps of a little over 114 days. As the step is not a whole
    // number of days, the time of day shifts along with the date and weekday.
    for (long long t = 946684800; t < 2000000000; t += 9876543) {
        std::time_t tt = static_cast<std::time_t>(t);
        std::tm tm{};
        // The fields are broken down in UTC, which is what makes the fixed "+0000", "GMT" and "Z"
        // endings below true.
        gmtime_r(&tt, &tm);
        std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
        texts.emplace_back(buf);
        // %-d leaves out the leading zero, giving "3 Jun" where the format above gives "03 Jun".
        std::strftime(buf, sizeof buf, "%a, %-d %b %Y %H:%M:%S GMT", &tm);
        texts.emplace_back(buf);
        std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
        texts.emplace_back(buf);
        std::strftime(buf, sizeof buf, "%Y%m%d %H:%M:%S", &tm);
        texts.emplace_back(buf);
        std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.250", &tm);
        texts.emplace_back(buf);
        // The half-hour offset with a colon sends these texts through the step that removes the
        // last colon.
        std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S-03:30", &tm);
        texts.emplace_back(buf);
    }
    log_test::ConsoleLogCapture log;
    for (const std::string& text : texts) {
        std::optional<Date> expected = icuCascade(text);
        Value got = KXDataTypeHelper::objectFromStringWithType(text, 3);
        if (expected) {
            EXPECT_EQ(got, Value(*expected)) << "\"" << text << "\" gave " << got.description();
        } else {
            EXPECT_TRUE(got.isAbsent()) << "\"" << text << "\" gave " << got.description();
        }
    }
}

TEST_F(TypeHelpers, NewDatesAreRoundedAndPinnedByFormat) {
    use("en_US", "America/New_York");
    const Date moment = intl_test::utc(2024, 7, 4, 3, 5, 9);  // 23:05:09 on the 3rd in New York
    const Date half{moment.sinceReferenceDate + 0.5};
    // Half a second is rounded up to the next whole second.
    EXPECT_EQ(kx::KXTypeDateTimeHelper::adjustValueForFormat(half, "dt[dt]"), Date{moment.sinceReferenceDate + 1});
    // The day is the local one. The moment is already 4 July in GMT but still the 3rd in New York,
    // whose midnight is 04:00 GMT in summer.
    EXPECT_EQ(kx::KXTypeDateTimeHelper::adjustValueForFormat(moment, "dt[d]"), intl_test::utc(2024, 7, 3, 4, 0, 0));
    // A time format keeps the local clock time and moves it to 1 January 2001. 23:05:09 in New
    // York is then at the winter offset of five hours, so it falls at 04:05:09 GMT on 2 January.
    EXPECT_EQ(kx::KXTypeDateTimeHelper::adjustValueForFormat(moment, "dt[mt]"), intl_test::utc(2001, 1, 2, 4, 5, 9));
    // Defaults: the time formats lie on 1 January 2001, the date formats at local midnight.
    plat::Calendar calendar(plat::TimeZone::system());
    // The calendar takes the zone set by use(), so these fields are local ones. For the date
    // format below only midnight is checked, not which day the default falls on.
    auto t = calendar.components(*KXDataTypeHelper::getDefaultValueForTypeWithFormat(3, "dt[t]").date());
    EXPECT_EQ(t.year, 2001);
    EXPECT_EQ(t.month, 1);
    EXPECT_EQ(t.day, 1);
    auto d = calendar.components(*KXDataTypeHelper::getDefaultValueForTypeWithFormat(3, "dt[d]").date());
    EXPECT_EQ(d.hour, 0);
    EXPECT_EQ(d.minute, 0);
    EXPECT_EQ(d.second, 0);
}

TEST_F(TypeHelpers, BooleansShowTheFormatsWordsAndParseThemBack) {
    // The last row has a format that names no pair of words, and false then shows as "0".
    const std::tuple<bool, const char*, const char*> shows[] = {
        {true, "b[Yes/No]", "Yes"},     {false, "b[Yes/No]", "No"}, {true, "b[True/False]", "True"},
        {false, "b[On/Off]", "Off"},    {true, "b[1/0]", "1"},      {false, "fmt[%@!]", "0"},
    };
    for (const auto& [value, format, expected] : shows) EXPECT_EQ(show(Value(value), format), expected) << format;
    EXPECT_EQ(kx::KXTypeBooleanHelper::getDisplayStringForObjectWithFormat(Value(), "b[1/0]"), "");

    log_test::ConsoleLogCapture log;
    // Whole words are read in any mix of case, as are the single characters Y, N, 1 and 0. "t" and
    // "f" are refused although "true" and "false" are accepted.
    const std::pair<const char*, std::optional<bool>> parses[] = {
        {"YES", true}, {"no", false}, {"tRUE", true}, {"False", false}, {"on", true}, {"OFF", false},
        {"Y", true},   {"N", false},  {"1", true},    {"0", false},     {"t", std::nullopt},
        {"f", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [text, truth] : parses) {
        Value got = kx::KXTypeBooleanHelper::objectFromString(text);
        if (truth) {
            // The kind is checked apart from the value, so a number 1 returned for "YES" would
            // fail however Value compares numbers with booleans.
            EXPECT_TRUE(got.isBoolean()) << text;
            EXPECT_EQ(got, Value(*truth)) << text;
        } else {
            EXPECT_TRUE(got.isAbsent()) << text;
        }
    }
    EXPECT_EQ(log.count("Unable to interpret string as a boolean: t"), 1);
}

TEST_F(TypeHelpers, TextFormatsCleanMarkup) {
    // "t[A9@]" also removes tags written as entities, so "&lt;b&gt;" disappears, while "&amp;"
    // stays as it is and a backslash followed by n becomes a line break. With "+", "</p>" gives
    // two line breaks, and "<br/>" together with the newline after it gives one. "+*" leaves the
    // text untouched. "t[*]" shows ten stars for any text here, even an empty one, so the length
    // does not show; an absent value gives an empty string instead.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"t[A9@]", "a &lt;b&gt;bold&lt;/b&gt; word", "a bold word"},
        {"t[A9@]", "caf&#233; &amp;&nbsp;x\\ny", "café &amp; x\ny"},
        {"t[A9@+]", "one</p>two<br/>\nthree<br />four\r\nfive", "one\n\ntwo\nthree\nfour\nfive"},
        {"t[A9@+*]", "<b>raw</b>\\n", "<b>raw</b>\\n"},
        {"t[A9@+$]", "<p>clean</p>", "clean"},
        {"t[*]", "secret", "**********"},
        {"t[*]", "", "**********"},
        {"t[sentence]", "firstName_value", "First name value"},
        {"t[title]", "firstName_value", "First Name Value"},
        {"t[urlencode]", "a b&c", "a%20b%26c"},
        {"t[phone]", "<i>555</i>", "555"},
    };
    for (const auto& [format, text, expected] : cases) EXPECT_EQ(show(Value(text), format), expected) << format;
    EXPECT_EQ(kx::KXTypeTextHelper::getDisplayStringForObjectWithFormat(Value(), "t[*]"), "");
    EXPECT_EQ(KXDataTypeHelper::objectFromStringWithType("as is", 1), Value("as is"));
}

TEST_F(TypeHelpers, TheVideoPageKeepsItemDataInsideItsAttributes) {
    // The value holds a quote and a closing tag that would end the attribute and start a script
    // element if they were copied into the page unchanged.
    const std::string page =
        kx::KXTypeTextHelper::videoPageForValue("http://v.example/x?a=1&b=2\"></embed><script>alert('x')</script>");
    EXPECT_EQ(page.find("<script>"), std::string::npos);
    EXPECT_EQ(page.find("%@"), std::string::npos);
    // Punctuation is expected as decimal character references, ":" as "&#58;" and "=" as "&#61;",
    // while letters and digits stay as they are. The same text must appear in both the param and
    // the embed element.
    const std::string escaped =
        "http&#58;&#47;&#47;v&#46;example&#47;x&#63;a&#61;1&#38;b&#61;2&#34;&#62;&#60;&#47;embed&#62;&#60;script&#62;"
        "alert&#40;&#39;x&#39;&#41;";
    EXPECT_NE(page.find("<param name=\"movie\" value=\"" + escaped), std::string::npos);
    EXPECT_NE(page.find("<embed src=\"" + escaped), std::string::npos);
    EXPECT_NE(kx::KXTypeTextHelper::videoPageForValue("http://v.example/plain").find("value=\"http&#58;&#47;&#47;v&#46;example&#47;plain\""),
              std::string::npos);
}

TEST_F(TypeHelpers, ImagesShowAPlaceholderAndDoNotParse) {
    log_test::ConsoleLogCapture log;
    // An absent value still gives the placeholder, whereas the number, date, boolean and text
    // helpers give an empty string for it.
    EXPECT_EQ(kx::KXTypeImageHelper::getDisplayStringForObjectWithFormat(Value(), "p[std]"), "Image");
    EXPECT_TRUE(KXDataTypeHelper::objectFromStringWithType("x.png", 10).isAbsent());
    EXPECT_EQ(log.count("Attempt to coerce image from string not yet supported."), 1);
}

TEST_F(TypeHelpers, FormattersAreKeptPerThreadByLocaleZoneAndPattern) {
    const plat::Locale en("en_US"), de("de_DE");
    const plat::TimeZone gmt = plat::TimeZone::gmt(), tokyo = intl_test::zone("Asia/Tokyo");
    using kx::KXTypeFormatterCache;
    // The cache returns references, so comparing addresses shows whether a formatter was reused.
    // Changing the locale, the zone or the pattern alone must lead to another object.
    const auto* a = &KXTypeFormatterCache::dateFormatter(en, gmt, "yyyy");
    EXPECT_EQ(a, &KXTypeFormatterCache::dateFormatter(en, gmt, "yyyy"));
    EXPECT_NE(a, &KXTypeFormatterCache::dateFormatter(de, gmt, "yyyy"));
    EXPECT_NE(a, &KXTypeFormatterCache::dateFormatter(en, tokyo, "yyyy"));
    EXPECT_NE(a, &KXTypeFormatterCache::dateFormatter(en, gmt, "yy"));
    const auto* n = &KXTypeFormatterCache::numberFormatter(en, plat::NumberFormatter::Style::Decimal);
    EXPECT_EQ(n, &KXTypeFormatterCache::numberFormatter(en, plat::NumberFormatter::Style::Decimal));
    EXPECT_NE(n, &KXTypeFormatterCache::numberFormatter(en, plat::NumberFormatter::Style::Currency));
    const void* other = nullptr;
    // join() makes the thread's write to other visible here. The pointer is only compared and not
    // followed, because a formatter kept for that thread may be gone once it ends.
    std::thread([&] { other = &KXTypeFormatterCache::dateFormatter(en, gmt, "yyyy"); }).join();
    EXPECT_NE(a, other);

    // Display from several threads at once gives the same texts as on one.
    use("de_DE", "Europe/Berlin");
    const Date date = intl_test::utc(2024, 1, 2, 3, 4, 5);
    // Worked out on this thread before the others start, and after use(), so that it reflects the
    // same settings they will read.
    const std::string expected = show(Value(date), "dt[ldt]") + show(Value(1234.5), "n[$]");
    std::vector<std::thread> threads;
    // The threads share this counter, so it has to be atomic. Four threads with 200 rounds of two
    // checks make 1600 comparisons.
    std::atomic<int> mismatches{0};
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            for (int k = 0; k < 200; ++k) {
                if (show(Value(date), "dt[ldt]") + show(Value(1234.5), "n[$]") != expected) ++mismatches;
                if (KXDataTypeHelper::objectFromStringWithType("2024-01-02T03:04:05Z", 3) != Value(date)) ++mismatches;
            }
        });
    }
    // The threads hold references to local variables and a std::thread destroyed while joinable
    // ends the program, so all are joined before the count is read.
    for (auto& t : threads) t.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
