#pragma once
// A layout node that shows one value through its display definition, optionally with a label.
// A layout pass leaves the value's and the label's rectangles and the styles it used.
#include <optional>
#include <string>

#include "engine/ui/KXLayoutNode.h"

namespace kx {

class KXDisplayDefinition;
class KXStyle;

class KXLayoutLeaf : public KXLayoutNode {
    KX_DECLARE_CLASS(KXLayoutLeaf)

public:
    std::optional<std::string> uid_;
    float marginLeft_ = 0;
    float marginRight_ = 0;
    float marginTop_ = 0;
    float marginBottom_ = 0;
    Ref<KXDisplayDefinition> displayDefinition_;

    // Computed by the layout.
    plat::Rect valueBounds;
    plat::Rect labelBounds;
    Ref<KXStyle> valStyle;
    Ref<KXStyle> lblStyle;
    // The styles made for the layout's earlier base styles, kept aside by the layout.
    Ref<KXStyle> keptValStyle;
    Ref<KXStyle> keptLblStyle;
    float labelWidth = 0;
    float labelHeight = 0;
    // Whether a size computation has measured the label since the styles were set.
    bool labelMeasured = false;

    Value uid() const { return uid_ ? Value(*uid_) : Value(); }
    // The value style: the base (when given) with the definition's style laid over it, else
    // the definition's style or "global". The label style likewise from the base label style
    // and the definition's label style, else that style or "label".
    void setStylesFromBaseStyleAndBaseLabelStyle(const Ref<KXStyle>& baseStyle, const Ref<KXStyle>& baseLabelStyle);

    const std::vector<std::string>& serializableProperties() const override;
};

}  // namespace kx
