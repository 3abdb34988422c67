#include "engine/types/KXTypeNumberHelper.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/foundation/KXLog.h"
#include "engine/types/KXDataTypeHelper.h"
#include "engine/types/KXTypeFormatterCache.h"
#include "platform/runtime/Decimal.h"
#include "platform/runtime/Description.h"

namespace kx {

namespace {

using NumberStyle = plat::NumberFormatter::Style;

const char* const kStars[] = {"✩✩✩✩✩", "★✩✩✩✩", "★★✩✩✩", "★★★✩✩", "★★★★✩", "★★★★★"};

std::string localeText(const Value& number, NumberStyle style) {
    const plat::NumberFormatter& f = KXTypeFormatterCache::numberFormatter(plat::Locale::current(), style);
    return f.stringFromNumber(number).value_or(std::string());
}

}  // namespace

Value KXTypeNumberHelper::getDefaultValueForFormat(std::string_view) { return Value(0); }

Value KXTypeNumberHelper::getSampleValueForFormat(std::string_view format) {
    if (format == kKXTypeNumber_Rating) return Value(3);
    if (format == kKXTypeNumber_Percentage) return Value(100);
    return Value(1000000.0);
}

std::int64_t KXTypeNumberHelper::saturatedInteger(const Value& number) {
    if (number.isInteger() || number.isBoolean()) return number.int64Value();
    double d = number.doubleValue();
    if (std::isnan(d)) return 0;
    if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

std::string KXTypeNumberHelper::ratingString(const Value& number) {
    std::int64_t n = saturatedInteger(number);
    if (n < 0) n = 0;
    if (n > 5) n = 5;
    return kStars[n];
}

std::string KXTypeNumberHelper::getDisplayStringForObjectWithFormat(const Value& value, std::string_view format) {
    if (value.isAbsent()) return {};
    if (format == kKXTypeNumber_AnyNumber || format == kKXTypeNumber_PositiveNumber) {
        return localeText(value, NumberStyle::Decimal);
    }
    if (format == kKXTypeNumber_Integer || format == kKXTypeNumber_PositiveInteger) {
        return std::to_string(saturatedInteger(value));
    }
    if (format == kKXTypeNumber_MoneyValue) return localeText(value, NumberStyle::Currency);
    if (format == kKXTypeNumber_Rating) return ratingString(value);
    if (format == kKXTypeNumber_ByteValue) return std::to_string(saturatedInteger(value) / 1024) + " KB";
    if (format == kKXTypeNumber_Percentage) return localeText(value, NumberStyle::Decimal) + "%";
    return KXDataTypeHelper::getCustomDisplayStringForObjectAtKeyPathWithFormat(value, {}, format);
}

std::optional<Value> KXTypeNumberHelper::numberFromPOSIXString(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::string_view body = text;
    if (body.front() == '+') body.remove_prefix(1);
    if (body.empty() || body.front() == '+') return std::nullopt;
    const char* first = body.data();
    const char* last = body.data() + body.size();
    bool integral = body.find_first_of(".eE") == std::string_view::npos;
    if (integral) {
        std::int64_t i = 0;
        auto [end, ec] = std::from_chars(first, last, i);
        if (ec == std::errc() && end == last) return Value(i);
    }
    // Only the plain forms: no "inf", "nan" or hexadecimal.
    for (char c : body) {
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) return std::nullopt;
    }
    double d = 0;
    auto [end, ec] = std::from_chars(first, last, d);
    if (ec != std::errc() || end != last || !std::isfinite(d)) return std::nullopt;
    return Value(d);
}

std::string KXTypeNumberHelper::POSIXStringFromNumber(const Value& number) {
    if (number.isBoolean()) return number.boolValue() ? "1" : "0";
    if (number.isInteger()) return std::to_string(number.int64Value());
    if (const Decimal* d = number.decimal()) return d->toString();
    double d = number.doubleValue();
    if (!std::isfinite(d)) return describeNumber(number);
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
    return ec == std::errc() ? std::string(buf, end) : describeNumber(number);
}

Value KXTypeNumberHelper::objectFromString(std::string_view text) {
    if (auto n = numberFromPOSIXString(text)) return *n;
    const plat::NumberFormatter& f = KXTypeFormatterCache::numberFormatter(plat::Locale::current(), NumberStyle::Decimal);
    if (auto n = f.numberFromString(text)) return *n;
    _KXLogVerbose(kKXLogWarning, "Unable to interpret string as a number: %@", text);
    return {};
}

Value KXTypeNumberHelper::numberFromUserText(std::string_view text) {
    const plat::NumberFormatter& f = KXTypeFormatterCache::numberFormatter(plat::Locale::current(), NumberStyle::Decimal);
    if (auto n = f.numberFromString(text)) return *n;
    if (auto n = numberFromPOSIXString(text)) return *n;
    return {};
}

}  // namespace kx
