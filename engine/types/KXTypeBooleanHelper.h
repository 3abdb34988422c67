#pragma once
// The boolean type (4): booleans shown as the format's localized words or "1"/"0", and
// parsed back from those words (any letter case) and a few fixed short forms.
#include <string>
#include <string_view>

#include "platform/runtime/Value.h"

namespace kx {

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
};

}  // namespace kx
