#pragma once
// The number type (2): decimal, integer, currency, star-rating, kilobyte and percentage
// display in the current locale, and parsing of number text.
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/Value.h"

namespace kx {

class KXTypeNumberHelper {
public:
    KXTypeNumberHelper() = delete;

    // The integer 0.
    static Value getDefaultValueForFormat(std::string_view format);
    // 3 for "n[0-5]", 100 for "n[%]", else 1000000.0.
    static Value getSampleValueForFormat(std::string_view format);
    // "" for absent; custom formats go to the custom display.
    static std::string getDisplayStringForObjectWithFormat(const Value& value, std::string_view format);
    // Data text first ("3.5", "-2", "1e3", whatever the locale), then the current locale's
    // decimal form ("1.234,5" in German); absent with a warning when neither reads it.
    static Value objectFromString(std::string_view text);
    // What a user typed: the current locale's decimal form first, then the data form.
    static Value numberFromUserText(std::string_view text);

    // The whole text as a plain number ("-12", "3.25", "1e-3"): integers stay integers.
    static std::optional<Value> numberFromPOSIXString(std::string_view text);
    // Exact text of a number that reads back to the same value ("0.1", "1700000000").
    static std::string POSIXStringFromNumber(const Value& number);
    // The integer part of a number, saturated at the 64-bit limits; NaN gives 0.
    static std::int64_t saturatedInteger(const Value& number);
    // The star text of a rating: the integer value clamped to 0..5.
    static std::string ratingString(const Value& number);
};

}  // namespace kx
