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

}  // namespace kx::NSDateAdditions
