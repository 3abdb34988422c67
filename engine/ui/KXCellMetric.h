#pragma once
// The measurement record of one row of the item-detail screen: the screen fills it while
// measuring (texts, sizes, styles, the value and its data type) and reads it back for the
// row's height and to configure the row's cell. It does nothing but reset itself.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/graphics/Geometry.h"
#include "platform/runtime/Class.h"

namespace kx {

class KXStyle;

class KXCellMetric : public Object {
    KX_DECLARE_CLASS(KXCellMetric)

public:
    KXCellMetric() { reset(); }

    // Label width 80, label height 16, everything else zero, NO or nil.
    void reset();

    // Where the row's type, format, label and styles come from; not owned.
    Weak<Object> typeSource;
    std::optional<std::string> keyPath;
    std::uint32_t type = 0;
    std::optional<std::string> format;
    float labelWidth = 80;
    float labelHeight = 16;
    Ref<KXStyle> labelStyle;
    Ref<KXStyle> valueStyle;
    Ref<KXStyle> badgeStyle;
    bool alternatingRow = false;
    bool valueWrap = false;
    std::optional<std::string> labelText;
    std::optional<std::string> valueText;
    std::optional<std::string> badgeText;
    plat::Size labelCGSize;
    plat::Size valueCGSize;
    Value pathObject;  // the value itself, taken from the item at keyPath
    float estimatedContentWidth = 0;
    float rowHeight = 0;
};

}  // namespace kx
