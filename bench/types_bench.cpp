// The data types' two hot paths, as every list row uses them: 100,000 display strings of
// numbers and dates in mixed formats through KXDataTypeHelper, beside plain ICU formatters
// (made once) formatting the same values; and 100,000 parses of dates in mixed forms over the
// parse cascade, beside strptime trying the same patterns in the same order. Compare the
// rates; absolute times drift between machines.
#include <benchmark/benchmark.h>
#include <unicode/datefmt.h>
#include <unicode/decimfmt.h>
#include <unicode/numfmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "engine/types/KXDataTypeHelper.h"
#include "engine/types/KXTypeDateTimeHelper.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/TimeZone.h"

namespace {

constexpr int kCount = 100000;

// The order matters: Item::format indexes this table, the first four entries take numbers and the
// last four dates, and the ICU peer's switch uses the same indexes.
const char* const kFormats[] = {"n[num]", "n[$]", "n[%]", "n[int]", "dt[dt]", "dt[sd]", "dt[rfc822]", "dt[w3ciso]"};

struct Item {
    kx::Value value;
    int format;  // index into kFormats
};

// Fixes the locale and zone so that the machine's settings do not shape the output. They are the
// ones the ICU peer builds its formatters with.
void useFixedIntl() {
    plat::Locale::setCurrent(plat::Locale("en_US"));
    plat::TimeZone::setSystem(plat::TimeZone::named("America/New_York"));
}

const std::vector<Item>& displayItems() {
    static const std::vector<Item> items = [] {
        std::vector<Item> out;
        out.reserve(kCount);
        for (int i = 0; i < kCount; ++i) {
            // Cycles through the eight formats, giving each an equal share. Item 3 is the number 3
            // * 37.25 - 1000 = -888.25 with n[int]; item 4 is the date 1600000000 + 4 * 7919 =
            // 1600031676 with dt[dt].
            int f = i % 8;
            if (f < 4) out.push_back({kx::Value(i * 37.25 - 1000), f});
            else out.push_back({kx::Value(kx::Date::fromUnix(1.6e9 + i * 7919.0)), f});
        }
        return out;
    }();
    return items;
}

void BM_Types_DisplayStrings(benchmark::State& state) {
    useFixedIntl();
    // Fetched before the loop, so that building the items is not timed.
    const auto& items = displayItems();
    for (auto _ : state) {
        for (const Item& item : items) {
            benchmark::DoNotOptimize(
                kx::KXDataTypeHelper::getDisplayStringForPathObjectWithFormat(item.value, kFormats[item.format]));
        }
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_Types_DisplayStrings)->Unit(benchmark::kMillisecond);

void BM_Types_DisplayStrings_ICUPeer(benchmark::State& state) {
    UErrorCode status = U_ZERO_ERROR;
    // The POSIX locale serves the two fixed machine formats, whose English day and month names
    // must not follow a user's language.
    const icu::Locale en("en_US"), posix("en_US_POSIX");
    std::unique_ptr<icu::TimeZone> ny(icu::TimeZone::createTimeZone("America/New_York"));
    std::unique_ptr<icu::NumberFormat> decimal(icu::NumberFormat::createInstance(en, UNUM_DECIMAL, status));
    std::unique_ptr<icu::NumberFormat> currency(icu::NumberFormat::createInstance(en, UNUM_CURRENCY, status));
    std::unique_ptr<icu::DateFormat> medium(icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium,
                                                                                    icu::DateFormat::kMedium, en));
    std::unique_ptr<icu::DateFormat> shortDate(icu::DateFormat::createDateInstance(icu::DateFormat::kShort, en));
    // setTimeZone copies the zone, so ny keeps its own and can serve both formatters.
    medium->setTimeZone(*ny);
    shortDate->setTimeZone(*ny);
    // GMT is quoted and therefore literal text; it is true of the output only because the
    // formatter's zone is set to GMT below. The same holds for the Z of the next pattern.
    icu::SimpleDateFormat rfc("EEE, dd MMM y HH:mm:ss 'GMT'", posix, status);
    icu::SimpleDateFormat iso("yyyy-MM-dd'T'HH:mm:ss'Z'", posix, status);
    // adoptTimeZone takes ownership of the pointer, so each formatter needs a zone of its own and
    // nothing here deletes it.
    rfc.adoptTimeZone(icu::TimeZone::createTimeZone("GMT"));
    iso.adoptTimeZone(icu::TimeZone::createTimeZone("GMT"));
    const auto& items = displayItems();
    for (auto _ : state) {
        for (const Item& item : items) {
            icu::UnicodeString out;
            // Filled directly by the integer case alone; when still empty after the switch, it is
            // converted from out, so that each case ends in a UTF-8 string.
            std::string text;
            switch (item.format) {
                case 0: decimal->format(item.value.doubleValue(), out); break;
                case 1: currency->format(item.value.doubleValue(), out); break;
                // The sign is appended without scaling the value: item 10 is 10 * 37.25 - 1000 =
                // -627.5 and reads -627.5%.
                case 2: decimal->format(item.value.doubleValue(), out); out.append(u'%'); break;
                // The cast cuts towards zero, so -888.25 gives -888.
                case 3: text = std::to_string(static_cast<long long>(item.value.doubleValue())); break;
                // ICU dates are milliseconds since 1970, while unixTime is in seconds.
                case 4: medium->format(item.value.date()->unixTime() * 1000.0, out); break;
                case 5: shortDate->format(item.value.date()->unixTime() * 1000.0, out); break;
                case 6: rfc.format(item.value.date()->unixTime() * 1000.0, out); break;
                default: iso.format(item.value.date()->unixTime() * 1000.0, out); break;
            }
            if (text.empty()) out.toUTF8String(text);
            benchmark::DoNotOptimize(text);
        }
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_Types_DisplayStrings_ICUPeer)->Unit(benchmark::kMillisecond);

// Dates in the forms feeds and services send, spread over the cascade.
const std::vector<std::string>& dateTexts() {
    static const std::vector<std::string> texts = [] {
        // Names come from tables because strftime would take them from the C locale. The order
        // follows tm_wday, which starts at Sunday, and tm_mon, which starts at 0.
        static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
        static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        std::vector<std::string> out;
        out.reserve(kCount);
        char buf[64];
        for (int i = 0; i < kCount; ++i) {
            // Moves 6133 seconds (1 h 42 min 13 s) per text, so the days and times vary. Text 0 is
            // 1200000000, which is Thu, 10 Jan 2008 21:20:00 UTC; text 1 is 23:02:13 of that day.
            std::time_t t = 1200000000 + static_cast<std::time_t>(i) * 6133;
            std::tm tm{};
            gmtime_r(&t, &tm);
            // Seven forms in turn. Text 0 carries a numeric offset, text 1 has no zone and text 6
            // is the bare count of seconds, 1200000000 + 6 * 6133 = 1200036798.
            switch (i % 7) {
                case 0:
                    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[tm.tm_wday], tm.tm_mday,
                                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
                    break;
                case 1: std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm); break;
                case 2: std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm); break;
                case 3: std::strftime(buf, sizeof buf, "%Y%m%dT%H:%M:%SZ", &tm); break;
                case 4:
                    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
                    break;
                case 5: std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S+00:00", &tm); break;
                default: std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(t)); break;
            }
            out.emplace_back(buf);
        }
        return out;
    }();
    return texts;
}

