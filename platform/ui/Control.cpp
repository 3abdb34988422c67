/*
 * Turns the touches a view receives into control events and runs the actions registered for them.
 * The touch handlers follow a single finger, held by a weak reference, from began to ended or
 * cancelled; they update the highlight and inside flags, call the tracking hooks and then go
 * through sendActions. Functions and target-selector pairs share one list, so they run in the
 * order they were added. Moves, ends and cancels of a finger other than the tracked one are
 * ignored.
 */
#include "platform/ui/Control.h"

#include <algorithm>

#include "platform/ui/Event.h"
#include "platform/ui/Touch.h"

namespace plat {

KX_CLASS_NAMED(Control, "UIControl", View) {
    c.accessor("enabled", &Control::isEnabled, &Control::setEnabled);
    c.accessor("selected", &Control::isSelected, &Control::setSelected);
    c.accessor("highlighted", &Control::isHighlighted, &Control::setHighlighted);
    c.getter("tracking", &Control::isTracking);
    c.getter("touchInside", &Control::isTouchInside);
    c.getter("state", &Control::state);
}

Control::Control() = default;
Control::Control(const Rect& frame) : View(frame) {}
Control::~Control() = default;

// ---- state

void Control::setEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    if (!enabled) setHighlighted(false);
    setNeedsDisplay();
}

void Control::setSelected(bool selected) {
    if (selected == selected_) return;
    selected_ = selected;
    setNeedsDisplay();
}

void Control::setHighlighted(bool highlighted) {
    if (highlighted == highlighted_) return;
    highlighted_ = highlighted;
    setNeedsDisplay();
}

unsigned Control::state() const {
    // The flags combine as bits: a control both highlighted and selected gives 1 | 4 = 5, and with
    // no flag set the result is ControlStateNormal, 0.
    unsigned s = ControlStateNormal;
    if (highlighted_) s |= ControlStateHighlighted;
    if (!enabled_) s |= ControlStateDisabled;
    if (selected_) s |= ControlStateSelected;
    return s;
}

void Control::setContentHorizontalAlignment(ControlContentHorizontalAlignment a) {
    if (a == horizontalAlignment_) return;
    horizontalAlignment_ = a;
    setNeedsLayout();
}

void Control::setContentVerticalAlignment(ControlContentVerticalAlignment a) {
    if (a == verticalAlignment_) return;
    verticalAlignment_ = a;
    setNeedsLayout();
}

// ---- actions

Control::ActionId Control::addAction(Action action, unsigned controlEvents) {
    Entry e;
    // Ids count up from 1 and are not given out again after a removal, so a stale id cannot remove
    // a newer entry.
    e.id = nextId_++;
    e.events = controlEvents;
    e.function = std::move(action);
    entries_.push_back(std::move(e));
    return entries_.back().id;
}

void Control::removeAction(ActionId id) {
    std::erase_if(entries_, [id](const Entry& e) { return e.id == id; });
}

void Control::addTargetActionForControlEvents(const kx::Ref<kx::Object>& target, const std::string& selector,
                                              unsigned controlEvents) {
    if (selector.empty() || controlEvents == 0) return;
    // A pair already in the list takes the new events instead of a second entry: "tapped:" added
    // for 64 and then for 128 is one entry with 192. It keeps its place in the order and runs once
    // per send.
    for (auto& e : entries_) {
        if (e.function || e.selector != selector) continue;
        // A target that has died locks to null just as a null target would, so nullTarget is what
        // tells the two apart.
        bool same = target ? (!e.nullTarget && e.target.lock() == target) : e.nullTarget;
        if (same) {
            e.events |= controlEvents;
            return;
        }
    }
    Entry e;
    e.id = nextId_++;
    e.events = controlEvents;
    e.target = target;
    e.nullTarget = !target;
    e.selector = selector;
    entries_.push_back(std::move(e));
}

void Control::removeTargetActionForControlEvents(const kx::Ref<kx::Object>& target, const std::string& selector,
                                                 unsigned controlEvents) {
    for (auto& e : entries_) {
        // Function entries have neither target nor selector to match, so they lose events only
        // when both arguments are wildcards.
        if (e.function && (target || !selector.empty())) continue;
        if (target && (e.nullTarget || e.target.lock() != target)) continue;
        if (!selector.empty() && e.selector != selector) continue;
        e.events &= ~controlEvents;
    }
    // Entries go once their last bit is cleared: 65 less 64 leaves 1 and stays, 64 less 64 goes.
    // Erasing after the loop keeps its iteration valid.
    std::erase_if(entries_, [](const Entry& e) { return e.events == 0; });
}

unsigned Control::allControlEvents() const {
    unsigned all = 0;
    for (const auto& e : entries_) all |= e.events;
    return all;
}

std::vector<std::string> Control::actionsForTargetForControlEvent(const kx::Ref<kx::Object>& target,
                                                                  unsigned controlEvent) const {
    std::vector<std::string> out;
    for (const auto& e : entries_) {
        if (e.function || !(e.events & controlEvent)) continue;
        bool same = target ? (!e.nullTarget && e.target.lock() == target) : e.nullTarget;
        if (same) out.push_back(e.selector);
    }
    return out;
}

void Control::sendActionsForControlEvents(unsigned controlEvents) { sendActions(controlEvents, nullptr); }

