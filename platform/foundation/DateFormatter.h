#pragma once
// Dates to text and back with the platform's pattern syntax ("yyyy-MM-dd'T'HH:mm:ss",
// "EEE, dd MMM yyyy HH:mm:ss Z") or its date and time styles, in a locale and time zone.
// Safe to share between threads.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Locale.h"
#include "platform/foundation/TimeZone.h"
#include "platform/runtime/Lock.h"
#include "platform/runtime/Value.h"

namespace plat {

class DateFormatter {
public:
    enum class Style { None, Short, Medium, Long, Full };

    // The current locale and the default time zone, no pattern and no styles: formats to "".
    DateFormatter();
    ~DateFormatter();
    DateFormatter(const DateFormatter&) = delete;
    DateFormatter& operator=(const DateFormatter&) = delete;

    // A fixed pattern; replaces any styles.
    void setDateFormat(std::string pattern);
    // The pattern in use: the one set, or the locale's pattern for the styles.
    std::string dateFormat() const;
    // Styles replace a fixed pattern; both None (the start) formats nothing.
    void setDateStyle(Style style);
    void setTimeStyle(Style style);
    Style dateStyle() const;
    Style timeStyle() const;

    void setLocale(Locale locale);
    Locale locale() const;
    void setTimeZone(TimeZone zone);
    TimeZone timeZone() const;
    // Off by default: text must match the pattern exactly and name a real calendar date.
    void setLenient(bool lenient);

    std::string stringFromDate(kx::Date date) const;
    // Absent unless the whole text matches the pattern.
    std::optional<kx::Date> dateFromString(std::string_view text) const;

private:
    struct Engine;
    Engine* engineLocked() const;  // built on first use after a change; needs mutex_

    mutable plat::Mutex mutex_;
    std::string pattern_;
    Style dateStyle_ = Style::None;
    Style timeStyle_ = Style::None;
    bool usesStyles_ = false;
    Locale locale_;
    TimeZone zone_;
    bool lenient_ = false;
    mutable std::unique_ptr<Engine> engine_;
};

}  // namespace plat
