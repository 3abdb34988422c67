/*
 * Keeps the switch's position as a fraction, percent_, from 0 (off) to 1 (on), and draws every
 * frame from it. A touch moves the fraction with the finger, and its end picks a target in
 * finishEvent, which performSwitchToPercent stores at once together with the time the slide ends.
 * drawRect works out the eased position from the time left and asks for further frames until that
 * time has passed. The bitmaps depend on the knob width and the bounds, so setKnobWidth and
 * regenerateImages render them anew when those change.
 */
#include "engine/ui/KXImageSwitch.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>
#include <string>

#include "engine/foundation/KXLog.h"
#include "platform/device/Device.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/Image.h"
#include "platform/runtime/Lock.h"
#include "platform/ui/Touch.h"

namespace kx {

KX_CLASS(KXImageSwitch, plat::Control) {
    // Setting "on" by key takes the path without animation, so it too sends value-changed, even
    // when the value stays the same.
    c.accessor("on", &KXImageSwitch::isOn, &KXImageSwitch::setOn);
    c.accessor("knobWidth", &KXImageSwitch::knobWidth, &KXImageSwitch::setKnobWidth);
}

namespace {

Ref<plat::Image> bundleImage(const char* name) {
    Ref<plat::Image> image = plat::Image::named(name);
    return image ? image->stretchable(12, 0) : nullptr;
}

// The stretchable image drawn into a new transparent bitmap of the size at the screen scale.
Ref<plat::Image> render(const char* name, plat::Size size) {
    Ref<plat::Image> source = bundleImage(name);
    // A missing image or an empty size gives none, and the drawing code tests each image before
    // use. A switch created with an empty frame therefore starts without track images and gets
    // them on its first draw with real bounds.
    if (!source || size.width <= 0 || size.height <= 0) return nullptr;
    plat::beginImageContext(size, false, 0);
    source->drawInRect(plat::Rect{0, 0, size.width, size.height});
    Ref<plat::Image> out = plat::imageFromCurrentImageContext();
    plat::endImageContext();
    return out;
}

// The 0 for a missing image makes render return none.
double imageHeight(const Ref<plat::Image>& image) { return image ? image->size().height : 0; }

constexpr const char* kImageNames[] = {"Images/slider_off.png",   "Images/slider_on.png",
                                       "Images/slider_thumb.png", "Images/slider_thumb_pressed.png",
                                       "Images/slider_track.png", "Images/slider_track_pressed.png"};

// Once for each bundle: a missing image is missing for every switch.
void reportMissingImages() {
    // Allocated once and not freed, so a switch made while the process exits still finds them.
    static auto* lock = new plat::Mutex;
    static auto* reported = new std::set<std::string>;
    const std::string bundle = plat::Bundle::mainBundle()->bundlePath();
    {
        std::lock_guard guard(*lock);
        // Test and mark are one step under the lock, so of two threads one goes on. The image
        // lookups and the log line then run outside the lock.
        if (!reported->insert(bundle).second) return;
    }
    std::string missing;
    for (const char* name : kImageNames) {
        if (!plat::Image::named(name)) missing += (missing.empty() ? "" : ", ") + std::string(name);
    }
    if (missing.empty()) return;
    _KXLogVerbose(kKXLogWarning, "Switches draw without their images, which the bundle lacks: %@", Value(missing));
}

}  // namespace

KXImageSwitch::KXImageSwitch() : KXImageSwitch(plat::Rect{}) {}

std::span<const char* const> KXImageSwitch::imageNames() { return kImageNames; }

KXImageSwitch::KXImageSwitch(const plat::Rect& frame) : plat::Control(frame) {
    reportMissingImages();
    setContentMode(plat::ContentMode::Redraw);
    setKnobWidth(44);
    regenerateImages();
    sliderOff_ = bundleImage("Images/slider_off.png");
    scale_ = plat::Device::current().screenScale();
    setOpaque(false);
}

KXImageSwitch::~KXImageSwitch() = default;

void KXImageSwitch::setKnobWidth(double width) {
    knobWidth_ = std::round(width);
    // The end cap is 8 points narrower than the knob: 44 gives 36, and 50.4 is rounded to 50 and
    // gives 42.
    endcapWidth_ = std::round(knobWidth_ - 8);
    Ref<plat::Image> thumb = bundleImage("Images/slider_thumb.png");
    Ref<plat::Image> pressed = bundleImage("Images/slider_thumb_pressed.png");
    knobImage_ = render("Images/slider_thumb.png", {knobWidth_, imageHeight(thumb)});
    knobImagePressed_ = render("Images/slider_thumb_pressed.png", {knobWidth_, imageHeight(pressed)});
    setNeedsDisplay();
}

void KXImageSwitch::regenerateImages() {
    const plat::Size size = bounds().size;
    // The on track keeps the height of its own image, while the end tracks fill the whole bounds.
    sliderOn_ = render("Images/slider_on.png", {size.width, imageHeight(bundleImage("Images/slider_on.png"))});
    buttonEndTrack_ = render("Images/slider_track.png", size);
    buttonEndTrackPressed_ = render("Images/slider_track_pressed.png", size);
}

plat::Size KXImageSwitch::sizeThatFits(plat::Size) const { return kFittingSize; }

// The distance the knob can travel: 94 - 44 = 50 at the fitting size. It is negative when the
// switch is narrower than its knob, so callers must guard against that.
double KXImageSwitch::trackWidth() const { return bounds().size.width - knobWidth_; }

void KXImageSwitch::setOnAnimated(bool on, bool animated) {
    if (!animated) {
        // Ends a slide still under way; otherwise drawRect would go on easing towards the new
        // value.
        endDate_.reset();
        percent_ = on ? 1 : 0;
        setNeedsDisplay();
        sendActionsForControlEvents(plat::ControlEventValueChanged);
        return;
    }
    if ((percent_ < 0.5 && on) || (percent_ > 0.5 && !on)) performSwitchToPercent(on ? 1 : 0);
}

void KXImageSwitch::performSwitchToPercent(double target) {
    // Must be computed before percent_ is overwritten, or the distance would be 0. The time
    // shrinks with the distance: from 0.4 to 1 it is 0.6 * 0.25 = 0.15 s.
    endDate_ = plat::Clock::now() + std::fabs(percent_ - target) * kAnimationDuration;
    // Set before the events go out, so a handler that asks isOn() gets the final state while the
    // slide is still being drawn.
    percent_ = target;
    setNeedsDisplay();
    sendActionsForControlEvents(plat::ControlEventValueChanged);
    sendActionsForControlEvents(plat::ControlEventTouchUpInside);
}

// ---- touches

void KXImageSwitch::touchesBeganWithEvent(const plat::TouchSet& touches, plat::Event* event) {
    // One finger is tracked at a time. The touch is held weakly, so one that is gone does not
    // block the next.
    if (!isEnabled() || touches.empty() || touch_.lock()) return;
    touch_ = touches.front();
    beginTrackingWithTouchWithEvent(*touches.front(), event);
}

void KXImageSwitch::touchesMovedWithEvent(const plat::TouchSet& touches, plat::Event* event) {
    auto touch = touch_.lock();
    if (!touch || std::find(touches.begin(), touches.end(), touch) == touches.end()) return;
    continueTrackingWithTouchWithEvent(*touch, event);
}

void KXImageSwitch::touchesEndedWithEvent(const plat::TouchSet& touches, plat::Event* event) {
    auto touch = touch_.lock();
    if (!touch || std::find(touches.begin(), touches.end(), touch) == touches.end()) return;
    // Cleared before tracking ends, so handlers of the events sent from there find the switch free
    // for a new touch; the local reference keeps this one alive.
    touch_.reset();
    endTrackingWithTouchWithEvent(touch.get(), event);
}

void KXImageSwitch::touchesCancelledWithEvent(const plat::TouchSet& touches, plat::Event* event) {
    auto touch = touch_.lock();
    if (!touch || std::find(touches.begin(), touches.end(), touch) == touches.end()) return;
    touch_.reset();
    cancelTrackingWithEvent(event);
}

bool KXImageSwitch::beginTrackingWithTouchWithEvent(plat::Touch&, plat::Event*) {
    setHighlighted(true);
    // During a slide percent_ already holds the target, so a touch that interrupts one starts from
    // the side the switch was heading for, not from where the knob was drawn.
    oldPercent_ = percent_;
    endDate_.reset();
    // Taken for a tap until a drag crosses the middle.
    mustFlip_ = true;
    setNeedsDisplay();
    sendActionsForControlEvents(plat::ControlEventTouchDown);
    return true;
}

bool KXImageSwitch::continueTrackingWithTouchWithEvent(plat::Touch& touch, plat::Event*) {
    const double track = trackWidth();
    // A switch not yet given its width has no track to follow.
    if (track > 0) {
        const double x = touch.locationInView(this).x;
        // Puts the knob's centre under the finger. With width 94 and knob 44, x = 22 gives 0, x =
        // 47 gives 25 / 50 = 0.5 and x = 72 gives 1; beyond that it is clamped.
        percent_ = std::clamp((x - knobWidth_ / 2) / track, 0.0, 1.0);
    }
    // Stays false for the rest of the touch: a drag from 0 to 0.6 and back to 0.3 ends by
    // position, at 0, and does not flip.
    if ((oldPercent_ < 0.25 && percent_ > 0.5) || (oldPercent_ > 0.75 && percent_ < 0.5)) mustFlip_ = false;
    setNeedsDisplay();
    sendActionsForControlEvents(plat::ControlEventTouchDragInside);
    return true;
}

void KXImageSwitch::endTrackingWithTouchWithEvent(plat::Touch*, plat::Event*) { finishEvent(); }

void KXImageSwitch::cancelTrackingWithEvent(plat::Event*) {
    // A touch taken over by someone else (a scrolling table) is no decision of the user's.
    setHighlighted(false);
    endDate_.reset();
    // Undoes the drag without sending value-changed; isOn() may have changed while the finger
    // moved.
    percent_ = oldPercent_;
    setNeedsDisplay();
}

void KXImageSwitch::finishEvent() {
    setHighlighted(false);
    endDate_.reset();
    // The flip: 0 becomes 1 and 1 becomes 0. It also holds for a drag that stayed on its side, so
    // one from 0 let go at 0.4 slides on to 1.
    double target = std::round(1 - oldPercent_);
    if (!mustFlip_) {
        if (oldPercent_ < 0.25) target = percent_ > 0.5 ? 1 : 0;
        else if (oldPercent_ > 0.75) target = percent_ < 0.5 ? 0 : 1;
    }
    // Value-changed goes out even when the switch ends on the side it started from.
    performSwitchToPercent(target);
}

// ---- drawing

void KXImageSwitch::drawUnderlayersInRectWithOffsetInTrackWidth(const plat::Rect&, double, double) {}

void KXImageSwitch::drawRect(const plat::Rect& rect) {
    plat::GraphicsContext* context = plat::currentContext();
    if (!context) return;
    const plat::Rect b = bounds();
    // Catches each change of size, as the track bitmaps are rendered for one size.
    if (b.size != lastBoundsSize_) {
        regenerateImages();
        lastBoundsSize_ = b.size;
    }
    const double track = std::max(0.0, trackWidth());
    double p = percent_;
    // Within 3 points of an end the knob snaps to it: with a track of 50, below 0.06 becomes 0 and
    // above 0.94 becomes 1. The exact comparisons with 0 and 1 further down rely on this.
    if (p * track < 3) p = 0;
    if (p * track > track - 3) p = 1;
    if (endDate_) {
        const double left = *endDate_ - plat::Clock::now();
        if (left < 0) {
            // The slide is over: p keeps the value from percent_, which is the target, and no
            // further frame is asked for.
            endDate_.reset();
        } else {
            // A full slide to 1 starts with 0.25 s left at cos(pi/2) = 0, is at about 0.71
            // halfway, and slows down towards 1. A slide to 0 mirrors it.
            const double eased = std::cos(left / kAnimationDuration * M_PI / 2);
            p = percent_ == 1 ? eased : 1 - eased;
            // The next frame: a redraw requested for the very next turn would spin while the
            // clock stands still.
            std::weak_ptr<KXImageSwitch> weak = std::static_pointer_cast<KXImageSwitch>(shared_from_this());
            // The weak reference keeps a waiting frame from holding the switch alive.
            plat::RunLoop::main()->performAfterDelay(
                [weak] {
                    if (auto self = weak.lock()) self->setNeedsDisplay();
                },
                1.0 / 60);
        }
    }

    context->saveGState();
    // At rest, the end the knob sits on is left out here; the end cap piece fills it once the clip
    // is gone.
    if (p == 0) context->clipToRect({b.origin.x + endcapWidth_, b.origin.y, b.size.width - endcapWidth_, b.size.height});
    if (p == 1) context->clipToRect({b.origin.x, b.origin.y, b.size.width - endcapWidth_, b.size.height});
    if (sliderOff_) sliderOff_->drawInRect({b.origin.x, b.origin.y, b.size.width, sliderOff_->size().height});
    if (p > 0 && sliderOn_) {
        // The on part grows with the knob: with a track of 50 it is 0.5 * 53 + 3 = 29.5 points
        // wide at the middle and 56 at the end.
        const double w = p * (track + 3) + 3;
        const double h = sliderOn_->size().height;
        // The left part of the on track, cut from its bitmap at the screen scale.
        Ref<plat::Image> part = sliderOn_->cropped({0, 0, w * sliderOn_->scale(), h * sliderOn_->scale()});
        if (part) part->drawInRect({0, b.size.height - h, w, h});
    }
    // A nested state, so the inset clip holds for the underlayers and not for the knob drawn after
    // them.
    context->saveGState();
    context->clipToRect(b.insetBy(4, 4));
    drawUnderlayersInRectWithOffsetInTrackWidth(rect, p * track, track);
    context->restoreGState();
    const Ref<plat::Image>& knob = isHighlighted() ? knobImagePressed_ : knobImage_;
    if (knob) {
        const double h = knob->size().height;
        // The knob overhangs by one point at both ends: with a track of 50 and origin 0 it runs
        // from -1 to 43 when off and from 51 to 95 when on, in a switch 94 wide.
        knob->drawInRect({b.origin.x - 1 + std::round(p * (track + 2)), b.size.height - h, knobWidth_, h});
    }
    // Lifts the end clip; the cap below would otherwise be cut away.
    context->restoreGState();

    if (p == 0 || p == 1) {
        const Ref<plat::Image>& cap = isHighlighted() ? buttonEndTrackPressed_ : buttonEndTrack_;
        if (cap) {
            const double s = cap->scale();
            const double h = cap->size().height;
            if (p == 0) {
                const double w = std::floor(endcapWidth_);
                if (Ref<plat::Image> part = cap->cropped({0, 0, w * s, h * s})) part->drawInRect({0, b.size.height - h, w, h});
            } else {
                const double w = std::ceil(endcapWidth_);
                // The right-hand piece of the cap image: at width 94 and end cap 36 it starts at
                // 58. The crop is given in pixels, hence the factor s.
                const double from = cap->size().width - endcapWidth_;
                if (Ref<plat::Image> part = cap->cropped({from * s, 0, endcapWidth_ * s, h * s})) {
                    part->drawInRect({b.size.width - w, b.size.height - h, w, h});
                }
            }
        }
    }
}

}  // namespace kx
