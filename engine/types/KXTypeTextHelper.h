#pragma once
// The text type (1): how a text value is cleaned of markup for display in each text format,
// parsed, shown, edited and measured, and a width-fitting truncation with a trailing ellipsis.
#include <string>
#include <string_view>

#include "platform/graphics/Geometry.h"
#include "platform/runtime/Value.h"

namespace plat {
class Font;
class View;
}  // namespace plat

namespace kx {

class KXStyle;
class Object;

class KXTypeTextHelper {
public:
    KXTypeTextHelper() = delete;

    // The empty string for every format.
    static Value getDefaultValueForFormat(std::string_view format);
    // The localized "strSamplePhone" for "t[phone]", ten asterisks for "t[*]", else the
    // localized "strSampleText".
    static Value getSampleValueForFormat(std::string_view format);
    // The text as the format shows it: entities and markup turned into plain text, line
    // breaks for the multi-line format, ten asterisks for the secure one; "" for absent.
    static std::string getDisplayStringForObjectWithFormat(const Value& value, std::string_view format);
    // Text parses as itself.
    static Value objectFromString(std::string_view text);
    // Markup tags stripped, numeric character references converted, the two-character "\r"
    // and "\n" turned into line breaks and "&nbsp;" into a blank.
    static std::string cleanText(std::string_view text);

    // The string cut from the end, at least one character, with "..." appended, until it
    // fits the width in the font; the whole string when it fits; "" when not even "..." does.
    static std::string substringOfStringThatWillFitWidthWithFont(std::string_view text, double width,
                                                                 const plat::Font& font);

    // The small page that plays a video URL, the value escaped for the HTML attributes it
    // fills.
    static std::string videoPageForValue(std::string_view value);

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
