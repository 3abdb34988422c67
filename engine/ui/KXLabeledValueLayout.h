#pragma once
// Splits a rectangle into a label rectangle and a value rectangle: the label style's position
// puts the label above, below or beside the value (or hides it), the value style's alignment
// and position place the value inside what is left.
#include "platform/graphics/Geometry.h"

namespace kx {

class KXStyle;

struct KXLabeledValueRects {
    plat::Rect value;
    plat::Rect label;
};

// `labelWidth` is the label's share of the width beside the value (0 or less: no label); the
// label size's width is not used. `gap` separates a side label from its value.
KXLabeledValueRects KXLabeledValueLayout(const plat::Rect& rect, plat::Size inset, plat::Size valueSize,
                                         const KXStyle* valueStyle, plat::Size labelSize, const KXStyle* labelStyle,
                                         double labelWidth, double gap);

}  // namespace kx
