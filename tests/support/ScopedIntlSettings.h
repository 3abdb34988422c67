/*
 * The constructor saves TZ and LANG, and the destructor puts them back and clears the locale and
 * zone overrides, so a test declares the guard before its first change; two helpers build zones
 * and dates.
 */
#pragma once
// Restores the process-wide locale, time zones and TZ after a test changes them.
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/foundation/Locale.h"
#include "platform/foundation/TimeZone.h"
#include "platform/runtime/Value.h"

namespace intl_test {

class ScopedIntlSettings {
public:
    ScopedIntlSettings() {
        // Copied, since a later `setenv` may invalidate the pointer; an unset variable stays
        // `nullopt` and is unset again, not made empty.
        if (const char* tz = std::getenv("TZ")) tz_ = tz;
        if (const char* lang = std::getenv("LANG")) lang_ = lang;
    }
    ~ScopedIntlSettings() {
        restore("TZ", tz_);
        restore("LANG", lang_);
        plat::Locale::resetCurrent();
        plat::Locale::resetPreferredLanguages();
        plat::TimeZone::setSystem(std::nullopt);
        plat::TimeZone::setDefault(std::nullopt);
    }

private:
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value) setenv(name, value->c_str(), 1);
        else unsetenv(name);
    }
    std::optional<std::string> tz_, lang_;
};

// `name` must be a zone that `named` finds, as the result is dereferenced unchecked.
inline plat::TimeZone zone(const char* name) { return *plat::TimeZone::named(name); }

// A moment given as UTC fields.
inline kx::Date utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // `timegm` reads the fields as UTC whatever TZ says, and carries overflow: January 32 becomes
    // February 1.
    return kx::Date::fromUnix(static_cast<double>(timegm(&tm)));
}

}  // namespace intl_test
