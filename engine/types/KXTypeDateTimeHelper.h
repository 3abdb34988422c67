#pragma once
// The date-time type (3): thirteen display formats (locale styles, fixed patterns, epoch
// seconds, RFC 822, two ISO 8601 forms) or any other format taken as a date pattern; the
// parse cascade for the date texts that feeds and services deliver; normalisation of new
// values to whole seconds, midnight or a fixed day.
//
// Machine forms (GMT, RFC 822, ISO, and every parse pattern) read and write English names in
// the Gregorian calendar whatever the device's locale; styles and configured patterns follow
// the current locale.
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

class KXTypeDateTimeHelper {
public:
    KXTypeDateTimeHelper() = delete;

    // The date rounded to the nearest second; for the date formats local midnight of its
    // day, for the time formats its time of day on 1 January 2001 (system time zone).
    static Date adjustValueForFormat(Date date, std::string_view format);
    // The date picked in an editor of the format, for a value that was `existing` before: a
    // date or a time format shows only part of it, and the part not shown is the existing
    // value's (its time of day, or its day), to the fraction of a second. With no existing
    // date, as adjustValueForFormat.
    static Date adjustEditedValueForFormat(Date picked, const Value& existing, std::string_view format);
    // The current moment adjusted for the format.
    static Value getDefaultValueForFormat(std::string_view format);
    static Value getSampleValueForFormat(std::string_view format);
    // "" for absent.
    static std::string getDisplayStringForObjectWithFormat(const Value& value, std::string_view format);
    // The first of the patterns that reads the whole text, then the zone-offset forms with
    // their colon dropped, then seconds since 1970 for a text of digits only; absent with a
    // warning otherwise.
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
