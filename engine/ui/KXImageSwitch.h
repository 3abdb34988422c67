#pragma once
// The on/off control of boolean values, drawn entirely from six bundle images (track off and
// on, knob and pressed knob, end cap and pressed end cap). The knob follows the finger; when
// the touch ends the switch slides to one end with a cosine-eased motion of 0.25 s: a tap
// flips it, a drag that crosses the middle decides by where the knob is let go, a drag that
// stays on its side flips it too. A touch taken away (cancelled) leaves it as it was.
#include <optional>
#include <span>

#include "platform/foundation/Clock.h"
#include "platform/runtime/Class.h"
#include "platform/ui/Control.h"

namespace plat {
class Image;
}

namespace kx {

class KXImageSwitch : public plat::Control {
    KX_DECLARE_CLASS(KXImageSwitch)
public:
    static constexpr plat::Size kFittingSize{94, 27};

    KXImageSwitch();
    explicit KXImageSwitch(const plat::Rect& frame);  // starts off
    // The bundle images it is drawn from; without them it draws as loose glyphs, so the first
    // switch of a bundle that lacks one names what is missing.
    static std::span<const char* const> imageNames();
    ~KXImageSwitch() override;

    bool isOn() const { return percent_ > 0.5; }
    // Not animated: always redraws and sends value-changed.
    void setOn(bool on) { setOnAnimated(on, false); }
    // Animated: slides only when the switch is on the other side, else does nothing.
    void setOnAnimated(bool on, bool animated);
    double knobWidth() const { return knobWidth_; }
    void setKnobWidth(double width);
    double endcapWidth() const { return endcapWidth_; }
    double percent() const { return percent_; }
    // Whether a slide is still being drawn.
    bool isSliding() const { return endDate_.has_value(); }
    static constexpr double kAnimationDuration = 0.25;

    void regenerateImages();
    void performSwitchToPercent(double target);
    plat::Size sizeThatFits(plat::Size size) const override;
    void drawRect(const plat::Rect& rect) override;

    // The switch tracks its finger itself and sends exactly the events it describes.
    bool beginTrackingWithTouchWithEvent(plat::Touch& touch, plat::Event* event) override;
    bool continueTrackingWithTouchWithEvent(plat::Touch& touch, plat::Event* event) override;
    void endTrackingWithTouchWithEvent(plat::Touch* touch, plat::Event* event) override;
    void cancelTrackingWithEvent(plat::Event* event) override;
    void touchesBeganWithEvent(const plat::TouchSet& touches, plat::Event* event) override;
    void touchesMovedWithEvent(const plat::TouchSet& touches, plat::Event* event) override;
    void touchesEndedWithEvent(const plat::TouchSet& touches, plat::Event* event) override;
    void touchesCancelledWithEvent(const plat::TouchSet& touches, plat::Event* event) override;

protected:
    // What slides with the knob, drawn in a state clipped to the track; nothing here.
    virtual void drawUnderlayersInRectWithOffsetInTrackWidth(const plat::Rect& rect, double offset,
                                                             double trackWidth);

private:
    void finishEvent();
    double trackWidth() const;

    Ref<plat::Image> knobImage_, knobImagePressed_, sliderOff_, sliderOn_, buttonEndTrack_, buttonEndTrackPressed_;
    double percent_ = 0;
    double oldPercent_ = 0;
    double knobWidth_ = 44;
    double endcapWidth_ = 36;
    double scale_ = 1;
    plat::Size lastBoundsSize_;
    std::optional<double> endDate_;
    bool mustFlip_ = false;
    Weak<plat::Touch> touch_;
};

}  // namespace kx
