#pragma once
// Numbers to text and back in a locale: the platform's styles, its pattern syntax for the
// positive format ("#,##0.00"), digit limits, grouping and currency. Setting a style resets
// the digit, grouping and pattern settings to that style's own. Safe to share between threads.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Locale.h"
#include "platform/runtime/Lock.h"
#include "platform/runtime/Value.h"

namespace plat {

class NumberFormatter {
public:
    enum class Style { None, Decimal, Currency, Percent, Scientific, SpellOut };

    // The current locale and no style: whole numbers without grouping.
    NumberFormatter();
    ~NumberFormatter();
    NumberFormatter(const NumberFormatter&) = delete;
    NumberFormatter& operator=(const NumberFormatter&) = delete;

    void setNumberStyle(Style style);
    Style numberStyle() const;
    void setLocale(Locale locale);
    Locale locale() const;

    // A pattern for non-negative numbers; negatives take it with a leading minus sign.
    void setPositiveFormat(std::string pattern);
    std::string positiveFormat() const;
    void setMinimumFractionDigits(int digits);
    void setMaximumFractionDigits(int digits);
    void setMinimumIntegerDigits(int digits);
    void setMaximumIntegerDigits(int digits);
    int minimumFractionDigits() const;
    int maximumFractionDigits() const;
    int minimumIntegerDigits() const;
    int maximumIntegerDigits() const;
    void setUsesGroupingSeparator(bool uses);
    bool usesGroupingSeparator() const;
    // "EUR": the currency shown by the currency style (the locale's by default).
    void setCurrencyCode(std::string code);
    std::string currencyCode() const;
    // Replaces the symbol shown for the currency.
    void setCurrencySymbol(std::string symbol);
    std::string currencySymbol() const;
    std::string decimalSeparator() const;
    std::string groupingSeparator() const;

    // Absent when the value is not a number.
    std::optional<std::string> stringFromNumber(const kx::Value& number) const;
    // Absent unless the whole text is a number in this format. Whole numbers come back as
    // integers, others as reals.
    std::optional<kx::Value> numberFromString(std::string_view text) const;

private:
    struct Engine;
    Engine& engineLocked() const;

    mutable plat::Mutex mutex_;
    Style style_ = Style::None;
    Locale locale_;
    std::string positiveFormat_;
    std::optional<int> minFraction_, maxFraction_, minInteger_, maxInteger_;
    std::optional<bool> grouping_;
    std::string currencyCode_;
    std::string currencySymbol_;
    mutable std::unique_ptr<Engine> engine_;
};

}  // namespace plat
