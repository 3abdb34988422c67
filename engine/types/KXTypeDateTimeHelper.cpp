/*
 * Turns dates into text, text into dates, and dates into labels, buttons and editor screens.
 * Display text comes from cached formatters: the fixed machine forms use the POSIX locale and GMT,
 * the rest the device's locale and zone. Parsing goes from cheap to costly: a hand-written reader
 * for exact shapes, then this thread's own formatters in a fixed order, then plain epoch seconds.
 * The view functions fetch a date by key path and show its display text, while an edit button also
 * carries the date itself, so that reading it back needs no parsing.
 */
#include "engine/types/KXTypeDateTimeHelper.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <memory>
#include <optional>
#include <cmath>
#include <cstdio>

#include "engine/foundation/KXLog.h"
#include "engine/types/KXDataTypeHelper.h"
#include "engine/types/KXTypeSizing.h"
#include "engine/types/KXTypeViews.h"
#include "platform/ui/Button.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/TextField.h"
#include "platform/ui/View.h"
#include "engine/types/KXTypeFormatterCache.h"
#include "platform/foundation/Calendar.h"
#include "platform/foundation/Clock.h"

namespace kx {

namespace {

using Style = plat::DateFormatter::Style;

// Tried in this order; the first that reads the whole text wins.
constexpr std::string_view kParsePatterns[] = {
    "EEE, d MMM yyyy HH:mm:ss Z",
    "yyyy-MM-dd HH:mm:ss",
    "yyyy-MM-dd'T'HH:mm:ss'Z'",
    "yyyy-MM-dd'T'HH:mm:ss",
    "yyyyMMdd HH:mm:ss",
    "yyyyMMdd'T'HH:mm:ss'Z'",
    "EEE, d MMM yyyy HH:mm:ss zzz",
    "yyyy-MM-dd'T'HH:mm:ss.SSS",
};
// Tried on the text with its last colon dropped ("+01:00" becomes "+0100").
constexpr std::string_view kColonFixedPatterns[] = {
    "yyyyMMdd'T'HH:mm:ssZ",
    "yyyy-MM-dd'T'HH:mm:ssZ",
};

// These are never destroyed: dates are parsed on threads the application detached, which may run
// while static objects are torn down at exit.
const plat::Locale& posix() {
    // The reference is bound to a heap object, so no destructor is registered for exit, and the
    // language makes the first initialisation thread-safe.
    static const auto& locale = *new plat::Locale(plat::Locale::posix());
    return locale;
}

const plat::TimeZone& gmt() {
    static const auto& zone = *new plat::TimeZone(plat::TimeZone::gmt());
    return zone;
}

std::string machineText(Date date, std::string_view pattern) {
    return KXTypeFormatterCache::dateFormatter(posix(), gmt(), pattern).stringFromDate(date);
}

std::string styledText(Date date, Style dateStyle, Style timeStyle) {
    return KXTypeFormatterCache::dateFormatterWithStyles(plat::Locale::current(), plat::TimeZone::system(), dateStyle,
                                                         timeStyle)
        .stringFromDate(date);
}

// Fixed patterns such as "HH:mm" come here too, so they show the device's local time, unlike the
// patterns given to machineText.
std::string localPatternText(Date date, std::string_view pattern) {
    return KXTypeFormatterCache::dateFormatter(plat::Locale::current(), plat::TimeZone::system(), pattern)
        .stringFromDate(date);
}

// Combined formats and custom patterns are neither date-only nor time-only, so both adjust
// functions merely round them to a second.
bool isDateOnly(std::string_view f) {
    return f == kKXTypeDateTime_Date || f == kKXTypeDateTime_LongDate || f == kKXTypeDateTime_ShortDate;
}

bool isTimeOnly(std::string_view f) { return f == kKXTypeDateTime_Time || f == kKXTypeDateTime_MilitaryTime; }

}  // namespace

Date KXTypeDateTimeHelper::adjustValueForFormat(Date date, std::string_view format) {
    // Adding 0.5 before floor sends halves upward on both sides of zero: 10.5 becomes 11 and -10.5
    // becomes -10. Rounding comes before the day is cut out, so 23:59:59.7 counts as midnight of
    // the next day.
    Date rounded{std::floor(date.sinceReferenceDate + 0.5)};
    if (!isDateOnly(format) && !isTimeOnly(format)) return rounded;
    plat::Calendar calendar(plat::TimeZone::system());
    plat::DateComponents c = calendar.components(rounded);
    // The weekday was computed for the old day and would contradict the fields once the day
    // becomes 1 January 2001.
    c.weekday.reset();
    if (isDateOnly(format)) {
        // With 3 June 2008 14:05:10, a date format gives 3 June 00:00:00 and a time format gives 1
        // January 2001 14:05:10.
        c.hour = c.minute = c.second = 0;
    } else {
        c.year = 2001;
        c.month = 1;
        c.day = 1;
    }
    // If the calendar cannot build a date from the fields, the rounded moment is returned with
    // both its parts.
    return calendar.dateFromComponents(c).value_or(rounded);
}

Date KXTypeDateTimeHelper::adjustEditedValueForFormat(Date picked, const Value& existing, std::string_view format) {
    const Date* before = existing.date();
    // Without an earlier date there is nothing to keep, and a format that shows both parts
    // replaces both, so these cases need only the plain adjustment.
    if (!before || (!isDateOnly(format) && !isTimeOnly(format))) return adjustValueForFormat(picked, format);
    const Date rounded{std::floor(picked.sinceReferenceDate + 0.5)};
    plat::Calendar calendar(plat::TimeZone::system());
    plat::DateComponents shown = calendar.components(rounded);
    const plat::DateComponents kept = calendar.components(*before);
    shown.weekday.reset();
    // The fields copied below stop at whole seconds, so a kept time of day needs its fraction
    // carried separately. It stays 0 for time formats, where the time comes from the rounded pick.
    double fraction = 0;
    if (isDateOnly(format)) {
        shown.hour = kept.hour;
        shown.minute = kept.minute;
        shown.second = kept.second;
        // Floor keeps the fraction positive for moments before the reference date too: -1.75 -
        // (-2) = 0.25. An old time of 14:30:05.25 with 3 June picked thus gives 3 June
        // 14:30:05.25.
        fraction = before->sinceReferenceDate - std::floor(before->sinceReferenceDate);
    } else {
        shown.year = kept.year;
        shown.month = kept.month;
        shown.day = kept.day;
    }
    std::optional<Date> made = calendar.dateFromComponents(shown);
    return made ? Date{made->sinceReferenceDate + fraction} : rounded;
}

// Reads the clock on each call, so two defaults taken at different moments can differ.
Value KXTypeDateTimeHelper::getDefaultValueForFormat(std::string_view format) {
    return Value(adjustValueForFormat(plat::Clock::date(), format));
}

Value KXTypeDateTimeHelper::getSampleValueForFormat(std::string_view format) { return getDefaultValueForFormat(format); }

std::string KXTypeDateTimeHelper::getDisplayStringForObjectWithFormat(const Value& value, std::string_view format) {
    if (value.isAbsent()) return {};
    const Date* dp = value.date();
    // A present value that is not a date is shown by its own description instead of being dropped.
    if (!dp) return value.description();
    const Date date = *dp;
    if (format == kKXTypeDateTime_ShortDate) return styledText(date, Style::Short, Style::None);
    if (format == kKXTypeDateTime_Date) return styledText(date, Style::Medium, Style::None);
    if (format == kKXTypeDateTime_LongDate) return styledText(date, Style::Long, Style::None);
    if (format == kKXTypeDateTime_ShortDateTime) return styledText(date, Style::Short, Style::Short);
    if (format == kKXTypeDateTime_DateTime) return styledText(date, Style::Medium, Style::Medium);
    if (format == kKXTypeDateTime_LongDateTime) return styledText(date, Style::Long, Style::Long);
    if (format == kKXTypeDateTime_Time) return localPatternText(date, "h:mm a");
    if (format == kKXTypeDateTime_MilitaryTime) return localPatternText(date, "HH:mm");
    if (format == kKXTypeDateTime_StandardGMT) return machineText(date, "yyyy-MM-dd HH:mm:ss");
    if (format == kKXTypeDateTime_UnixTime) {
        // "%.0f" writes whole seconds with no exponent or decimal point, a form that
        // objectFromString reads back when the number is not negative.
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.0f", date.unixTime());
        return buf;
    }
    // The quoted 'GMT' here and 'Z' below are literal text, not zone fields. They are true only
    // because machineText formats in GMT.
    if (format == kKXTypeDateTime_RFC822) return machineText(date, "EEE, dd MMM y HH:mm:ss 'GMT'");
    if (format == kKXTypeDateTime_W3CISO) return machineText(date, "yyyy-MM-dd'T'HH:mm:ss'Z'");
    if (format == kKXTypeDateTime_CompactISO) return machineText(date, "yyyyMMdd'T'HH:mm:ss'Z'");
    // An unknown format is itself the date pattern, so a new named format must be tested above
    // this line.
    return localPatternText(date, format);
}

namespace {

// ---- The parse cascade's shortcut
//
// Feeds send dates in a handful of exact shapes. A text in one of them, with every field in
// range, is read here directly; it is the date the formatter cascade would give for it, as no
// earlier pattern can read such a text whole. Any other text (a one-digit field, a named zone,
// a field out of range) goes to the formatters, which decide as before.

struct Cursor {
    // A text and a read position. digits, lit and name each move the position only when they
    // match, so a caller may try another reading at the same place after a failure.
    std::string_view t;
    std::size_t i = 0;
    // Takes exactly n ASCII digits and sets out only on success. Callers ask for at most four, so
    // the int cannot overflow.
    bool digits(int n, int& out) {
        if (i + static_cast<std::size_t>(n) > t.size()) return false;
        int v = 0;
        for (int k = 0; k < n; ++k) {
            char c = t[i + static_cast<std::size_t>(k)];
            if (c < '0' || c > '9') return false;
            v = v * 10 + (c - '0');
        }
        i += static_cast<std::size_t>(n);
        out = v;
        return true;
    }
    bool lit(char c) {
        if (i >= t.size() || t[i] != c) return false;
        ++i;
        return true;
    }
    // Matches three letters with exact case and gives a zero-based index: "Jun" is 5, which is why
    // the caller adds 1 for the month.
    bool name(const char* const* names, int count, int& out) {
        if (i + 3 > t.size()) return false;
        for (int k = 0; k < count; ++k) {
            if (t.compare(i, 3, names[k]) == 0) {
                out = k;
                i += 3;
                return true;
            }
        }
        return false;
    }
    bool end() const { return i == t.size(); }
};

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
long long daysFromCivil(int y, int m, int d) {
    // January and February count as the end of the previous year, which puts the leap day last,
    // where it cannot shift the other months.
    y -= m <= 2;
    // Eras are blocks of 400 years. Subtracting 399 makes the division round down for negative
    // years, where C++ would round toward zero.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    // Days since 1 March. For 3 June the month term is (153 * 3 + 2) / 5 = 92, the days of March,
    // April and May, and adding 3 - 1 gives 94.
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era has 146097 days, and 719468 moves day zero from 1 March of year 0 to 1970-01-01. For
    // 2008-06-03: era 5, yoe 8, doe 2920 + 2 - 0 + 94 = 3016, so 730485 + 3016 - 719468 = 14033.
    return era * 146097 + doe - 719468;
}

bool validDate(int y, int m, int d, int h, int mi, int s) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked before it indexes kDays below. Negative times need no test since the
    // fields come from unsigned digits, and a second of 60 is left to the formatters.
    if (y < 1 || m < 1 || m > 12 || d < 1 || h > 23 || mi > 59 || s > 59) return false;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // 29 February passes for 2000, which divides by 400, but not for 1900.
    return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

std::optional<Date> makeDate(int y, int m, int d, int h, int mi, int s, double fraction, int offsetSeconds) {
    if (!validDate(y, m, d, h, mi, s)) return std::nullopt;
    // A local time is ahead of GMT by its offset, so the offset is subtracted: 11:05:30 at +0200
    // is 09:05:30 GMT.
    const double unix = static_cast<double>(daysFromCivil(y, m, d)) * 86400.0 + h * 3600 + mi * 60 + s + fraction -
                        offsetSeconds;
    return Date::fromUnix(unix);
}

// "+0200" or "-05:30" (the colon form only where the cascade drops the colon).
bool offset(Cursor& c, bool colon, int& seconds) {
    if (c.i >= c.t.size() || (c.t[c.i] != '+' && c.t[c.i] != '-')) return false;
    const int sign = c.t[c.i] == '-' ? -1 : 1;
    ++c.i;
    int hh = 0, mm = 0;
    if (!c.digits(2, hh) || (colon && !c.lit(':')) || !c.digits(2, mm) || hh > 23 || mm > 59) return false;
    // "-0530" gives -(5 * 3600 + 30 * 60) = -19800.
    seconds = sign * (hh * 3600 + mm * 60);
    return true;
}

// An empty result means only that the shape was not recognised or a field was out of range. The
// caller then goes on to the formatters, so declining a text here costs time, not correctness.
std::optional<Date> canonicalDate(std::string_view text) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, zone = 0;
    // 28 is the length of the shortest such text, "Tue, 3 Jun 2008 11:05:30 GMT". Anything shorter
    // that starts with a letter fails at the year digits below.
    if (text.size() >= 28 && text[0] >= 'A' && text[0] <= 'Z') {
        // "Tue, 03 Jun 2008 11:05:30 +0000" or "... GMT"; "Tue, 3 Jun ..." too.
        Cursor c{text};
        // Two digits must be tried before one for the day: taking one from "03" would leave the
        // "3" where a space is required.
        int weekday = 0;
        // The day of the month takes one digit or two, as mail and feed dates write it.
        if (!c.name(kDays, 7, weekday) || !c.lit(',') || !c.lit(' ') ||
            !(c.digits(2, d) || c.digits(1, d)) || !c.lit(' ') ||
            !c.name(kMonths, 12, mo) || !c.lit(' ') || !c.digits(4, y) || !c.lit(' ') || !c.digits(2, h) ||
            !c.lit(':') || !c.digits(2, mi) || !c.lit(':') || !c.digits(2, s) || !c.lit(' ')) {
            return std::nullopt;
        }
        if (!(offset(c, false, zone) && c.end()) && text.substr(c.i) != "GMT") return std::nullopt;
        return makeDate(y, mo + 1, d, h, mi, s, 0, zone);
    }
    Cursor c{text};
    if (!c.digits(4, y)) return std::nullopt;
    // The first dash decides the form: with it the second dash is required, and without it the
    // month and day must follow directly.
    const bool dashed = c.lit('-');
    if (!c.digits(2, mo) || (dashed && !c.lit('-')) || !c.digits(2, d)) return std::nullopt;
    const bool t = c.lit('T');
    if (!t && !c.lit(' ')) return std::nullopt;
    if (!c.digits(2, h) || !c.lit(':') || !c.digits(2, mi) || !c.lit(':') || !c.digits(2, s)) return std::nullopt;
    // A text that ends here has no zone and is taken as GMT, the zone set on the parse formatters.
    // The compact form with 'T' and no zone is declined because no parse pattern has that shape.
    if (c.end()) {
        // "yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd'T'HH:mm:ss", "yyyyMMdd HH:mm:ss".
        if (!dashed && t) return std::nullopt;
        return makeDate(y, mo, d, h, mi, s, 0, 0);
    }
    // What follows is a 'Z', a fraction or an offset, and the patterns allow these only after a
    // 'T' separator.
    if (!t) return std::nullopt;
    if (c.lit('Z')) return c.end() ? makeDate(y, mo, d, h, mi, s, 0, 0) : std::nullopt;
    // Only the dashed pattern has a fraction, and it must be exactly three digits: ".250" adds
    // 0.25 seconds.
    if (dashed && c.lit('.')) {
        int ms = 0;
        if (!c.digits(3, ms) || !c.end()) return std::nullopt;
        return makeDate(y, mo, d, h, mi, s, ms / 1000.0, 0);
    }
    // "...+02:00": read by the zone patterns once its last colon is dropped.
    if (offset(c, true, zone) && c.end()) return makeDate(y, mo, d, h, mi, s, 0, zone);
    return std::nullopt;
}

// The cascade's formatters of this thread, made once.
const plat::DateFormatter& parseFormatter(std::size_t index) {
    // Each thread fills its own slots on first use, so no formatter is shared and no lock is
    // needed. Slots 0 to 7 follow kParsePatterns, and 8 and 9 follow kColonFixedPatterns, so the
    // array grows with the tables.
    thread_local std::unique_ptr<plat::DateFormatter> formatters[std::size(kParsePatterns) +
                                                                 std::size(kColonFixedPatterns)];
    std::unique_ptr<plat::DateFormatter>& f = formatters[index];
    if (!f) {
        f = std::make_unique<plat::DateFormatter>();
        // The fixed locale makes month and weekday names English on any device, and the GMT zone
        // applies to patterns that have no zone field.
        f->setLocale(posix());
        f->setTimeZone(gmt());
        f->setDateFormat(std::string(index < std::size(kParsePatterns)
                                         ? kParsePatterns[index]
                                         : kColonFixedPatterns[index - std::size(kParsePatterns)]));
    }
    return *f;
}

// Every pattern holds at least two colons between its time fields; a text with fewer cannot
// be read by any of them.
bool mayHoldTime(std::string_view text) { return std::count(text.begin(), text.end(), ':') >= 2; }

}  // namespace

