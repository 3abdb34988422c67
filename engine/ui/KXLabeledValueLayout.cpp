/*
 * Computes where a label and its value go inside a rectangle: it takes off the inset, cuts the
 * label's part from what is left, and aligns the value in the remainder.
 */
#include "engine/ui/KXLabeledValueLayout.h"

#include <algorithm>

#include "engine/ui/KXStyle.h"

namespace kx {

KXLabeledValueRects KXLabeledValueLayout(const plat::Rect& rect, plat::Size inset, plat::Size valueSize,
                                         const KXStyle* valueStyle, plat::Size labelSize, const KXStyle* labelStyle,
                                         double labelWidth, double gap) {
    const double dx = inset.width, dy = inset.height;
    const double ix = rect.origin.x + dx, iy = rect.origin.y + dy;
    const double iw = rect.size.width - 2 * dx, ih = rect.size.height - 2 * dy;
    const double lh = labelSize.height, W = labelWidth;
    const unsigned position = labelStyle ? labelStyle->elementPosition_ : 0;

    KXLabeledValueRects out;
    plat::Rect area(ix, iy, iw, ih);
    // With no label width, or position 6, the label rectangle keeps its default and the value gets
    // the whole inset area.
    if (W > 0 && position != 6) {
        // Take a 300 by 40 rectangle at 0,0, inset 5, label width 80, label height 20 and gap 4.
        // Position 3 gives a label at 5,10 sized 76 by 20 and a value area at 90,5 sized 205 by
        // 30. The horizontal inset is used again between the columns, so 9 units separate them.
        // Positions 1 and 5 stack the two instead, leaving the value 10 units of height.
        switch (position) {
            case 1:
                out.label = {ix, iy, iw - gap, lh};
                area = {ix, iy + lh, iw, ih - lh};
                break;
            case 3:
                out.label = {ix, iy + (ih - lh) / 2, W - gap, lh};
                area = {ix + W + dx, iy, iw - W - dx, ih};
                break;
            case 4:
                out.label = {ix, iy + ih - lh, W - gap, lh};
                area = {ix + W + dx, iy, iw - W - dx, ih};
                break;
            case 5:
                out.label = {ix, iy + ih - lh, iw - gap, lh};
                area = {ix, iy, iw, ih - lh};
                break;
            default:
                out.label = {ix, iy, W - gap, lh};
                area = {ix + W + dx, iy, iw - W - dx, ih};
                break;
        }
        out.label.size.width = std::max(0.0, out.label.size.width);
        // A label wider than the row leaves the value no room rather than a negative width.
        area.size.width = std::max(0.0, area.size.width);
    }

    const unsigned alignment = valueStyle ? valueStyle->elementAlignment_ : 0;
    const unsigned valuePosition = valueStyle ? valueStyle->elementPosition_ : 0;
    // The value keeps its given size and is only moved. In the area at 90,5 sized 205 by 30, a 50
    // by 20 value with alignment 3 and position 3 lands at 245,10.
    out.value.size = valueSize;
    out.value.origin.x = alignment == 2   ? area.origin.x + (area.size.width - valueSize.width) / 2
                         : alignment == 3 ? area.origin.x + area.size.width - valueSize.width
                                          : area.origin.x;
    out.value.origin.y = valuePosition == 3   ? area.origin.y + (area.size.height - valueSize.height) / 2
                         : valuePosition == 4 ? area.origin.y + area.size.height - valueSize.height
                                              : area.origin.y;
    return out;
}

}  // namespace kx
