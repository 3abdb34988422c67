#pragma once
// Fonts from style values: a font size in points or a size code, and a style's font face.
#include <string_view>

#include "platform/runtime/Object.h"

namespace plat {
class Font;
}

namespace kx {

class KXStyle;

class KXUserInterface {
public:
    // Size codes -1 0, -2 11, -3 14, -4 18, -5 24, -6 28; 1 or more is points; 0 and anything
    // below -6 give 18.
    static float getFontSizeFromElementSize(int size);
    // The face of "global" at the size when the platform has it, else the bold system font.
    static Ref<plat::Font> getFontFromSize(int size);
    // A null style means "global". The style's face when the platform has it, else the
    // regular system font; a size of 0 (or unset) gives 18 points.
    static Ref<plat::Font> getFontFromStyle(const KXStyle* style);
    static Ref<plat::Font> getFontFromStyle(const Ref<KXStyle>& style) { return getFontFromStyle(style.get()); }
    // The font of the style of that id, of "global" when there is none.
    static Ref<plat::Font> getFontFromStyleId(const Value& styleId);
};

}  // namespace kx
