#pragma once
// Date conversions the engine shares: the fixed GMT text form (also how dates are written to
// JSON) and shifts between local and global time.
#include <string>

#include "platform/runtime/Value.h"

namespace kx::NSDateAdditions {

// "yyyy-MM-dd HH:mm:ss" in GMT.
std::string gmtDatetimeString(const Date& date);
// What the JSON writer writes in place of a date.
inline std::string proxyForJson(const Date& date) { return gmtDatetimeString(date); }

// The date moved forward by the local time zone's offset from GMT at that date, so that its
// GMT fields read as the local wall-clock time.
Date toLocalTime(const Date& date);
// The date moved back by the local zone's offset at that date. Undoes toLocalTime except when
// the two dates fall on different sides of an offset change.
Date toGlobalTime(const Date& date);

}  // namespace kx::NSDateAdditions
