/*
 * Formats and parses numbers through an ICU formatter built on demand from the stored settings.
 * Setters record a value and drop the cached formatter; the next call that needs one gets it from
 * engineLocked(), which applies the settings in a fixed order. The order of the setter calls
 * therefore does not matter, except that setNumberStyle() clears several settings and so belongs
 * first. One mutex guards both the settings and the formatter, since even const methods may build
 * it.
 */
#include "platform/foundation/NumberFormatter.h"

#include <cmath>

#include <unicode/dcfmtsym.h>
#include <unicode/decimfmt.h>
#include <unicode/fmtable.h>
#include <unicode/numfmt.h>
#include <unicode/parsepos.h>
#include <unicode/rbnf.h>

#include "platform/foundation/IcuBridge.h"

namespace plat {

// Holds the ICU formatter for the current settings. Spelled-out numbers have a `format` but no
// `decimal`, so code that needs a pattern or symbols tests `decimal`, and the rest tests `format`.
struct NumberFormatter::Engine {
    std::unique_ptr<icu::NumberFormat> format;  // null when ICU has no data for the locale
    icu::DecimalFormat* decimal = nullptr;      // the same object, except for spelled-out numbers
};

namespace {

// None and Decimal both take the default branch; engineLocked() adjusts None afterwards. SpellOut
// does not get here, as it uses a rule-based formatter.
UNumberFormatStyle toIcu(NumberFormatter::Style style) {
    switch (style) {
        case NumberFormatter::Style::Currency: return UNUM_CURRENCY;
        case NumberFormatter::Style::Percent: return UNUM_PERCENT;
        case NumberFormatter::Style::Scientific: return UNUM_SCIENTIFIC;
        default: return UNUM_DECIMAL;
    }
}

}  // namespace

NumberFormatter::NumberFormatter() : locale_(Locale::current()) {}

// Defined here, where Engine is complete, because the unique_ptr must be able to delete it.
NumberFormatter::~NumberFormatter() = default;

// The currency code, currency symbol and locale survive a change of style.
void NumberFormatter::setNumberStyle(Style style) {
    std::lock_guard lock(mutex_);
    style_ = style;
    positiveFormat_.clear();
    minFraction_ = maxFraction_ = minInteger_ = maxInteger_ = std::nullopt;
    grouping_ = std::nullopt;
    engine_.reset();
}

NumberFormatter::Style NumberFormatter::numberStyle() const {
    std::lock_guard lock(mutex_);
    return style_;
}

// Explicit settings are kept and applied again on top of the new locale's defaults.
void NumberFormatter::setLocale(Locale locale) {
    std::lock_guard lock(mutex_);
    locale_ = std::move(locale);
    engine_.reset();
}

Locale NumberFormatter::locale() const {
    std::lock_guard lock(mutex_);
    return locale_;
}

void NumberFormatter::setPositiveFormat(std::string pattern) {
    std::lock_guard lock(mutex_);
    positiveFormat_ = std::move(pattern);
    engine_.reset();
}

// Gives the pattern in use, so a style's own pattern is returned when none was set. Without a
// decimal formatter it gives back the stored text.
std::string NumberFormatter::positiveFormat() const {
    std::lock_guard lock(mutex_);
    Engine& e = engineLocked();
    if (!e.decimal) return positiveFormat_;
    icu::UnicodeString pattern;
    e.decimal->toPattern(pattern);
    std::string text = icu_bridge::toUtf8(pattern);
    // ICU puts a separate negative pattern after ';': "0.00;(0.00)" gives "0.00". With no ';',
    // find() returns npos and the whole text is kept.
    return text.substr(0, text.find(';'));
}

// A negative count is stored as 0. The members are optional, so an explicit 0 differs from a limit
// never set, which leaves the style's or pattern's own.
#define KX_DIGITS_SETTER(Name, member)          \
    void NumberFormatter::Name(int digits) {    \
        std::lock_guard lock(mutex_);           \
        member = digits < 0 ? 0 : digits;       \
        engine_.reset();                        \
    }
KX_DIGITS_SETTER(setMinimumFractionDigits, minFraction_)
KX_DIGITS_SETTER(setMaximumFractionDigits, maxFraction_)
KX_DIGITS_SETTER(setMinimumIntegerDigits, minInteger_)
KX_DIGITS_SETTER(setMaximumIntegerDigits, maxInteger_)
#undef KX_DIGITS_SETTER

int NumberFormatter::minimumFractionDigits() const {
    std::lock_guard lock(mutex_);
    Engine& e = engineLocked();
    return e.format ? e.format->getMinimumFractionDigits() : 0;
}

int NumberFormatter::maximumFractionDigits() const {
    std::lock_guard lock(mutex_);
    Engine& e = engineLocked();
    return e.format ? e.format->getMaximumFractionDigits() : 0;
}

int NumberFormatter::minimumIntegerDigits() const {
    std::lock_guard lock(mutex_);
    Engine& e = engineLocked();
    return e.format ? e.format->getMinimumIntegerDigits() : 0;
}

int NumberFormatter::maximumIntegerDigits() const {
    std::lock_guard lock(mutex_);
    Engine& e = engineLocked();
    return e.format ? e.format->getMaximumIntegerDigits() : 0;
}

void NumberFormatter::setUsesGroupingSeparator(bool uses) {
    std::lock_guard lock(mutex_);
    grouping_ = uses;
    engine_.reset();
}

bool NumberFormatter::usesGroupingSeparator() const {
    std::lock_guard lock(mutex_);
    Engine& e = engineLocked();
    return e.format && e.format->isGroupingUsed();
}

void NumberFormatter::setCurrencyCode(std::string code) {
    std::lock_guard lock(mutex_);
    currencyCode_ = std::move(code);
    engine_.reset();
}

std::string NumberFormatter::currencyCode() const {
    std::lock_guard lock(mutex_);
    Engine& e = engineLocked();
    if (!e.format) return currencyCode_;
    return icu_bridge::toUtf8(icu::UnicodeString(e.format->getCurrency()));
}

void NumberFormatter::setCurrencySymbol(std::string symbol) {
    std::lock_guard lock(mutex_);
    currencySymbol_ = std::move(symbol);
    engine_.reset();
}

std::string NumberFormatter::currencySymbol() const {
    std::lock_guard lock(mutex_);
    Engine& e = engineLocked();
    // With no decimal formatter to ask, a symbol set explicitly still goes before the locale's.
    if (!e.decimal) return currencySymbol_.empty() ? locale_.currencySymbol() : currencySymbol_;
    return icu_bridge::toUtf8(e.decimal->getDecimalFormatSymbols()->getSymbol(icu::DecimalFormatSymbols::kCurrencySymbol));
}

std::string NumberFormatter::decimalSeparator() const {
    std::lock_guard lock(mutex_);
    Engine& e = engineLocked();
    if (!e.decimal) return locale_.decimalSeparator();
    return icu_bridge::toUtf8(
        e.decimal->getDecimalFormatSymbols()->getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol));
}

