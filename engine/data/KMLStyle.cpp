/*
 * Gathers colours, a width and two switches from element text, then copies the colours and width
 * to a renderer. The begin methods raise flags that let text in; each end method lowers its flag
 * and takes the text. A colour also depends on which enclosing style is open when it ends.
 */
#include "engine/data/KMLStyle.h"

#include <algorithm>
#include <cstdint>

#include "platform/runtime/NumberText.h"
#include "platform/ui/OverlayRenderer.h"

namespace kx {

KX_CLASS(KMLStyle, KMLElement) {}

KMLStyle::~KMLStyle() = default;

// The lowest byte is red and the highest alpha: "7fff0000" gives red 0, green 0, blue 255/255 and
// alpha 127/255, a half-transparent blue.
plat::Color KMLStyle::colorWithKMLString(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
    std::uint64_t v = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        int digit = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
        // Reading stops at the first character that is no hexadecimal digit, so "ff zz" reads as
        // 0xFF.
        if (digit < 0) break;
        // A number too large for 32 bits reads as the largest one, as the platform's scanner does.
        v = std::min<std::uint64_t>(v * 16 + static_cast<unsigned>(digit), 0xFFFFFFFFull);
    }
    auto byte = [v](int shift) { return static_cast<double>((v >> shift) & 0xFF) / 255.0; };
    return plat::Color::rgba(byte(0), byte(8), byte(16), byte(24));
}

void KMLStyle::endColor() {
    flags_.inColor = false;
    // Taken before the branches, so a colour outside both styles is consumed and dropped.
    std::string text = takeString();
    if (flags_.inLineStyle) {
        strokeColor_ = colorWithKMLString(text);
    } else if (flags_.inPolyStyle) {
        fillColor_ = colorWithKMLString(text);
    }
}

void KMLStyle::endWidth() {
    flags_.inWidth = false;
    strokeWidth_ = static_cast<float>(leadingDouble(takeString()));
}

void KMLStyle::endFill() {
    flags_.inFill = false;
    fill_ = leadingBool(takeString());
}

void KMLStyle::endOutline() {
    flags_.inOutline = false;
    stroke_ = leadingBool(takeString());
}

void KMLStyle::applyToOverlayPathRenderer(plat::OverlayPathRenderer& renderer) const {
    renderer.setStrokeColor(strokeColor_);
    renderer.setFillColor(fillColor_);
    renderer.setLineWidth(strokeWidth_);
}

}  // namespace kx