void Control::sendActions(unsigned controlEvents, Event* event) {
    // Actions may remove themselves, add others or release the control.
    auto keep = self();
    // The loop runs over a copy, so an action that changes the list cannot invalidate it. An
    // action removed by an earlier one still runs in this send, and one added waits for the next.
    auto entries = entries_;
    for (const auto& e : entries) {
        // One overlapping bit is enough, and an entry runs once however many overlap: a send of 3
        // (down and repeat) calls an action registered for both a single time.
        if (!(e.events & controlEvents)) continue;
        if (e.function) e.function(*this, event);
        else callSelector(e, event);
    }
}

void Control::callSelector(const Entry& e, Event* event) {
    kx::Ref<kx::Object> target;
    if (e.nullTarget) {
        // The search starts at the control itself and is made anew for each send, so the receiver
        // follows the responder chain as it is now.
        for (Responder* r = this; r; r = r->nextResponder()) {
            if (r->respondsTo(e.selector)) {
                target = r->self();
                break;
            }
        }
    } else {
        target = e.target.lock();
    }
    if (!target) return;
    // The number of colons in the selector decides the arguments: "tapped" gets none, "tapped:"
    // the sender, "tapped:event:" the sender and the event, which is nil when the send came from
    // code.
    auto colons = std::count(e.selector.begin(), e.selector.end(), ':');
    kx::Value sender(self());
    kx::Value ev = event ? kx::Value(event->self()) : kx::Value();
    if (colons == 0) target->perform(e.selector);
    else if (colons == 1) target->perform(e.selector, sender);
    else target->perform(e.selector, sender, ev);
}

// ---- tracking

bool Control::beginTrackingWithTouchWithEvent(Touch&, Event*) { return true; }
bool Control::continueTrackingWithTouchWithEvent(Touch&, Event*) { return true; }
void Control::endTrackingWithTouchWithEvent(Touch*, Event*) {}
void Control::cancelTrackingWithEvent(Event*) {}

bool Control::insideForTracking(const Touch& touch) const {
    Point p = touch.locationInView(this);
    // A negative inset grows the rectangle: for bounds 100 wide starting at 0, a touch at x = 160
    // is still inside and one at x = 180 is not.
    return bounds().insetBy(-kTouchSlop, -kTouchSlop).contains(p);
}

namespace {
// Null means either that the tracked touch is gone or that it is not among these touches; callers
// treat both alike.
kx::Ref<Touch> find(const TouchSet& touches, const kx::Weak<Touch>& tracked) {
    auto t = tracked.lock();
    if (!t) return nullptr;
    return std::find(touches.begin(), touches.end(), t) != touches.end() ? t : nullptr;
}
}  // namespace

void Control::touchesBeganWithEvent(const TouchSet& touches, Event* event) {
    if (!enabled_ || touches.empty()) return View::touchesBeganWithEvent(touches, event);
    if (trackedTouch_.lock()) return;  // one finger at a time
    // Hooks and actions may drop the last outside reference to the control, and members are still
    // used after them.
    auto keep = self();
    auto touch = touches.front();
    trackedTouch_ = touch;
    touchInside_ = true;
    setHighlighted(true);
    // A false result silences only the later hooks. The touch itself stays tracked, so drag and
    // touch-up events are still sent.
    tracking_ = beginTrackingWithTouchWithEvent(*touch, event);
    unsigned events = ControlEventTouchDown;
    if (touch->tapCount() > 1) events |= ControlEventTouchDownRepeat;
    sendActions(events, event);
}

void Control::touchesMovedWithEvent(const TouchSet& touches, Event* event) {
    auto touch = find(touches, trackedTouch_);
    if (!touch) return;
    auto keep = self();
    bool wasInside = touchInside_;
    touchInside_ = insideForTracking(*touch);
    setHighlighted(touchInside_);
    if (tracking_) tracking_ = continueTrackingWithTouchWithEvent(*touch, event);
    unsigned events = touchInside_ ? ControlEventTouchDragInside : ControlEventTouchDragOutside;
    // Crossing the edge adds enter or exit to the drag event of the same send: moving out gives 8
    // | 32 = 40.
    if (wasInside != touchInside_) events |= touchInside_ ? ControlEventTouchDragEnter : ControlEventTouchDragExit;
    sendActions(events, event);
}

void Control::touchesEndedWithEvent(const TouchSet& touches, Event* event) {
    auto touch = find(touches, trackedTouch_);
    if (!touch) return;
    auto keep = self();
    touchInside_ = insideForTracking(*touch);
    setHighlighted(false);
    if (tracking_) endTrackingWithTouchWithEvent(touch.get(), event);
    tracking_ = false;
    // The touch is let go before the actions run, so they see a control that is no longer
    // tracking. touchInside_ is cleared after the send, so they can still read where the finger
    // lifted.
    trackedTouch_.reset();
    sendActions(touchInside_ ? ControlEventTouchUpInside : ControlEventTouchUpOutside, event);
    touchInside_ = false;
}

void Control::touchesCancelledWithEvent(const TouchSet& touches, Event* event) {
    auto touch = find(touches, trackedTouch_);
    if (!touch) return;
    auto keep = self();
    setHighlighted(false);
    if (tracking_) cancelTrackingWithEvent(event);
    tracking_ = false;
    trackedTouch_.reset();
    // Cleared before the send, unlike on a normal end, so cancel actions read the touch as not
    // inside.
    touchInside_ = false;
    sendActions(ControlEventTouchCancel, event);
}

}  // namespace plat
