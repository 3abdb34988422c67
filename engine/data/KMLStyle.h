#pragma once
// A KML style: line colour and width, polygon fill colour, and the fill and outline switches.
// KML writes colours as eight hexadecimal digits in the order alpha, blue, green, red.
#include <optional>

#include "engine/data/KMLElement.h"
#include "platform/graphics/Color.h"

namespace plat {
class OverlayPathRenderer;
}

namespace kx {

class KMLStyle : public KMLElement {
    KX_DECLARE_CLASS(KMLStyle)
public:
    using KMLElement::KMLElement;
    ~KMLStyle() override;

    // colorWithKMLString: the text as one hexadecimal number (0 when it does not read).
    static plat::Color colorWithKMLString(std::string_view text);

    void beginLineStyle() { flags_.inLineStyle = true; }
    void endLineStyle() { flags_.inLineStyle = false; }
    void beginPolyStyle() { flags_.inPolyStyle = true; }
    void endPolyStyle() { flags_.inPolyStyle = false; }
    void beginColor() { flags_.inColor = true; }
    void endColor();
    void beginWidth() { flags_.inWidth = true; }
    void endWidth();
    void beginFill() { flags_.inFill = true; }
    void endFill();
    void beginOutline() { flags_.inOutline = true; }
    void endOutline();

    bool canAddString() const override {
        return flags_.inColor || flags_.inWidth || flags_.inFill || flags_.inOutline;
    }

    // Stroke colour, fill colour and line width onto the renderer.
    void applyToOverlayPathRenderer(plat::OverlayPathRenderer& renderer) const;

    const std::optional<plat::Color>& strokeColor() const { return strokeColor_; }
    float strokeWidth() const { return strokeWidth_; }
    const std::optional<plat::Color>& fillColor() const { return fillColor_; }
    bool fill() const { return fill_; }
    bool stroke() const { return stroke_; }

private:
    std::optional<plat::Color> strokeColor_;
    float strokeWidth_ = 0;
    std::optional<plat::Color> fillColor_;
    bool fill_ = false;
    bool stroke_ = false;
    struct {
        bool inLineStyle = false, inPolyStyle = false, inColor = false, inWidth = false, inFill = false,
             inOutline = false;
    } flags_;
};

}  // namespace kx
