#pragma once
// The number type (2): decimal, integer, currency, star-rating, kilobyte and percentage
// display in the current locale, and parsing of number text.
#include <optional>
#include <string>
#include <string_view>

#include "platform/graphics/Geometry.h"
#include "platform/runtime/Value.h"

namespace plat {
class View;
}  // namespace plat

namespace kx {

class KXStyle;
class Object;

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

    // ---- Views and editors
    static Ref<plat::View> createDisplayViewWithFormatAndStyle(std::string_view format, const Ref<KXStyle>& style);
    static Ref<plat::View> createDisplayViewForObjectAtKeyPathWithFormatAndStyle(const Value& object,
                                                                                 std::string_view keyPath,
                                                                                 std::string_view format,
                                                                                 const Ref<KXStyle>& style);
    static void updateDisplayViewWithObjectAtKeyPathWithFormat(const Ref<plat::View>& view, const Value& object,
                                                               std::string_view keyPath, std::string_view format);
    static Ref<plat::View> createEditViewWithFormatAndStyle(std::string_view format, const Ref<KXStyle>& style);
    static Ref<plat::View> createEditViewForObjectAtKeyPathWithFormatAndStyle(const Value& object,
                                                                              std::string_view keyPath,
                                                                              std::string_view format,
                                                                              const Ref<KXStyle>& style);
    static void updateEditViewWithObjectAtKeyPathWithFormat(const Ref<plat::View>& view, const Value& object,
                                                            std::string_view keyPath, std::string_view format);
    static Value getValueFromEditViewAndFormat(const Ref<plat::View>& view, std::string_view format);
    // The type's editor screen; null when its class is not available.
    static Ref<Object> createEditViewControllerWithFormat(std::string_view format);
    static Ref<Object> createEditViewControllerForObjectAtKeyPathWithFormat(const Value& object,
                                                                            std::string_view keyPath,
                                                                            std::string_view format);

    // ---- Sizes (points); a null style falls back as each type says.
    static plat::Size getCGSizeForObjectAtKeyPathWithFormatAndStyleDontExceedWidth(const Value& object,
                                                                                   std::string_view keyPath,
                                                                                   std::string_view format,
                                                                                   const Ref<KXStyle>& style,
                                                                                   double width);
    static plat::Size getDefaultCGSizeForFormatAndStyleDontExceedWidth(std::string_view format,
                                                                       const Ref<KXStyle>& style, double width);
    static plat::Size getEditCGSizeForFormatAndStyleDontExceedWidth(std::string_view format,
                                                                    const Ref<KXStyle>& style, double width);
    static plat::Size getPreferredCGSizeForFormatAndStyle(std::string_view format, const Ref<KXStyle>& style);
    static plat::Size getMinimumCGSizeForFormatAndStyle(std::string_view format, const Ref<KXStyle>& style);
};

}  // namespace kx
