#pragma once
// The data type system's single entry point: type numbers and format identifiers with their
// localized names, the class of a value, the property-name guessing that picks a title,
// description, image, phone, address, e-mail, HTML, URL or date field out of any item, and
// reading, displaying, parsing, coercing and measuring values by type. Class operations only;
// each type's own rules live in its helper (KXTypeTextHelper, KXTypeNumberHelper,
// KXTypeDateTimeHelper, KXTypeBooleanHelper, KXTypeImageHelper).
//
// Formats are plain text: an absent format and the empty one mean the same everywhere.
// Callable from any thread: the tables are built once, formatters are kept per thread.
#include <string>
#include <string_view>
#include <vector>

#include "platform/graphics/Geometry.h"
#include "platform/runtime/Value.h"

namespace kx {

class KXStyle;
class Object;
}  // namespace kx

namespace plat {
class View;
}  // namespace plat

namespace kx {

inline constexpr unsigned kKXDataTypeUnknown = 0;
inline constexpr unsigned kKXDataTypeText = 1;
inline constexpr unsigned kKXDataTypeNumber = 2;
inline constexpr unsigned kKXDataTypeDateTime = 3;
inline constexpr unsigned kKXDataTypeBoolean = 4;
inline constexpr unsigned kKXDataTypeImage = 10;
inline constexpr unsigned kKXDataTypeReference = 100;

// Text formats.
inline constexpr std::string_view kKXTypeText_SingleLine = "t[A9@]";
inline constexpr std::string_view kKXTypeText_SingleLineSecure = "t[*]";
inline constexpr std::string_view kKXTypeText_MultipleLines = "t[A9@+]";
inline constexpr std::string_view kKXTypeText_MultipleLinesRaw = "t[A9@+*]";
inline constexpr std::string_view kKXTypeText_MultipleLinesClean = "t[A9@+$]";
inline constexpr std::string_view kKXTypeText_Prettify = "t[sentence]";
inline constexpr std::string_view kKXTypeText_PrettifyTitle = "t[title]";
inline constexpr std::string_view kKXTypeText_URLEncode = "t[urlencode]";
inline constexpr std::string_view kKXTypeText_Image = "t[img]";
inline constexpr std::string_view kKXTypeText_Photo = "t[photo]";
inline constexpr std::string_view kKXTypeText_Html = "t[html]";
inline constexpr std::string_view kKXTypeText_Url = "t[url]";
inline constexpr std::string_view kKXTypeText_YouTube = "t[yt]";
inline constexpr std::string_view kKXTypeText_Phone = "t[phone]";
// Number formats.
inline constexpr std::string_view kKXTypeNumber_AnyNumber = "n[num]";
inline constexpr std::string_view kKXTypeNumber_PositiveNumber = "n[posnum]";
inline constexpr std::string_view kKXTypeNumber_Integer = "n[int]";
inline constexpr std::string_view kKXTypeNumber_PositiveInteger = "n[posint]";
inline constexpr std::string_view kKXTypeNumber_MoneyValue = "n[$]";
inline constexpr std::string_view kKXTypeNumber_Rating = "n[0-5]";
inline constexpr std::string_view kKXTypeNumber_ByteValue = "n[bytes]";
inline constexpr std::string_view kKXTypeNumber_Percentage = "n[%]";
// Date-time formats.
inline constexpr std::string_view kKXTypeDateTime_ShortDateTime = "dt[sdt]";
inline constexpr std::string_view kKXTypeDateTime_DateTime = "dt[dt]";
inline constexpr std::string_view kKXTypeDateTime_LongDateTime = "dt[ldt]";
inline constexpr std::string_view kKXTypeDateTime_ShortDate = "dt[sd]";
inline constexpr std::string_view kKXTypeDateTime_Date = "dt[d]";
inline constexpr std::string_view kKXTypeDateTime_LongDate = "dt[ld]";
inline constexpr std::string_view kKXTypeDateTime_Time = "dt[t]";
inline constexpr std::string_view kKXTypeDateTime_MilitaryTime = "dt[mt]";
inline constexpr std::string_view kKXTypeDateTime_StandardGMT = "dt[gmt]";
inline constexpr std::string_view kKXTypeDateTime_UnixTime = "dt[ut]";
inline constexpr std::string_view kKXTypeDateTime_RFC822 = "dt[rfc822]";
inline constexpr std::string_view kKXTypeDateTime_W3CISO = "dt[w3ciso]";
inline constexpr std::string_view kKXTypeDateTime_CompactISO = "dt[cmpiso]";
// Boolean formats ("b[1/0]" has no constant of its own).
inline constexpr std::string_view kKXTypeBoolean_YesNo = "b[Yes/No]";
inline constexpr std::string_view kKXTypeBoolean_TrueFalse = "b[True/False]";
inline constexpr std::string_view kKXTypeBoolean_OnOff = "b[On/Off]";
// Image formats; "p[0x0]" is understood by the image type but listed nowhere.
inline constexpr std::string_view kKXTypeImage_Standard = "p[std]";
inline constexpr std::string_view kKXTypeImage_Zero = "p[0x0]";
inline constexpr std::string_view kKXTypeImage_ExtraSmall = "p[40x40]";
inline constexpr std::string_view kKXTypeImage_Small = "p[80x80]";
inline constexpr std::string_view kKXTypeImage_Medium = "p[160x160]";
inline constexpr std::string_view kKXTypeImage_Large = "p[320x320]";
inline constexpr std::string_view kKXTypeImage_ExtraLarge = "p[640x640]";

class KXDataTypeHelper {
public:
    KXDataTypeHelper() = delete;

