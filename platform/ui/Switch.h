#pragma once
// The on/off switch: a fixed-size track with a round knob. A tap flips it; a drag decides by
// the side the finger is let go on. Either sends value-changed once, and only when the state
// really changed; setting the state from code sends nothing. Created by name as "UISwitch".
#include <optional>

#include "platform/ui/Control.h"

namespace plat {

class Switch : public Control {
    KX_DECLARE_CLASS(Switch)
public:
    static constexpr Size kSize{51, 31};

    Switch();
    // The frame's size is ignored: a switch is always kSize.
    explicit Switch(const Rect& frame);
    ~Switch() override;

    bool isOn() const { return on_; }
    void setOn(bool on) { setOnAnimated(on, false); }
    void setOnAnimated(bool on, bool animated);
    // The track's colour when on; green unless set.
    Color onTintColor() const;
    void setOnTintColor(const std::optional<Color>& color);

    void setFrame(const Rect& frame) override;
    Size sizeThatFits(Size size) const override;
    void drawRect(const Rect& rect) override;

    bool beginTrackingWithTouchWithEvent(Touch& touch, Event* event) override;
    bool continueTrackingWithTouchWithEvent(Touch& touch, Event* event) override;
    void endTrackingWithTouchWithEvent(Touch* touch, Event* event) override;
    void cancelTrackingWithEvent(Event* event) override;

private:
    bool on_ = false;
    std::optional<Color> onTint_;
    double startX_ = 0;
    bool dragged_ = false;
    // Where the knob is drawn while a finger holds it (0 off .. 1 on); none when not dragging.
    std::optional<double> dragPosition_;
};

}  // namespace plat
