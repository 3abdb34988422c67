#pragma once
// A horizontal slider: a value between a minimum and a maximum, moved by dragging the thumb.
// A continuous slider sends value-changed on every move that changes the value, otherwise
// once when the finger lifts (and only when the value changed). Setting the value from code
// sends nothing. Track and thumb images can be set per state. Created by name as "UISlider".
#include <map>
#include <optional>

#include "platform/ui/Control.h"

namespace plat {

class Image;

class Slider : public Control {
    KX_DECLARE_CLASS(Slider)
public:
    static constexpr double kHeight = 23;
    static constexpr double kThumbSize = 23;

    Slider();
    explicit Slider(const Rect& frame);
    ~Slider() override;

    // The value is kept between the minimum and the maximum; a value that is not a number
    // is ignored.
    double value() const { return value_; }
    void setValue(double value) { setValueAnimated(value, false); }
    void setValueAnimated(double value, bool animated);
    // Moving one limit past the other drags the other along; the value is clamped again.
    double minimumValue() const { return minimum_; }
    void setMinimumValue(double value);
    double maximumValue() const { return maximum_; }
    void setMaximumValue(double value);
    bool isContinuous() const { return continuous_; }
    void setContinuous(bool on) { continuous_ = on; }

    // Colours of the track left and right of the thumb.
    Color minimumTrackTintColor() const;
    void setMinimumTrackTintColor(const std::optional<Color>& color);
    Color maximumTrackTintColor() const;
    void setMaximumTrackTintColor(const std::optional<Color>& color);

    // Images per state; the getters fall back to the normal state's.
    void setThumbImageForState(const kx::Ref<Image>& image, unsigned state);
    kx::Ref<Image> thumbImageForState(unsigned state) const;
    void setMinimumTrackImageForState(const kx::Ref<Image>& image, unsigned state);
    kx::Ref<Image> minimumTrackImageForState(unsigned state) const;
    void setMaximumTrackImageForState(const kx::Ref<Image>& image, unsigned state);
    kx::Ref<Image> maximumTrackImageForState(unsigned state) const;

    virtual Rect trackRectForBounds(const Rect& bounds) const;
    virtual Rect thumbRectForBoundsTrackRectValue(const Rect& bounds, const Rect& trackRect, double value) const;

    Size sizeThatFits(Size size) const override;
    void drawRect(const Rect& rect) override;

    // A touch is tracked only when it lands on the thumb (or within a few points of it).
    bool beginTrackingWithTouchWithEvent(Touch& touch, Event* event) override;
    bool continueTrackingWithTouchWithEvent(Touch& touch, Event* event) override;
    void endTrackingWithTouchWithEvent(Touch* touch, Event* event) override;

private:
    using ImageMap = std::map<unsigned, kx::Ref<Image>>;
    static kx::Ref<Image> lookup(const ImageMap& map, unsigned state);
    static void store(ImageMap& map, const kx::Ref<Image>& image, unsigned state);
    Size thumbSize() const;
    double valueAtX(double x) const;

    double value_ = 0;
    double minimum_ = 0;
    double maximum_ = 1;
    bool continuous_ = true;
    std::optional<Color> minimumTint_;
    std::optional<Color> maximumTint_;
    ImageMap thumbImages_;
    ImageMap minimumTrackImages_;
    ImageMap maximumTrackImages_;
    double valueAtBegin_ = 0;
    double grabOffset_ = 0;  // finger x minus the thumb's centre when the touch began
};

}  // namespace plat
