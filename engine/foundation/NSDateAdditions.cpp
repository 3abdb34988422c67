#include "engine/foundation/NSDateAdditions.h"

#include <cmath>
#include <ctime>

#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/TimeZone.h"
#include "platform/runtime/CheckedInteger.h"

namespace kx::NSDateAdditions {

namespace {
// Where the C library's proleptic Gregorian calendar and four-digit years agree with the
// platform's formatter: 1583-01-01 up to 9999-12-31.
constexpr double kPlainFirst = -12212553600.0;
constexpr double kPlainEnd = 253402300800.0;
}  // namespace

std::string gmtDatetimeString(const Date& date) {
    const double unix = date.unixTime();
    if (!(unix >= kPlainFirst && unix < kPlainEnd)) {
        // Julian dates, years past 9999 and values no clock reaches: the formatter's calendar.
        plat::DateFormatter formatter;
        formatter.setLocale(plat::Locale::posix());
        formatter.setTimeZone(plat::TimeZone::gmt());
        formatter.setDateFormat("yyyy-MM-dd HH:mm:ss");
        return formatter.stringFromDate(date);
    }
    auto t = checkedInteger<std::time_t>(std::floor(unix));
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

Date toLocalTime(const Date& date) {
    return Date{date.sinceReferenceDate + plat::TimeZone::local().secondsFromGMT(date)};
}

Date toGlobalTime(const Date& date) {
    return Date{date.sinceReferenceDate - plat::TimeZone::local().secondsFromGMT(date)};
}

}  // namespace kx::NSDateAdditions
