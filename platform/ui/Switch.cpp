/*
 * Follows a finger over the switch and paints the track and knob from on_ and dragPosition_. Begin
 * notes where the finger landed, continue turns its movement into a knob position, and end or
 * cancel clears that position so the knob rests on on_ again. A touch that changes the state goes
 * through setOnAnimated and then sends the action.
 */
#include "platform/ui/Switch.h"

#include <algorithm>
#include <cmath>

#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/Path.h"
#include "platform/ui/Touch.h"

namespace plat {

KX_CLASS_NAMED(Switch, "UISwitch", Control) {
    c.accessor("on", &Switch::isOn, &Switch::setOn);
}

namespace {
// A finger that moves this far is dragging the knob rather than tapping.
constexpr double kDragThreshold = 4;
constexpr Color kDefaultOnTint = Color::rgba(0.298, 0.851, 0.392);
}  // namespace

Switch::Switch() : Switch(Rect{}) {}

Switch::Switch(const Rect& frame) : Control(Rect{frame.origin, kSize}) { setOpaque(false); }

Switch::~Switch() = default;

void Switch::setFrame(const Rect& frame) { Control::setFrame(Rect{frame.origin, kSize}); }

Size Switch::sizeThatFits(Size) const { return kSize; }

void Switch::setOnAnimated(bool on, bool) {
    if (on == on_) return;
    on_ = on;
    setNeedsDisplay();
}

Color Switch::onTintColor() const { return onTint_.value_or(kDefaultOnTint); }

void Switch::setOnTintColor(const std::optional<Color>& color) {
    onTint_ = color;
    setNeedsDisplay();
}

bool Switch::beginTrackingWithTouchWithEvent(Touch& touch, Event*) {
    startX_ = touch.locationInView(this).x;
    dragged_ = false;
    dragPosition_.reset();
    return true;
}

bool Switch::continueTrackingWithTouchWithEvent(Touch& touch, Event*) {
    double x = touch.locationInView(this).x;
    // Once set, dragged_ stays set until the touch ends: from 10 to 14 starts a drag, and moving
    // back to 10 does not make it a tap again.
    if (std::fabs(x - startX_) >= kDragThreshold) dragged_ = true;
    if (dragged_) {
        double w = bounds().size.width;
        // The knob follows the finger's place on the switch, not its offset from startX_. At 51
        // wide, x = 38.25 gives 0.75 and x = 60 is held at 1.
        dragPosition_ = std::clamp(x / (w > 0 ? w : 1), 0.0, 1.0);
        setNeedsDisplay();
    }
    return true;
}

void Switch::endTrackingWithTouchWithEvent(Touch* touch, Event*) {
    bool target = on_;
    if (dragged_ && touch) {
        target = touch->locationInView(this).x > bounds().size.width / 2;
    } else if (isTouchInside()) {
        target = !on_;
    }
    dragPosition_.reset();
    dragged_ = false;
    // Needed even when the state stays the same, since a drag let go on its old side must still
    // move the knob back to its end.
    setNeedsDisplay();
    if (target != on_) {
        // The state changes before the action goes out, so a handler that reads isOn() gets the
        // new value.
        setOnAnimated(target, true);
        sendActions(ControlEventValueChanged, nullptr);
    }
}

void Switch::cancelTrackingWithEvent(Event*) {
    dragPosition_.reset();
    dragged_ = false;
    setNeedsDisplay();
}

void Switch::drawRect(const Rect&) {
    GraphicsContext* ctx = currentContext();
    if (!ctx) return;
    Rect b = bounds();
    double position = dragPosition_.value_or(on_ ? 1.0 : 0.0);
    Rect track = b.insetBy(1, 1);
    double radius = track.size.height / 2;
    Path trackPath;
    trackPath.addRoundedRect(track, radius, radius);
    ctx->saveGState();
    if (!isEnabled()) ctx->setAlpha(0.5);
    if (position >= 0.5) {
        ctx->setFillColor(onTintColor());
        ctx->fillPath(trackPath);
    } else {
        ctx->setFillColor(Color::whiteColor());
        ctx->fillPath(trackPath);
        ctx->setStrokeColor(Color::white(0.9));
        ctx->setLineWidth(1.5);
        ctx->strokePath(trackPath);
    }
    // At 51 by 31 the track is 49 by 29, the knob 27 and the travel 20, so the knob's left edge
    // runs from 2 to 22.
    double knob = track.size.height - 2;
    double travel = track.size.width - knob - 2;
    Rect knobRect{track.origin.x + 1 + travel * position, track.origin.y + 1, knob, knob};
    ctx->setShadow(Size{0, 1.5}, 2, Color::blackColor().withAlpha(0.3));
    ctx->setFillColor(isHighlighted() ? Color::white(0.97) : Color::whiteColor());
    ctx->fillEllipseInRect(knobRect);
    ctx->clearShadow();
    ctx->setStrokeColor(Color::white(0.85));
    ctx->setLineWidth(0.5);
    ctx->strokeEllipseInRect(knobRect);
    ctx->restoreGState();
}

}  // namespace plat
