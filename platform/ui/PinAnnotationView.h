#pragma once
// The standard pin: a coloured head on a needle whose tip is the annotation's point. Created
// by name as "MKPinAnnotationView".
#include <optional>

#include "platform/ui/AnnotationView.h"

namespace plat {

class PinAnnotationView : public AnnotationView {
    KX_DECLARE_CLASS(PinAnnotationView)
public:
    enum class PinColor { Red = 0, Green = 1, Purple = 2 };
    static constexpr Size kPinSize{16, 32};

    PinAnnotationView() : PinAnnotationView(nullptr, "") {}
    PinAnnotationView(kx::Ref<MapShape> annotation, std::string reuseIdentifier);
    ~PinAnnotationView() override;

    PinColor pinColor() const { return pinColor_; }
    void setPinColor(PinColor c);
    // A tint that replaces the pin colour when set.
    const std::optional<Color>& pinTintColor() const { return pinTintColor_; }
    void setPinTintColor(std::optional<Color> c);
    bool animatesDrop() const { return animatesDrop_; }
    void setAnimatesDrop(bool on) { animatesDrop_ = on; }
    // The colour the head is drawn in.
    Color headColor() const;

    void drawRect(const Rect& rect) override;

private:
    PinColor pinColor_ = PinColor::Red;
    std::optional<Color> pinTintColor_;
    bool animatesDrop_ = false;
};

}  // namespace plat