    // ---- The type table ----

    // Builds the tables once (also done by every table operation).
    static void setupTypeArrays();
    // 1, 2, 3, 4, 10, 100 and their localized names.
    static const std::vector<unsigned>& getTypes();
    static const std::vector<std::string>& getLocalizedTypeNames();
    // The localized "plcUnknown" for a number not in the list.
    static std::string getLocalizedTypeNameForType(unsigned type);
    static std::string getLocalizedTypeNameForObject(const Value& object);
    // Every listed format (45) and its localized name, in table order.
    static const std::vector<std::string>& getFormats();
    static const std::vector<std::string>& getLocalizedFormatNames();
    // The formats of one type; null for 100 and unknown numbers.
    static const std::vector<std::string>* getFormatsForType(unsigned type);
    static const std::vector<std::string>* getLocalizedFormatNamesForType(unsigned type);
    // The default format; empty for numbers other than the six types.
    static std::string getDefaultFormatForType(unsigned type);
    // The localized "plcCustom" for a format not in the list.
    static std::string getLocalizedFormatNameForFormat(std::string_view format);
    // 1 for the empty format, the listed format's type, else 0 (custom formats, "p[0x0]",
    // "r[contact]").
    static unsigned getDataTypeForFormat(std::string_view format);
    // Absent or null 0, text 1, a boolean 4 (never the integer 0 or 1), other numbers 2,
    // a date 3, an image 10; containers and other objects 0.
    static unsigned getDataTypeForObject(const Value& object);
    static unsigned getDataTypeForObjectAtKeyPath(const Value& object, std::string_view keyPath);
    // The value a new field starts with, and one that previews the format; the type's
    // default format stands in for an empty one. Absent for other types.
    static Value getDefaultValueForTypeWithFormat(unsigned type, std::string_view format);
    static Value getSampleValueForTypeWithFormat(unsigned type, std::string_view format);

    // ---- Property finders ----

    // The first name of the list the object has (exact: a dictionary entry that is present,
    // or a property the object answers; fuzzy: a key whose lower-case form holds the name).
    // The result is the list's name, not the key; empty when none matches.
    static std::string findPropertyInObjectFromArrayFuzzyMatching(const Value& object,
                                                                  const std::vector<std::string>& names, bool fuzzy);
    // The title and description finders fall back to "className", "uid", "KXClass" or
    // "description" when the lists find nothing.
    static std::string findTitlePropertyInObjectFuzzyMatch(const Value& object, bool fuzzy);
    static std::string findDescriptionPropertyInObjectFuzzyMatch(const Value& object, bool fuzzy);
    static std::string findTypePropertyInObjectFuzzyMatch(const Value& object, bool fuzzy);
    static std::string findImagePropertyInObjectFuzzyMatch(const Value& object, bool fuzzy);
    static std::string findPhonePropertyInObjectFuzzyMatch(const Value& object, bool fuzzy);
    static std::string findAddressPropertyInObjectFuzzyMatch(const Value& object, bool fuzzy);
    static std::string findEmailPropertyInObjectFuzzyMatch(const Value& object, bool fuzzy);
    static std::string findHtmlPropertyInObjectFuzzyMatch(const Value& object, bool fuzzy);
    static std::string findUrlPropertyInObjectFuzzyMatch(const Value& object, bool fuzzy);
    static std::string findDatetimePropertyInObjectFuzzyMatch(const Value& object, bool fuzzy);
    // The image-list name whose value is an image; empty otherwise.
    static std::string findUIImagePropertyInObjectFuzzyMatch(const Value& object, bool fuzzy);

