/*
 * Turns numbers into text and back, and builds and measures the views that show or edit them. Two
 * text forms run side by side: the current locale's form for people, and a plain form for data
 * that does not depend on the locale. Methods given an object and key path fetch the number first,
 * and its display string then feeds both the size and the view. The rating format branches off to
 * star sizes and the rating control. The methods are static and share formatters through a cache.
 */
#include "engine/types/KXTypeNumberHelper.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/foundation/KXLog.h"
#include "engine/types/KXDataTypeHelper.h"
#include "engine/types/KXTypeFormatterCache.h"
#include "platform/runtime/CheckedInteger.h"
#include "platform/runtime/Decimal.h"
#include "platform/runtime/Description.h"
#include "engine/types/KXTypeSizing.h"
#include "engine/types/KXTypeViews.h"
#include "engine/ui/KXStyle.h"
#include "engine/ui/KXStyleManager.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/TextField.h"
#include "platform/ui/View.h"

namespace kx {

namespace {

using NumberStyle = plat::NumberFormatter::Style;

// The index is the number of filled stars, so it must be 0 to 5; ratingString clamps before it
// reads.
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

// Integers skip the conversion to double, which is not exact beyond 2^53: 9007199254740993 would
// come back as 9007199254740992. Other numbers lose their fraction, so 3.9 gives 3 and -3.9 gives
// -3.
std::int64_t KXTypeNumberHelper::saturatedInteger(const Value& number) {
    if (number.isInteger() || number.isBoolean()) return number.int64Value();
    return checkedInteger<std::int64_t>(number.doubleValue());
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
    // Whole kilobytes of 1024, cut toward zero: 1536 shows "1 KB" and 1023 shows "0 KB".
    if (format == kKXTypeNumber_ByteValue) return std::to_string(saturatedInteger(value) / 1024) + " KB";
    // The value is already in percent and is not multiplied: 50 shows "50%", and 0.5 means half a
    // percent.
    if (format == kKXTypeNumber_Percentage) return localeText(value, NumberStyle::Decimal) + "%";
    return KXDataTypeHelper::getCustomDisplayStringForObjectAtKeyPathWithFormat(value, {}, format);
}

std::optional<Value> KXTypeNumberHelper::numberFromPOSIXString(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::string_view body = text;
    // from_chars does not take a leading plus, so one is removed here; a second one, as in "++5",
    // is refused below.
    if (body.front() == '+') body.remove_prefix(1);
    if (body.empty() || body.front() == '+') return std::nullopt;
    const char* first = body.data();
    const char* last = body.data() + body.size();
    // Text without a point or exponent is tried as an integer first, which keeps all 64 bits
    // exact. "9223372036854775808" is one past the limit, so it fails here and goes on to become a
    // double.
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
    // The end test demands that the whole text was used, which turns away "1.2.3" and "5-".
    // "1e999" is out of range and is refused too, not turned into infinity.
    if (ec != std::errc() || end != last || !std::isfinite(d)) return std::nullopt;
    return Value(d);
}

std::string KXTypeNumberHelper::POSIXStringFromNumber(const Value& number) {
    if (number.isBoolean()) return number.boolValue() ? "1" : "0";
    if (number.isInteger()) return std::to_string(number.int64Value());
    // Taken before the double path, as a conversion to binary could change the decimal's digits.
    if (auto d = number.decimal()) return d->toString();
    double d = number.doubleValue();
    if (!std::isfinite(d)) return describeNumber(number);
    char buf[64];
    // Without a precision, to_chars writes the shortest text that gives the same double, so 0.1 is
    // "0.1" and fits the buffer with room to spare. A double of 3.0 is written "3" and reads back
    // as an integer of equal value.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
    return ec == std::errc() ? std::string(buf, end) : describeNumber(number);
}

Value KXTypeNumberHelper::objectFromString(std::string_view text) {
    // The data form goes first so that stored text means the same under any locale: "1.234" is a
    // little over one here, even where the point groups thousands.
    if (auto n = numberFromPOSIXString(text)) return *n;
    const plat::NumberFormatter& f = KXTypeFormatterCache::numberFormatter(plat::Locale::current(), NumberStyle::Decimal);
    if (auto n = f.numberFromString(text)) return *n;
    _KXLogVerbose(kKXLogWarning, "Unable to interpret string as a number: %@", text);
    return {};
}

Value KXTypeNumberHelper::numberFromUserText(std::string_view text) {
    const plat::NumberFormatter& f = KXTypeFormatterCache::numberFormatter(plat::Locale::current(), NumberStyle::Decimal);
    // The reverse order of objectFromString, because a typed "1.234" may mean 1234 in the user's
    // locale. Text that neither form reads gives an absent value, with no warning logged.
    if (auto n = f.numberFromString(text)) return *n;
    if (auto n = numberFromPOSIXString(text)) return *n;
    return {};
}

}  // namespace kx

// ---- Sizes

namespace kx {

namespace {

// The rating control's size for five cells of the style's size code (-3, small, when unset):
// cells of side 30, 25, 20, 15, 10 for the codes -6 to -2, 1.8 sides apart.
plat::Size ratingSize(const Ref<KXStyle>& style, double width) {
    int code = KXTypeSizing::elementSizeOf(KXTypeSizing::styleOr(style, "global"));
    if (code == kKXStyleUnsetSize) code = -3;
    static constexpr double kSides[] = {30, 25, 20, 15, 10};
    // A code outside -6 to -2 gives an empty size, and the test also keeps the array index below
    // in range.
    if (code < -6 || code > -2) return {};
    const double side = kSides[code + 6];
    // Code -3 picks index 3, side 15: 5 * 15 * 1.8 makes 135 wide and 15 high. A limit of 100
    // would cut the width alone.
    plat::Size size{static_cast<double>(checkedInteger<int>(5 * side)) * 1.8, side};
    if (size.width > width) size.width = width;
    return size;
}

}  // namespace

// A rating's size depends on the style and the width limit alone, so the object is not read for
// it. Other formats measure the same string the display view would show.
plat::Size KXTypeNumberHelper::getCGSizeForObjectAtKeyPathWithFormatAndStyleDontExceedWidth(
    const Value& object, std::string_view keyPath, std::string_view format, const Ref<KXStyle>& style, double width) {
    if (format == kKXTypeNumber_Rating) return ratingSize(style, width);
    Value value =
        KXDataTypeHelper::getPathObjectOfTypeWithFormatForObjectAtKeyPath(kKXDataTypeNumber, format, object, keyPath);
    return KXTypeSizing::oneLineSize(getDisplayStringForObjectWithFormat(value, format), style, width);
}

plat::Size KXTypeNumberHelper::getDefaultCGSizeForFormatAndStyleDontExceedWidth(std::string_view format,
                                                                                const Ref<KXStyle>& style,
                                                                                double width) {
    if (format == kKXTypeNumber_Rating) return ratingSize(style, width);
    return {width, KXTypeSizing::lineHeight(style)};
}

plat::Size KXTypeNumberHelper::getEditCGSizeForFormatAndStyleDontExceedWidth(std::string_view format,
                                                                             const Ref<KXStyle>& style, double width) {
    if (format == kKXTypeNumber_Rating) return ratingSize(style, width);
    return {width, KXTypeSizing::lineHeight(style) + 7};
}

plat::Size KXTypeNumberHelper::getPreferredCGSizeForFormatAndStyle(std::string_view format, const Ref<KXStyle>& style) {
    // Differs from the minimum size below only in the last flag, so both follow one shared rule.
    return KXTypeSizing::preferredSize<KXTypeNumberHelper>(format, style, false);
}

plat::Size KXTypeNumberHelper::getMinimumCGSizeForFormatAndStyle(std::string_view format, const Ref<KXStyle>& style) {
    return KXTypeSizing::preferredSize<KXTypeNumberHelper>(format, style, true);
}

}  // namespace kx

// ---- Views and editors

namespace kx {

namespace {

bool isRatingView(const Ref<plat::View>& view) { return view && view->classNameText() == "KXRating"; }

// The fallback of -3 must stay equal to the one in ratingSize, so that the cells drawn match the
// space measured.
int ratingCode(const Ref<KXStyle>& style) {
    int code = KXTypeSizing::elementSizeOf(KXTypeSizing::styleOr(style, "global"));
    return code == kKXStyleUnsetSize ? -3 : code;
}

Value fetchNumber(const Value& object, std::string_view keyPath, std::string_view format) {
    return KXDataTypeHelper::getPathObjectOfTypeWithFormatForObjectAtKeyPath(kKXDataTypeNumber, format, object, keyPath);
}

// A rating shows its value in the rating control, or as stars where that stands in.
void showRating(const Ref<plat::View>& view, const Value& value) {
    // The fraction is dropped before either path, so control and text agree on 3 for 3.9. The
    // clamp to 0..5 belongs to the text path.
    const std::int64_t n = KXTypeNumberHelper::saturatedInteger(value);
    if (isRatingView(view)) KXTypeViews::setIfAnswered(view, "value", Value(n));
    else KXTypeViews::setText(view, KXTypeNumberHelper::ratingString(Value(n)));
}

}  // namespace

Ref<plat::View> KXTypeNumberHelper::createDisplayViewWithFormatAndStyle(std::string_view format,
                                                                        const Ref<KXStyle>& style) {
    if (format != kKXTypeNumber_Rating) return KXTypeViews::makeLabel(style);
    Ref<plat::View> rating = KXTypeViews::makeRating(style);
    KXTypeViews::setIfAnswered(rating, "cellSize", Value(ratingCode(style)));
    KXTypeViews::setIfAnswered(rating, "alignment", Value(1));
    // Display only: touches must not change the stars.
    rating->setUserInteractionEnabled(false);
    return rating;
}

Ref<plat::View> KXTypeNumberHelper::createDisplayViewForObjectAtKeyPathWithFormatAndStyle(const Value&,
                                                                                         std::string_view,
                                                                                         std::string_view format,
                                                                                         const Ref<KXStyle>& style) {
    // Empty: the caller fills it with updateDisplayView.
    return createDisplayViewWithFormatAndStyle(format, style);
}

void KXTypeNumberHelper::updateDisplayViewWithObjectAtKeyPathWithFormat(const Ref<plat::View>& view,
                                                                        const Value& object, std::string_view keyPath,
                                                                        std::string_view format) {
    Value value = fetchNumber(object, keyPath, format);
    // An absent rating counts as 0 and an absent number as empty text, so a view used again does
    // not keep its last value.
    if (format == kKXTypeNumber_Rating) showRating(view, value.isAbsent() ? Value(0) : value);
    else KXTypeViews::setText(view, getDisplayStringForObjectWithFormat(value, format));
}

Ref<plat::View> KXTypeNumberHelper::createEditViewWithFormatAndStyle(std::string_view format,
                                                                     const Ref<KXStyle>& style) {
    if (format == kKXTypeNumber_Rating) {
        Ref<plat::View> rating = KXTypeViews::makeRating(style);
        KXTypeViews::setIfAnswered(rating, "maximumValue", Value(5));
        KXStyleManager::setupViewWithStyle(rating, style);
        return rating;
    }
    return KXTypeViews::makeTextField(style, false);
}

Ref<plat::View> KXTypeNumberHelper::createEditViewForObjectAtKeyPathWithFormatAndStyle(const Value& object,
                                                                                      std::string_view keyPath,
                                                                                      std::string_view format,
                                                                                      const Ref<KXStyle>& style) {
    Ref<plat::View> view = createEditViewWithFormatAndStyle(format, style);
    Value value = fetchNumber(object, keyPath, format);
    if (format == kKXTypeNumber_Rating) showRating(view, value);
    else KXTypeViews::setText(view, getDisplayStringForObjectWithFormat(value, format));
    return view;
}

void KXTypeNumberHelper::updateEditViewWithObjectAtKeyPathWithFormat(const Ref<plat::View>& view, const Value& object,
                                                                     std::string_view keyPath,
                                                                     std::string_view format) {
    Value value = fetchNumber(object, keyPath, format);
    // Unlike the display update, a missing number leaves the view as it is, so typed text is not
    // wiped.
    if (!value.isNumber()) return;
    if (isRatingView(view)) showRating(view, value);
    else KXTypeViews::setText(view, getDisplayStringForObjectWithFormat(value, format));
}

// The view's class decides how it is read, and the format is ignored. Unreadable text gives an
// absent value.
Value KXTypeNumberHelper::getValueFromEditViewAndFormat(const Ref<plat::View>& view, std::string_view) {
    if (isRatingView(view)) return Value(KXTypeViews::getIfAnswered(view, "value").int64Value());
    // What the user typed reads in the locale's form first.
    return numberFromUserText(KXTypeViews::text(view).str());
}

Ref<Object> KXTypeNumberHelper::createEditViewControllerWithFormat(std::string_view format) {
    // Made by name: the text has to match the class registered with KX_CLASS in the editor's own
    // source.
    return KXTypeViews::makeEditor("KXTypeNumberEditViewController", format, {}, {}, false);
}

Ref<Object> KXTypeNumberHelper::createEditViewControllerForObjectAtKeyPathWithFormat(const Value& object,
                                                                                    std::string_view keyPath,
                                                                                    std::string_view format) {
    return KXTypeViews::makeEditor("KXTypeNumberEditViewController", format, object, keyPath, true);
}

}  // namespace kx
