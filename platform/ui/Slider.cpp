/*
 * Keeps a value between two limits and converts it to a thumb position for drawing, and a finger
 * position back to a value for dragging. Both conversions use the track width less the thumb width
 * as the travel, so they must change together. A drag starts by recording the value and where on
 * the thumb the finger landed; each later move and the lift go through the same clamping setter as
 * code does. Value-changed is sent from the tracking methods, not from the setters.
 */
#include "platform/ui/Slider.h"

#include <algorithm>
#include <cmath>

#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/Path.h"
#include "platform/ui/ControlSupport.h"
#include "platform/ui/Touch.h"

namespace plat {

KX_CLASS_NAMED(Slider, "UISlider", Control) {
    c.accessor("value", &Slider::value, &Slider::setValue);
    c.accessor("minimumValue", &Slider::minimumValue, &Slider::setMinimumValue);
    c.accessor("maximumValue", &Slider::maximumValue, &Slider::setMaximumValue);
    c.accessor("continuous", &Slider::isContinuous, &Slider::setContinuous);
}

namespace {
// How far around the thumb a touch still grabs it.
constexpr double kGrabSlop = 10;
}  // namespace

Slider::Slider() : Slider(Rect{}) {}

Slider::Slider(const Rect& frame) : Control(frame) { setOpaque(false); }

Slider::~Slider() = default;

void Slider::setValueAnimated(double value, bool) {
    // NaN fails every comparison, so the clamp below would let it through and it would be stored.
    if (std::isnan(value)) return;
    // std::clamp needs its lower limit not to exceed the upper one; the two limit setters keep
    // that true.
    value = std::clamp(value, minimum_, maximum_);
    if (value == value_) return;
    value_ = value;
    setNeedsDisplay();
}

void Slider::setMinimumValue(double value) {
    if (std::isnan(value)) return;
    minimum_ = value;
    // With limits 0 and 1, a new minimum of 5 makes the maximum 5 as well, and the value becomes
    // 5. This must come before the clamp, which needs ordered limits.
    if (maximum_ < minimum_) maximum_ = minimum_;
    value_ = std::clamp(value_, minimum_, maximum_);
    setNeedsDisplay();
}

void Slider::setMaximumValue(double value) {
    if (std::isnan(value)) return;
    maximum_ = value;
    // The mirror case: with limits 0 and 10, a new maximum of -2 pulls the minimum and the value
    // to -2.
    if (minimum_ > maximum_) minimum_ = maximum_;
    value_ = std::clamp(value_, minimum_, maximum_);
    setNeedsDisplay();
}

Color Slider::minimumTrackTintColor() const { return minimumTint_.value_or(controls::kSystemTint); }
void Slider::setMinimumTrackTintColor(const std::optional<Color>& color) {
    minimumTint_ = color;
    setNeedsDisplay();
}
Color Slider::maximumTrackTintColor() const { return maximumTint_.value_or(Color::rgba(0.72, 0.72, 0.72)); }
void Slider::setMaximumTrackTintColor(const std::optional<Color>& color) {
    maximumTint_ = color;
    setNeedsDisplay();
}

// The state is matched as a whole number, not flag by flag, so a combination of states finds an
// image only if one was stored under that same combination; otherwise the normal image is used.
kx::Ref<Image> Slider::lookup(const ImageMap& map, unsigned state) {
    if (auto it = map.find(state); it != map.end()) return it->second;
    if (auto it = map.find(ControlStateNormal); it != map.end()) return it->second;
    return nullptr;
}

void Slider::store(ImageMap& map, const kx::Ref<Image>& image, unsigned state) {
    if (image) map[state] = image;
    else map.erase(state);
}

void Slider::setThumbImageForState(const kx::Ref<Image>& image, unsigned state) {
    store(thumbImages_, image, state);
    setNeedsDisplay();
}
kx::Ref<Image> Slider::thumbImageForState(unsigned state) const { return lookup(thumbImages_, state); }
void Slider::setMinimumTrackImageForState(const kx::Ref<Image>& image, unsigned state) {
    store(minimumTrackImages_, image, state);
    setNeedsDisplay();
}
kx::Ref<Image> Slider::minimumTrackImageForState(unsigned state) const { return lookup(minimumTrackImages_, state); }
void Slider::setMaximumTrackImageForState(const kx::Ref<Image>& image, unsigned state) {
    store(maximumTrackImages_, image, state);
    setNeedsDisplay();
}
kx::Ref<Image> Slider::maximumTrackImageForState(unsigned state) const { return lookup(maximumTrackImages_, state); }

Size Slider::thumbSize() const {
    if (auto image = thumbImageForState(state())) return image->size();
    return {kThumbSize, kThumbSize};
}

Rect Slider::trackRectForBounds(const Rect& bounds) const {
    double h = 2;
    // The minimum track image alone can make the track thicker than 2; the track stays centred
    // vertically.
    if (auto image = minimumTrackImageForState(state())) h = std::max(h, image->size().height);
    return {bounds.origin.x, bounds.origin.y + (bounds.size.height - h) / 2, bounds.size.width, h};
}

Rect Slider::thumbRectForBoundsTrackRectValue(const Rect& bounds, const Rect& trackRect, double value) const {
    Size t = thumbSize();
    double span = maximum_ - minimum_;
    // Equal limits leave no span to divide by, so the thumb sits at the left end.
    double fraction = span > 0 ? (std::clamp(value, minimum_, maximum_) - minimum_) / span : 0;
    // The thumb stays within the track, so it travels less than the full width: a track 200 wide
    // with a thumb 23 wide leaves 177, and a value of 0.25 between 0 and 1 puts its left edge at
    // 44.25.
    double travel = std::max(0.0, trackRect.size.width - t.width);
    return {trackRect.origin.x + travel * fraction, bounds.origin.y + (bounds.size.height - t.height) / 2, t.width,
            t.height};
}

// Takes the x of the thumb's centre. On that same track 55.75 less half the thumb is 44.25, and
// divided by 177 this gives back 0.25. Positions beyond either end give the limit there.
double Slider::valueAtX(double x) const {
    Rect track = trackRectForBounds(bounds());
    Size t = thumbSize();
    double travel = track.size.width - t.width;
    // Without room to move, the current value is returned, so a drag changes nothing and there is
    // no division by zero.
    if (travel <= 0) return value_;
    double fraction = std::clamp((x - track.origin.x - t.width / 2) / travel, 0.0, 1.0);
    return minimum_ + fraction * (maximum_ - minimum_);
}

Size Slider::sizeThatFits(Size size) const {
    // With no width offered the current width is kept; a tall thumb image raises the height.
    return {size.width > 0 ? size.width : bounds().size.width, std::max(kHeight, thumbSize().height)};
}

bool Slider::beginTrackingWithTouchWithEvent(Touch& touch, Event*) {
    Point p = touch.locationInView(this);
    Rect b = bounds();
    Rect thumb = thumbRectForBoundsTrackRectValue(b, trackRectForBounds(b), value_);
    // A negative inset grows the rectangle, here by kGrabSlop on every side.
    if (!thumb.insetBy(-kGrabSlop, -kGrabSlop).contains(p)) return false;
    valueAtBegin_ = value_;
    // Subtracting this offset on each move keeps the thumb from jumping to centre itself under the
    // finger.
    grabOffset_ = p.x - thumb.midX();
    return true;
}

bool Slider::continueTrackingWithTouchWithEvent(Touch& touch, Event*) {
    double before = value_;
    setValue(valueAtX(touch.locationInView(this).x - grabOffset_));
    // The comparison uses the clamped value, so dragging on past an end sends nothing more.
    if (continuous_ && value_ != before) sendActions(ControlEventValueChanged, nullptr);
    return true;
}

void Slider::endTrackingWithTouchWithEvent(Touch* touch, Event*) {
    if (touch) {
        double before = value_;
        setValue(valueAtX(touch->locationInView(this).x - grabOffset_));
        if (continuous_ && value_ != before) sendActions(ControlEventValueChanged, nullptr);
    }
    // Compares with the value from the start of the drag, so moving away and back again sends
    // nothing. It also runs when there is no touch, since earlier moves may have changed the
    // value.
    if (!continuous_ && value_ != valueAtBegin_) sendActions(ControlEventValueChanged, nullptr);
}

void Slider::drawRect(const Rect&) {
    GraphicsContext* ctx = currentContext();
    if (!ctx) return;
    Rect b = bounds();
    Rect track = trackRectForBounds(b);
    Rect thumb = thumbRectForBoundsTrackRectValue(b, track, value_);
    // The two track halves meet under the thumb's centre, and the thumb is drawn last to cover the
    // join.
    double split = thumb.midX();
    ctx->saveGState();
    if (!isEnabled()) ctx->setAlpha(0.5);
    Rect left{track.origin.x, track.origin.y, split - track.origin.x, track.size.height};
    Rect right{split, track.origin.y, track.maxX() - split, track.size.height};
    auto minImage = minimumTrackImageForState(state());
    auto maxImage = maximumTrackImageForState(state());
    if (minImage) minImage->drawInRect(left);
    else {
        ctx->setFillColor(minimumTrackTintColor());
        ctx->fillRect(left);
    }
    if (maxImage) maxImage->drawInRect(right);
    else {
        ctx->setFillColor(maximumTrackTintColor());
        ctx->fillRect(right);
    }
    if (auto image = thumbImageForState(state())) {
        image->drawInRect(thumb);
    } else {
        Rect knob = thumb.insetBy(1, 1);
        ctx->setShadow(Size{0, 1}, 2, Color::blackColor().withAlpha(0.3));
        ctx->setFillColor(Color::whiteColor());
        ctx->fillEllipseInRect(knob);
        // The shadow belongs to the fill alone; left on, the outline would cast one too.
        ctx->clearShadow();
        ctx->setStrokeColor(Color::white(0.8));
        ctx->setLineWidth(0.5);
        ctx->strokeEllipseInRect(knob);
    }
    ctx->restoreGState();
}

}  // namespace plat
