#include "platform/foundation/DateFormatter.h"

#include <unicode/datefmt.h>
#include <unicode/parsepos.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/udat.h>

#include "platform/foundation/IcuBridge.h"

namespace plat {

struct DateFormatter::Engine {
    std::string pattern;                       // the pattern in use, styles resolved
    std::unique_ptr<icu::SimpleDateFormat> format;  // null when there is nothing to format
};

namespace {

icu::DateFormat::EStyle toIcu(DateFormatter::Style style) {
    switch (style) {
        case DateFormatter::Style::Short: return icu::DateFormat::kShort;
        case DateFormatter::Style::Medium: return icu::DateFormat::kMedium;
        case DateFormatter::Style::Long: return icu::DateFormat::kLong;
        case DateFormatter::Style::Full: return icu::DateFormat::kFull;
        case DateFormatter::Style::None: break;
    }
    return icu::DateFormat::kNone;
}

// The pattern the locale uses for these styles; empty when both are None.
std::string stylePattern(DateFormatter::Style date, DateFormatter::Style time, const Locale& locale) {
    if (date == DateFormatter::Style::None && time == DateFormatter::Style::None) return {};
    std::unique_ptr<icu::DateFormat> f(
        icu::DateFormat::createDateTimeInstance(toIcu(date), toIcu(time), icu_bridge::toIcu(locale)));
    auto* simple = dynamic_cast<icu::SimpleDateFormat*>(f.get());
    if (!simple) return {};
    icu::UnicodeString pattern;
    simple->toPattern(pattern);
    return icu_bridge::toUtf8(pattern);
}

// Two-digit years read as 1950 to 2049, as the platform's formatters do.
constexpr UDate kTwoDigitStart = -631152000000.0;  // 1950-01-01 00:00:00 GMT

}  // namespace

DateFormatter::DateFormatter() : locale_(Locale::current()), zone_(TimeZone::defaultZone()) {}

DateFormatter::~DateFormatter() = default;

void DateFormatter::setDateFormat(std::string pattern) {
    std::lock_guard lock(mutex_);
    pattern_ = std::move(pattern);
    usesStyles_ = false;
    dateStyle_ = timeStyle_ = Style::None;
    engine_.reset();
}

std::string DateFormatter::dateFormat() const {
    std::lock_guard lock(mutex_);
    return engineLocked()->pattern;
}

void DateFormatter::setDateStyle(Style style) {
    std::lock_guard lock(mutex_);
    dateStyle_ = style;
    usesStyles_ = true;
    engine_.reset();
}

void DateFormatter::setTimeStyle(Style style) {
    std::lock_guard lock(mutex_);
    timeStyle_ = style;
    usesStyles_ = true;
    engine_.reset();
}

DateFormatter::Style DateFormatter::dateStyle() const {
    std::lock_guard lock(mutex_);
    return dateStyle_;
}

DateFormatter::Style DateFormatter::timeStyle() const {
    std::lock_guard lock(mutex_);
    return timeStyle_;
}

void DateFormatter::setLocale(Locale locale) {
    std::lock_guard lock(mutex_);
    locale_ = std::move(locale);
    engine_.reset();
}

Locale DateFormatter::locale() const {
    std::lock_guard lock(mutex_);
    return locale_;
}

void DateFormatter::setTimeZone(TimeZone zone) {
    std::lock_guard lock(mutex_);
    zone_ = std::move(zone);
    engine_.reset();
}

TimeZone DateFormatter::timeZone() const {
    std::lock_guard lock(mutex_);
    return zone_;
}

void DateFormatter::setLenient(bool lenient) {
    std::lock_guard lock(mutex_);
    lenient_ = lenient;
    engine_.reset();
}

DateFormatter::Engine* DateFormatter::engineLocked() const {
    if (engine_) return engine_.get();
    auto engine = std::make_unique<Engine>();
    engine->pattern = usesStyles_ ? stylePattern(dateStyle_, timeStyle_, locale_) : pattern_;
    if (!engine->pattern.empty()) {
        UErrorCode status = U_ZERO_ERROR;
        auto format = std::make_unique<icu::SimpleDateFormat>(icu_bridge::toUnicode(engine->pattern),
                                                              icu_bridge::toIcu(locale_), status);
        if (U_SUCCESS(status)) {
            format->setTimeZone(icu_bridge::toIcu(zone_));
            format->setLenient(lenient_);
            // ICU would otherwise accept a literal that the text only partly spells out.
            format->setBooleanAttribute(UDAT_PARSE_PARTIAL_LITERAL_MATCH, lenient_, status);
            format->set2DigitYearStart(kTwoDigitStart, status);
            engine->format = std::move(format);
        }
    }
    engine_ = std::move(engine);
    return engine_.get();
}

std::string DateFormatter::stringFromDate(kx::Date date) const {
    std::lock_guard lock(mutex_);
    Engine* engine = engineLocked();
    if (!engine->format) return {};
    icu::UnicodeString out;
    engine->format->format(icu_bridge::toUDate(date), out);
    return icu_bridge::toUtf8(out);
}

std::optional<kx::Date> DateFormatter::dateFromString(std::string_view text) const {
    std::lock_guard lock(mutex_);
    Engine* engine = engineLocked();
    if (!engine->format || text.empty()) return std::nullopt;
    // Reading a fraction of a second, ICU divides by ten to the power of the digits beyond
    // three, in 32 bits: from 35 digits on that power wraps to zero and the division kills the
    // process. No field of a date needs more than 18 digits: a longer run is no date.
    constexpr std::size_t kLongestDigitRun = 18;
    for (std::size_t i = 0, run = 0; i < text.size(); ++i) {
        run = text[i] >= '0' && text[i] <= '9' ? run + 1 : 0;
        if (run > kLongestDigitRun) return std::nullopt;
    }
    icu::UnicodeString input = icu_bridge::toUnicode(text);
    icu::ParsePosition pos(0);
    UDate parsed = engine->format->parse(input, pos);
    if (pos.getErrorIndex() >= 0 || pos.getIndex() != input.length()) return std::nullopt;
    return icu_bridge::fromUDate(parsed);
}

}  // namespace plat