std::string NumberFormatter::groupingSeparator() const {
    std::lock_guard lock(mutex_);
    Engine& e = engineLocked();
    if (!e.decimal) return locale_.groupingSeparator();
    return icu_bridge::toUtf8(
        e.decimal->getDecimalFormatSymbols()->getSymbol(icu::DecimalFormatSymbols::kGroupingSeparatorSymbol));
}

// The caller must hold mutex_ and use the reference only while holding it: a setter on another
// thread destroys the engine.
NumberFormatter::Engine& NumberFormatter::engineLocked() const {
    if (engine_) return *engine_;
    auto engine = std::make_unique<Engine>();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu_bridge::toIcu(locale_);
    if (style_ == Style::SpellOut) {
        auto format = std::make_unique<icu::RuleBasedNumberFormat>(icu::URBNF_SPELLOUT, locale, status);
        if (U_SUCCESS(status)) engine->format = std::move(format);
    } else {
        std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createInstance(locale, toIcu(style_), status));
        // The cast gives null for a null or other kind of formatter, and the engine then stays
        // empty. `decimal` remains valid after the move below, which transfers ownership without
        // moving the object.
        auto* decimal = dynamic_cast<icu::DecimalFormat*>(format.get());
        if (U_SUCCESS(status) && decimal) {
            engine->decimal = decimal;
            engine->format = std::move(format);
        }
    }
    if (icu::DecimalFormat* d = engine->decimal) {
        if (style_ == Style::None) {
            // The platform's unstyled formatter writes whole numbers without grouping.
            d->setMaximumFractionDigits(0);
            d->setGroupingUsed(false);
        }
        // Applied after the None defaults so that a pattern can bring fraction digits back: "0.00"
        // writes 1234.5 as 1234.50, where None alone writes 1234.
        if (!positiveFormat_.empty()) {
            status = U_ZERO_ERROR;
            d->applyPattern(icu_bridge::toUnicode(positiveFormat_), status);
        }
        if (!currencyCode_.empty()) {
            // ICU calls do nothing when given a failed status, so it is cleared to keep a rejected
            // pattern from blocking the currency.
            status = U_ZERO_ERROR;
            // setCurrency() reads a null-terminated UTF-16 string, hence the named string that
            // outlives the call and getTerminatedBuffer().
            icu::UnicodeString code = icu_bridge::toUnicode(currencyCode_);
            d->setCurrency(code.getTerminatedBuffer(), status);
        }
        // Comes after the currency, whose own symbol would otherwise replace the one set here. The
        // formatter exposes its symbols as const, so a copy is changed and handed back.
        if (!currencySymbol_.empty()) {
            icu::DecimalFormatSymbols symbols(*d->getDecimalFormatSymbols());
            symbols.setSymbol(icu::DecimalFormatSymbols::kCurrencySymbol, icu_bridge::toUnicode(currencySymbol_));
            d->setDecimalFormatSymbols(symbols);
        }
        d->setLenient(false);
    }
    if (icu::NumberFormat* f = engine->format.get()) {
        // Explicit limits come last and override the pattern: "0.00" with a minimum of 3 fraction
        // digits writes 1.5 as 1.500. ICU keeps each pair consistent by moving the other limit, so
        // the maximum, set second, wins: minimum 5 and maximum 2 end as 2 and 2.
        if (minInteger_) f->setMinimumIntegerDigits(*minInteger_);
        if (maxInteger_) f->setMaximumIntegerDigits(*maxInteger_);
        if (minFraction_) f->setMinimumFractionDigits(*minFraction_);
        if (maxFraction_) f->setMaximumFractionDigits(*maxFraction_);
        if (grouping_) f->setGroupingUsed(*grouping_);
        f->setLenient(false);
    }
    // An engine without a formatter is cached too, so a locale lacking data is not tried again
    // until a setter drops the engine.
    engine_ = std::move(engine);
    return *engine_;
}

