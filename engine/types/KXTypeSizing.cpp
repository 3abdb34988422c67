/*
 * Measures text for the type helpers in the font of a style. The text measures share one pattern:
 * get the font from the style, and answer zero when there is none. Widths come from the style's
 * element size instead and need no font.
 */
#include "engine/types/KXTypeSizing.h"

#include "engine/ui/KXStyle.h"
#include "engine/ui/KXStyleManager.h"
#include "engine/ui/KXUserInterface.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/StringDrawing.h"

namespace kx {

Ref<KXStyle> KXTypeSizing::styleOr(const Ref<KXStyle>& style, std::string_view fallbackId) {
    if (style) return style;
    return KXStyleManager::sharedInstance()->getStyleOrGlobalDefault(Value(fallbackId));
}

int KXTypeSizing::elementSizeOf(const Ref<KXStyle>& style) { return style ? style->elementSize_ : kKXStyleUnsetSize; }

// A missing style is passed on as the unset size, so KXStyle decides the width for that case.
double KXTypeSizing::defaultWidth(const Ref<KXStyle>& style) {
    return KXStyle::defaultWidthForSize(elementSizeOf(style));
}

plat::Size KXTypeSizing::oneLineSize(std::string_view text, const Ref<KXStyle>& style, double width) {
    if (text.empty()) return {};
    Ref<plat::Font> font = KXUserInterface::getFontFromStyle(style);
    if (!font) return {};
    return plat::StringDrawing::sizeWithFontForWidthLineBreakMode(text, *font, width, plat::LineBreakMode::TruncateTail);
}

plat::Size KXTypeSizing::wrappedSize(std::string_view text, const Ref<KXStyle>& style, double width) {
    if (text.empty()) return {};
    Ref<plat::Font> font = KXUserInterface::getFontFromStyle(style);
    if (!font) return {};
    // The height of 5000 bounds the layout, so longer text is not measured beyond it.
    return plat::StringDrawing::sizeWithFontConstrainedToSizeLineBreakMode(text, *font, {width, 5000},
                                                                           plat::LineBreakMode::WordWrap);
}

double KXTypeSizing::lineHeight(const Ref<KXStyle>& style) {
    Ref<plat::Font> font = KXUserInterface::getFontFromStyle(style);
    // Without a font the height is 0, so a caller must not divide by it unchecked.
    if (!font) return 0;
    return plat::StringDrawing::sizeWithFont("Yy", *font).height;
}

}  // namespace kx
