#pragma once
// The image type (10): images shown in square sizes chosen by the format, and the rectangle
// arithmetic every image-showing view uses: fitting a size into a rectangle by a scaling
// mode, placing it by alignment and position, staging a view outside a rectangle for a
// sliding transition.
#include <string>
#include <string_view>

#include "platform/graphics/Geometry.h"
#include "platform/runtime/Value.h"

namespace kx {

class KXTypeImageHelper {
public:
    KXTypeImageHelper() = delete;

    // Absent: there is no stock image value.
    static Value getDefaultValueForFormat(std::string_view format);
    static Value getSampleValueForFormat(std::string_view format);
    // The localized "plcImage" for any value.
    static std::string getDisplayStringForObjectWithFormat(const Value& value, std::string_view format);
    // Images cannot be read from text: absent with a warning.
    static Value objectFromString(std::string_view text);
};

}  // namespace kx