Value KXTypeDateTimeHelper::objectFromString(std::string_view text) {
    // Must agree with the formatters below for the texts it accepts, since its answer ends the
    // search.
    if (auto d = canonicalDate(text)) return Value(*d);
    if (mayHoldTime(text)) {
        for (std::size_t i = 0; i < std::size(kParsePatterns); ++i) {
            if (auto d = parseFormatter(i).dateFromString(text)) return Value(*d);
        }
        // A zone offset written "+01:00": exactly three colons, the last one dropped.
        if (std::count(text.begin(), text.end(), ':') == 3) {
            // "2008-06-03T11:05:30+02:00" has its last colon inside the offset, and removing it
            // leaves "+0200", which the Z field can read.
            const std::size_t last = text.rfind(':');
            std::string joined(text.substr(0, last));
            joined.append(text.substr(last + 1));
            for (std::size_t i = 0; i < std::size(kColonFixedPatterns); ++i) {
                if (auto d = parseFormatter(std::size(kParsePatterns) + i).dateFromString(joined)) return Value(*d);
            }
        }
    }
    // Only bare digits count as seconds: a sign, space or decimal point rules the text out. A
    // compact day such as "20080603" is therefore read as a moment in August 1970, not as that day
    // in 2008.
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos) {
        double seconds = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
        // A run of digits too long for a double reports a range error, so it ends in the warning
        // below and not in an infinite date.
        if (ec == std::errc() && end == text.data() + text.size() && std::isfinite(seconds)) {
            return Value(Date::fromUnix(seconds));
        }
    }
    _KXLogVerbose(kKXLogWarning, "Unable to interpret string as a datetime: %@", text);
    return {};
}

}  // namespace kx

