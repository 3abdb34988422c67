#pragma once
// A plain view filled with a gradient or a colour and framed by a border; the style manager
// sets it up from a style, and list screens use it behind section headers.
#include <optional>

#include "platform/ui/View.h"

namespace kx {

class KXGradient;

class KXGradientView : public plat::View {
    KX_DECLARE_CLASS(KXGradientView)

public:
    KXGradientView();
    explicit KXGradientView(const plat::Rect& frame);  // initWithFrame:
    ~KXGradientView() override;

    // Plain setters: the owner asks for a redraw.
    int borderSize() const { return borderSize_; }
    void setBorderSize(int size) { borderSize_ = size; }
    const std::optional<plat::Color>& borderColor() const { return borderColor_; }
    void setBorderColor(std::optional<plat::Color> color) { borderColor_ = color; }
    const std::optional<plat::Color>& fillColor() const { return fillColor_; }
    void setFillColor(std::optional<plat::Color> color) { fillColor_ = color; }
    const Ref<KXGradient>& gradient() const { return gradient_; }
    void setGradient(Ref<KXGradient> gradient) { gradient_ = std::move(gradient); }
    // Degrees.
    double gradientAngle() const { return gradientAngle_; }
    void setGradientAngle(double angle) { gradientAngle_ = angle; }

    void drawRect(const plat::Rect& rect) override;

private:
    int borderSize_ = 0;
    std::optional<plat::Color> borderColor_;
    std::optional<plat::Color> fillColor_;
    Ref<KXGradient> gradient_;
    double gradientAngle_ = 90.0;
};

}  // namespace kx
