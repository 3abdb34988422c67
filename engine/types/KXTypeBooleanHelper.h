#pragma once
// The boolean type (4): booleans shown as the format's localized words or "1"/"0", and
// parsed back from those words (any letter case) and a few fixed short forms.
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

class KXTypeBooleanHelper {
public:
    KXTypeBooleanHelper() = delete;

    // NO and YES.
    static Value getDefaultValueForFormat(std::string_view format);
    static Value getSampleValueForFormat(std::string_view format);
    // "" for absent; else the format's word for the value's truth.
    static std::string getDisplayStringForObjectWithFormat(const Value& value, std::string_view format);
    // The word of a truth value in the format ("b[1/0]" and unknown formats: "1" and "0").
    static std::string displayWordForFormat(bool value, std::string_view format);
    // The localized yes/no, true/false and on/off words, then "y", "n", "1", "0"; absent with
    // a warning otherwise.
    static Value objectFromString(std::string_view text);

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