// ---- Sizes

namespace kx {

plat::Size KXTypeDateTimeHelper::getCGSizeForObjectAtKeyPathWithFormatAndStyleDontExceedWidth(
    const Value& object, std::string_view keyPath, std::string_view format, const Ref<KXStyle>& style, double width) {
    Value value = KXDataTypeHelper::getPathObjectOfTypeWithFormatForObjectAtKeyPath(kKXDataTypeDateTime, format, object, keyPath);
    // Measures the same text that the label would show, so the size follows the value, the format
    // and the device's locale.
    return KXTypeSizing::oneLineSize(getDisplayStringForObjectWithFormat(value, format), style, width);
}

plat::Size KXTypeDateTimeHelper::getDefaultCGSizeForFormatAndStyleDontExceedWidth(std::string_view,
                                                                              const Ref<KXStyle>& style, double width) {
    // The format does not matter here: a date takes one line and the whole width offered.
    return {width, KXTypeSizing::lineHeight(style)};
}

plat::Size KXTypeDateTimeHelper::getPreferredCGSizeForFormatAndStyle(std::string_view format, const Ref<KXStyle>& style) {
    // The last argument separates the two sizes: false for the preferred one here, true for the
    // minimum one below.
    return KXTypeSizing::preferredSize<KXTypeDateTimeHelper>(format, style, false);
}

plat::Size KXTypeDateTimeHelper::getMinimumCGSizeForFormatAndStyle(std::string_view format, const Ref<KXStyle>& style) {
    return KXTypeSizing::preferredSize<KXTypeDateTimeHelper>(format, style, true);
}

}  // namespace kx

