#pragma once
// Conversions between our types and ICU's, shared by the ICU-backed stand-ins only. Never
// include this from a header that engine code sees.
#include <string>
#include <string_view>

#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

#include "platform/runtime/Value.h"

namespace plat {
class Locale;
class TimeZone;
}

namespace plat::icu_bridge {

icu::Locale toIcu(const Locale& locale);
const icu::TimeZone& toIcu(const TimeZone& zone);

inline icu::UnicodeString toUnicode(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

inline std::string toUtf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// Milliseconds since 1970, ICU's time scale.
inline UDate toUDate(kx::Date d) { return d.unixTime() * 1000.0; }
inline kx::Date fromUDate(UDate ms) { return kx::Date::fromUnix(ms / 1000.0); }

}  // namespace plat::icu_bridge
