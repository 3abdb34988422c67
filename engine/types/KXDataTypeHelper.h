#pragma once
// Values by data type number: text 1, number 2, date-time 3, boolean 4, image 10,
// reference 100. Only what the foundation needs so far.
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
};

}  // namespace kx
