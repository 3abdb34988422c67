#pragma once
// The date and number formatters the type helpers use, kept per thread by locale, time zone
// and pattern or style: making one is costly and every row of a list displays values.
#include <string_view>

#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/NumberFormatter.h"

namespace kx {

class KXTypeFormatterCache {
public:
    KXTypeFormatterCache() = delete;

    // A formatter of this thread for the pattern, strict (whole-text parses only).
    static const plat::DateFormatter& dateFormatter(const plat::Locale& locale, const plat::TimeZone& zone,
                                                    std::string_view pattern);
    // A formatter of this thread for the locale's date and time styles.
    static const plat::DateFormatter& dateFormatterWithStyles(const plat::Locale& locale, const plat::TimeZone& zone,
                                                              plat::DateFormatter::Style dateStyle,
                                                              plat::DateFormatter::Style timeStyle);
    // A number formatter of this thread in the style.
    static const plat::NumberFormatter& numberFormatter(const plat::Locale& locale, plat::NumberFormatter::Style style);
};

}  // namespace kx