    // Exact: the list holds the name; fuzzy: the lower-case name holds a list entry.
    static bool isNamedPropertyFromNamesFuzzyMatch(std::string_view name, const std::vector<std::string>& names,
                                                   bool fuzzy);
    static bool isTitlePropertyFuzzyMatch(std::string_view name, bool fuzzy);
    // "description" is always one.
    static bool isDescriptionPropertyFuzzyMatch(std::string_view name, bool fuzzy);
    static bool isTypePropertyFuzzyMatch(std::string_view name, bool fuzzy);
    static bool isImagePropertyFuzzyMatch(std::string_view name, bool fuzzy);
    static bool isPhonePropertyFuzzyMatch(std::string_view name, bool fuzzy);
    static bool isAddressPropertyFuzzyMatch(std::string_view name, bool fuzzy);
    static bool isEmailPropertyFuzzyMatch(std::string_view name, bool fuzzy);
    static bool isHtmlPropertyFuzzyMatch(std::string_view name, bool fuzzy);
    static bool isUrlPropertyFuzzyMatch(std::string_view name, bool fuzzy);
    static bool isDatetimePropertyFuzzyMatch(std::string_view name, bool fuzzy);

    // Property name -> value of any object: a dictionary whole, a serializable record's
    // non-absent configuration keys, any other object its title, description and type
    // properties and "className". A hint (an array of keys, or a layout whose display
    // definitions name key paths) keeps only those keys.
    static Ref<Dictionary> getPropertyDictionaryForObjectWithHint(const Value& object, const Value& hint);

    // ---- Values by type ----

    // The value at the key path (the object itself for an empty path), normalised and,
    // where the type or format asks for one, converted to that type: absent when it cannot
    // be. Numbers 0 and 1 become booleans where a boolean is asked for or declared.
    static Value getPathObjectOfTypeWithFormatForObjectAtKeyPath(unsigned type, std::string_view format,
                                                                 const Value& object, std::string_view keyPath);
    // Display text of a value in a format (the value's default format when empty).
    static std::string getDisplayStringForPathObjectWithFormat(const Value& value, std::string_view format);
    static std::string getDisplayStringForObjectAtKeyPathWithFormat(const Value& object, std::string_view keyPath,
                                                                    std::string_view format);
    // The text that shows a field's value, for every place that shows it (a form's button or
    // read-only field, a pick editor's rows, wheel and current value, a detail row): the display
    // value paired with the first legal value equal to it, unless the actual values are asked
    // for; else its display string in the format. A display value that is not text shows its
    // display string; an empty or absent one leaves the value's own.
    static std::string getDisplayStringForValueAmongLegalValuesWithFormat(const Value& value,
                                                                         const Ref<Array>& legalValues,
                                                                         const Ref<Array>& legalDisplayValues,
                                                                         std::string_view format,
                                                                         bool actualValues = false);
    // The same for the legal value at the index (absent past the list's end).
    static std::string getDisplayStringForLegalValueAtIndexWithFormat(long index, const Ref<Array>& legalValues,
                                                                    const Ref<Array>& legalDisplayValues,
                                                                    std::string_view format);
    // "fmt[...]" applied to the value (only the first "%@" and "%%" are substituted); for
    // other formats the value's description.
    static std::string getCustomDisplayStringForObjectAtKeyPathWithFormat(const Value& object,
                                                                         std::string_view keyPath,
                                                                         std::string_view format);
    // Text parsed as the type; absent when it does not parse or the type has no helper.
    static Value objectFromStringWithType(std::string_view text, unsigned type);
    // The value unchanged when it has the type, else converted: numbers and dates meet as
    // seconds since 1970, numbers become exact text, booleans the numbers 1 and 0; other
    // values go through their display text. Absent when it cannot be converted.
    static Value coerceObjectToType(const Value& value, unsigned type);
    // YES for an absent object or value, a null, the empty text, or a number within 0.0001
    // of zero; dates, booleans, images and other values are never empty.
    static bool objectIsEmptyAtKeyPath(const Value& object, std::string_view keyPath);

