#pragma once
// Values by data type number: text 1, number 2, date-time 3, boolean 4, image 10,
// reference 100. Only what the foundation needs so far.
#include <string_view>

#include "platform/runtime/Value.h"

namespace kx {

inline constexpr int kKXDataTypeText = 1;
inline constexpr int kKXDataTypeNumber = 2;
inline constexpr int kKXDataTypeDateTime = 3;
inline constexpr int kKXDataTypeBoolean = 4;
inline constexpr int kKXDataTypeImage = 10;
inline constexpr int kKXDataTypeReference = 100;

class KXDataTypeHelper {
public:
    // The default value of a type: empty text, 0, the current date, NO; absent for images and
    // any other type number. The format does not change it yet.
    static Value getDefaultValueForTypeWithFormat(int type, const Value& format);

    // The type number of a value: 0 for absent, text 1, a boolean 4, other numbers 2, a date
    // 3; anything else 0 (images join when the image type does).
    static int getDataTypeForObject(const Value& object);
    // The value unchanged when it already has the type; otherwise its display text parsed as
    // the type, absent when it does not parse. Text becomes a number only when all of it
    // reads as one; booleans read "YES"/"NO", "true"/"false", "1"/"0". Dates are not parsed
    // until the date formats exist, so coercing to a date gives absent.
    static Value coerceObjectToType(const Value& object, int type);
    // The display text of a value in its type's default form; absent for absent values and
    // references. The format is not applied yet (the type formats come with the type system).
    static Value getDisplayStringForPathObjectWithFormat(const Value& object, const Value& format);
    // YES for an absent object, an absent or null value at the path, empty text, or a number
    // below 0.0001 (negative ones included); NO for anything else.
    static bool objectIsEmptyAtKeyPath(const Value& object, std::string_view keyPath);
    // The default display size of a value of a type; until text measurement exists this is
    // the widest allowed width and the height of one line (30).
    struct DisplaySize {
        double width = 0;
        double height = 0;
    };
    static DisplaySize getDefaultCGSizeForTypeWithFormatAndStyleDontExceedWidth(int type, const Value& format,
                                                                                 const Value& style, double maxWidth);

    // The type a format identifier belongs to: absent or empty is text (1); an identifier
    // that is not in the table gives 0.
    static int getDataTypeForFormat(const Value& format);
    // "t[A9@]", "n[num]", "dt[dt]", "b[Yes/No]", "p[std]", "r[contact]"; absent for other numbers.
    static Value getDefaultFormatForType(int type);
    // The type of the value at the key path (the object itself for an empty path); 0 when
    // there is none.
    static int getDataTypeForObjectAtKeyPath(const Value& object, std::string_view keyPath);
    // The display text of the value at the key path in the format; absent when there is no
    // value or it cannot be shown.
    static Value getDisplayStringForObjectAtKeyPathWithFormat(const Value& object, std::string_view keyPath,
                                                              const Value& format);
};

}  // namespace kx