namespace kx {

plat::Size KXTypeDateTimeHelper::getEditCGSizeForFormatAndStyleDontExceedWidth(std::string_view,
                                                                               const Ref<KXStyle>& style,
                                                                               double width) {
    // The edit view is 7 points taller than a line of text: a line height of 20 gives 27.
    return {width, KXTypeSizing::lineHeight(style) + 7};
}

}  // namespace kx

// ---- Views and editors

namespace kx {

namespace {

// Display and edit views both fetch through here, so they ask for the same type and format.
Value fetchDate(const Value& object, std::string_view keyPath, std::string_view format) {
    return KXDataTypeHelper::getPathObjectOfTypeWithFormatForObjectAtKeyPath(kKXDataTypeDateTime, format, object,
                                                                            keyPath);
}

}  // namespace

Ref<plat::View> KXTypeDateTimeHelper::createDisplayViewWithFormatAndStyle(std::string_view,
                                                                          const Ref<KXStyle>& style) {
    return KXTypeViews::makeLabel(style);
}

Ref<plat::View> KXTypeDateTimeHelper::createDisplayViewForObjectAtKeyPathWithFormatAndStyle(const Value& object,
                                                                                           std::string_view keyPath,
                                                                                           std::string_view format,
                                                                                           const Ref<KXStyle>& style) {
    Ref<plat::View> view = createDisplayViewWithFormatAndStyle(format, style);
    // Filling goes through the update function, so a new label and a reused one end up with the
    // same text.
    updateDisplayViewWithObjectAtKeyPathWithFormat(view, object, keyPath, format);
    return view;
}

void KXTypeDateTimeHelper::updateDisplayViewWithObjectAtKeyPathWithFormat(const Ref<plat::View>& view,
                                                                          const Value& object,
                                                                          std::string_view keyPath,
                                                                          std::string_view format) {
    // An absent value gives an empty text, which replaces whatever a reused label showed before.
    KXTypeViews::setText(view, getDisplayStringForObjectWithFormat(fetchDate(object, keyPath, format), format));
}

Ref<plat::View> KXTypeDateTimeHelper::createEditViewWithFormatAndStyle(std::string_view, const Ref<KXStyle>& style) {
    // The button shows the date but does not parse typed text.
    return KXTypeViews::makeButton(style);
}

Ref<plat::View> KXTypeDateTimeHelper::createEditViewForObjectAtKeyPathWithFormatAndStyle(const Value& object,
                                                                                        std::string_view keyPath,
                                                                                        std::string_view format,
                                                                                        const Ref<KXStyle>& style) {
    Ref<plat::View> view = createEditViewWithFormatAndStyle(format, style);
    updateEditViewWithObjectAtKeyPathWithFormat(view, object, keyPath, format);
    return view;
}

void KXTypeDateTimeHelper::updateEditViewWithObjectAtKeyPathWithFormat(const Ref<plat::View>& view,
                                                                       const Value& object, std::string_view keyPath,
                                                                       std::string_view format) {
    Value value = fetchDate(object, keyPath, format);
    // Without a date the button keeps its earlier title and stored value, whereas the display view
    // is overwritten in that case.
    if (!value.isDate()) return;
    if (auto* button = dynamic_cast<plat::Button*>(view.get())) {
        button->setTitleForState(getDisplayStringForObjectWithFormat(value, format), 0);
        // The title may show only part of the date, so the full value is stored next to it. Both
        // must be set together, or the button would show one date and return another.
        KXTypeViews::setUserValue(view, value);
    }
}

Value KXTypeDateTimeHelper::getValueFromEditViewAndFormat(const Ref<plat::View>& view, std::string_view) {
    // Returns the stored value, not the title, so a button showing "14:30" still gives back the
    // day and the seconds.
    return KXTypeViews::userValue(view);
}

Ref<Object> KXTypeDateTimeHelper::createEditViewControllerWithFormat(std::string_view format) {
    // The editor class is found by its name as text, so renaming the class means changing this
    // string and the one below.
    return KXTypeViews::makeEditor("KXTypeDateTimeEditViewController", format, {}, {}, false);
}

Ref<Object> KXTypeDateTimeHelper::createEditViewControllerForObjectAtKeyPathWithFormat(const Value& object,
                                                                                      std::string_view keyPath,
                                                                                      std::string_view format) {
    // Differs from the version above in passing an object and key path, with the last argument set
    // to true.
    return KXTypeViews::makeEditor("KXTypeDateTimeEditViewController", format, object, keyPath, true);
}

}  // namespace kx
