#pragma once
// Measuring shared by the type helpers: a style or its fallback, text in a style's font in
// one line or wrapped, and the preferred and minimum sizes every text-like type derives from
// its default size.
#include <string_view>

#include "platform/graphics/Geometry.h"
#include "platform/runtime/Value.h"

namespace kx {

class KXStyle;

class KXTypeSizing {
public:
    KXTypeSizing() = delete;

    // The style, else the one registered (or built in) under the id, else "global".
    static Ref<KXStyle> styleOr(const Ref<KXStyle>& style, std::string_view fallbackId);
    // The style's element size, -999 (unset) when there is no style.
    static int elementSizeOf(const Ref<KXStyle>& style);
    // One line in the style's font, at most `width` wide, the tail truncated; 0 x 0 for "".
    static plat::Size oneLineSize(std::string_view text, const Ref<KXStyle>& style, double width);
    // Wrapped at word boundaries inside `width` x 5000.
    static plat::Size wrappedSize(std::string_view text, const Ref<KXStyle>& style, double width);
    // The height of one line ("Yy") in the style's font.
    static double lineHeight(const Ref<KXStyle>& style);
    // A type helper's preferred size is its default size at the width of the style's element
    // size (the style "global" when none is given); the minimum takes half that width.
    template <class Helper>
    static plat::Size preferredSize(std::string_view format, const Ref<KXStyle>& style, bool minimum) {
        Ref<KXStyle> s = styleOr(style, "global");
        double width = defaultWidth(s);
        return Helper::getDefaultCGSizeForFormatAndStyleDontExceedWidth(format, s, minimum ? width / 2 : width);
    }

private:
    static double defaultWidth(const Ref<KXStyle>& style);
};

}  // namespace kx
