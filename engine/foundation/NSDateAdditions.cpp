#include "engine/foundation/NSDateAdditions.h"

#include <cmath>
#include <ctime>

#include "platform/foundation/TimeZone.h"

namespace kx::NSDateAdditions {

std::string gmtDatetimeString(const Date& date) {
    auto t = static_cast<std::time_t>(std::floor(date.unixTime()));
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