void BM_Types_DateParses(benchmark::State& state) {
    useFixedIntl();
    const auto& texts = dateTexts();
    for (auto _ : state) {
        for (const std::string& text : texts) {
            benchmark::DoNotOptimize(kx::KXTypeDateTimeHelper::objectFromString(text));
        }
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_Types_DateParses)->Unit(benchmark::kMillisecond);

// The same cascade with strptime: each pattern must read the whole text.
double utcSeconds(std::tm& tm) {
    const long offset = tm.tm_gmtoff;  // timegm resets it
    // timegm reads the fields as UTC, so the offset east of it is taken off: 12:00 at +0200 gives
    // 43200 - 7200 = 36000, which is 10:00 UTC. Without a %z the offset is zero and the text
    // counts as UTC.
    return static_cast<double>(timegm(&tm) - offset);
}

bool whole(const char* text, const char* format, std::tm& tm) {
    // Cleared for each try, since strptime sets only the fields its pattern names and a failed try
    // may leave some behind.
    tm = std::tm{};
    const char* end = strptime(text, format, &tm);
    // strptime returns null on a mismatch, else the place where it stopped. 2008-01-10T21:20:00Z
    // read with a pattern ending in %S stops at the Z and is refused.
    return end && *end == '\0';
}

// Tries the fixed patterns first, then offsets written with a colon, then bare seconds; the first
// that reads the whole text wins. Returns seconds since 1970, or -1 when nothing matched.
double parseWithStrptime(const std::string& text) {
    static const char* const patterns[] = {"%a, %d %b %Y %H:%M:%S %z", "%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M:%SZ",
                                           "%Y-%m-%dT%H:%M:%S",        "%Y%m%d %H:%M:%S",   "%Y%m%dT%H:%M:%SZ",
                                           "%a, %d %b %Y %H:%M:%S GMT"};
    std::tm tm{};
    for (const char* p : patterns) {
        if (whole(text.c_str(), p, tm)) return utcSeconds(tm);
    }
    std::size_t colons = 0, last = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ':') ++colons, last = i;
    }
    // A time has two colons, so a third belongs to the offset. Taking out the last one turns
    // 21:20:00+00:00 into 21:20:00+0000, the plain form of %z.
    if (colons == 3) {
        std::string joined = text.substr(0, last) + text.substr(last + 1);
        // The second try runs only if the first fails, and whole clears tm again, so tm holds the
        // fields of the pattern that matched.
        if (whole(joined.c_str(), "%Y%m%dT%H:%M:%S%z", tm) || whole(joined.c_str(), "%Y-%m-%dT%H:%M:%S%z", tm)) {
            return utcSeconds(tm);
        }
    }
    // The search finds no foreign character in an empty text either, hence the separate test for
    // it.
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) return std::strtod(text.c_str(), nullptr);
    return -1;
}

void BM_Types_DateParses_StrptimePeer(benchmark::State& state) {
    // The texts are the same ones the cascade parses, again made ready before the timing starts.
    const auto& texts = dateTexts();
    for (auto _ : state) {
        for (const std::string& text : texts) benchmark::DoNotOptimize(parseWithStrptime(text));
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_Types_DateParses_StrptimePeer)->Unit(benchmark::kMillisecond);

}  // namespace