std::optional<std::string> NumberFormatter::stringFromNumber(const kx::Value& number) const {
    if (!number.isNumber()) return std::nullopt;
    icu::Formattable value;
    if (number.isBoolean() || number.isInteger()) {
        value = icu::Formattable(static_cast<int64_t>(number.int64Value()));
    } else if (auto d = number.decimal()) {
        // Decimals travel as digits, not as a double, which would round a value of, say, 25
        // significant digits. The double is the fallback when ICU cannot read the text.
        UErrorCode status = U_ZERO_ERROR;
        std::string digits = d->toString();
        value = icu::Formattable(icu::StringPiece(digits), status);
        if (U_FAILURE(status)) value = icu::Formattable(d->toDouble());
    } else {
        value = icu::Formattable(number.doubleValue());
    }
    // The value is converted before locking; the lock then covers both building the engine and
    // using it.
    std::lock_guard lock(mutex_);
    Engine& e = engineLocked();
    if (!e.format) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString out;
    e.format->format(value, out, status);
    if (U_FAILURE(status)) return std::nullopt;
    return icu_bridge::toUtf8(out);
}

std::optional<kx::Value> NumberFormatter::numberFromString(std::string_view text) const {
    if (text.empty()) return std::nullopt;
    icu::UnicodeString input = icu_bridge::toUnicode(text);
    icu::Formattable result;
    icu::ParsePosition pos(0);
    {
        std::lock_guard lock(mutex_);
        Engine& e = engineLocked();
        if (!e.format) return std::nullopt;
        e.format->parse(input, result, pos);
    }
    // Parsing stops at the first character it cannot use, so the end position must be checked:
    // "12abc" stops at 2 of 5 and is refused. Both positions count UTF-16 units, not bytes of
    // `text`.
    if (pos.getErrorIndex() >= 0 || pos.getIndex() != input.length()) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    switch (result.getType()) {
        // ICU reports small integers as kLong and larger ones as kInt64; getInt64() reads both.
        case icu::Formattable::kLong:
        case icu::Formattable::kInt64: return kx::Value(result.getInt64(status));
        case icu::Formattable::kDouble: return kx::Value(result.getDouble(status));
        default: return std::nullopt;
    }
}

}  // namespace plat