    // ---- Sizes ----

    static plat::Size getCGSizeForObjectAtKeyPathWithFormatAndStyleDontExceedWidth(const Value& object,
                                                                                   std::string_view keyPath,
                                                                                   std::string_view format,
                                                                                   const Ref<KXStyle>& style,
                                                                                   double width);
    static plat::Size getDefaultCGSizeForTypeWithFormatAndStyleDontExceedWidth(unsigned type, std::string_view format,
                                                                               const Ref<KXStyle>& style, double width);
    static plat::Size getEditCGSizeForTypeWithFormatAndStyleDontExceedWidth(unsigned type, std::string_view format,
                                                                            const Ref<KXStyle>& style, double width);
    static plat::Size getPreferredCGSizeForTypeWithFormatAndStyle(unsigned type, std::string_view format,
                                                                  const Ref<KXStyle>& style);
    static plat::Size getMinimumCGSizeForTypeWithFormatAndStyle(unsigned type, std::string_view format,
                                                                const Ref<KXStyle>& style);
    // ---- Views and editor screens
    // The engine's views where they exist (see KXTypeViews.h); a label for values of no
    // known type; null for references.
    static Ref<plat::View> createDisplayViewForTypeWithFormatAndStyle(unsigned type, std::string_view format,
                                                                      const Ref<KXStyle>& style);
    // Typed by the value (by the format when there is none) and filled.
    static Ref<plat::View> createDisplayViewForObjectAtKeyPathWithFormatAndStyle(const Value& object,
                                                                                 std::string_view keyPath,
                                                                                 std::string_view format,
                                                                                 const Ref<KXStyle>& style);
    static void updateDisplayViewWithObjectAtKeyPathWithFormat(const Ref<plat::View>& view, const Value& object,
                                                               std::string_view keyPath, std::string_view format);
    static Ref<plat::View> createEditViewForTypeWithFormatAndStyle(unsigned type, std::string_view format,
                                                                   const Ref<KXStyle>& style);
    static Ref<plat::View> createEditViewForObjectAtKeyPathWithFormatAndStyle(const Value& object,
                                                                              std::string_view keyPath,
                                                                              std::string_view format,
                                                                              const Ref<KXStyle>& style);
    static void updateEditViewWithObjectAtKeyPathWithFormat(const Ref<plat::View>& view, const Value& object,
                                                            std::string_view keyPath, std::string_view format);
    // A styled button whose tap the showing screen decides; it carries the value.
    static Ref<plat::View> createModalEditViewForTypeWithFormatAndStyle(unsigned type, std::string_view format,
                                                                        const Ref<KXStyle>& style);
    // The button's title and value from the object; an absent value leaves it as it is.
    static void updateModalEditViewWithObjectAtKeyPathWithFormat(const Ref<plat::View>& view, const Value& object,
                                                                 std::string_view keyPath, std::string_view format);
    static Value getValueFromEditViewForTypeAndFormat(const Ref<plat::View>& view, unsigned type,
                                                      std::string_view format);
    // The type's editor screen with the style as its input style; null (logged) for types
    // without an editor and while the editor classes are not available.
    static Ref<Object> createEditViewControllerForTypeWithFormatAndStyle(unsigned type, std::string_view format,
                                                                         const Ref<KXStyle>& style);
    // The editor for the value at the key path: a pick editor when the object is a type
    // source with legal values for it, else the type's editor; suggested values and the
    // style are handed on.
    static Ref<Object> createEditViewControllerForObjectAtKeyPathWithFormatAndStyle(const Value& object,
                                                                                    std::string_view keyPath,
                                                                                    std::string_view format,
                                                                                    const Ref<KXStyle>& style);
    static Ref<Object> createPickViewControllerForTypeWithFormatAndStyle(unsigned type, std::string_view format,
                                                                         const Ref<KXStyle>& style);
    static Ref<Object> createPickViewControllerForObjectAtKeyPathWithFormatAndStyle(const Value& object,
                                                                                    std::string_view keyPath,
                                                                                    std::string_view format,
                                                                                    const Ref<KXStyle>& style);
};

}  // namespace kx
