#pragma once
// The base of controls: enabled, selected and highlighted states, control events, target and
// action pairs, and touch tracking (a touch that lifts inside the control, or within
// kTouchSlop points around it, is a touch-up-inside). Created by name as "UIControl".
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/runtime/Class.h"
#include "platform/ui/View.h"

namespace plat {

enum ControlEvents : unsigned {
    ControlEventTouchDown = 1 << 0,
    ControlEventTouchDownRepeat = 1 << 1,
    ControlEventTouchDragInside = 1 << 2,
    ControlEventTouchDragOutside = 1 << 3,
    ControlEventTouchDragEnter = 1 << 4,
    ControlEventTouchDragExit = 1 << 5,
    ControlEventTouchUpInside = 1 << 6,
    ControlEventTouchUpOutside = 1 << 7,
    ControlEventTouchCancel = 1 << 8,
    ControlEventValueChanged = 1 << 12,
    ControlEventEditingDidBegin = 1 << 16,
    ControlEventEditingChanged = 1 << 17,
    ControlEventEditingDidEnd = 1 << 18,
    ControlEventEditingDidEndOnExit = 1 << 19,
    ControlEventAllTouchEvents = 0x00000FFF,
    ControlEventAllEditingEvents = 0x000F0000,
    ControlEventAllEvents = 0xFFFFFFFF,
};

enum ControlState : unsigned {
    ControlStateNormal = 0,
    ControlStateHighlighted = 1 << 0,
    ControlStateDisabled = 1 << 1,
    ControlStateSelected = 1 << 2,
};

enum class ControlContentHorizontalAlignment { Center = 0, Left = 1, Right = 2, Fill = 3 };
enum class ControlContentVerticalAlignment { Center = 0, Top = 1, Bottom = 2, Fill = 3 };

class Control : public View {
    KX_DECLARE_CLASS(Control)
public:
    // How far outside its bounds a tracked touch still counts as inside.
    static constexpr double kTouchSlop = 70.0;

    Control();
    explicit Control(const Rect& frame);
    ~Control() override;

    // ---- state; the setters redraw when the value changes
    bool isEnabled() const { return enabled_; }
    virtual void setEnabled(bool enabled);
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected);
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool highlighted);
    // The ControlState bits of the three flags.
    unsigned state() const;
    ControlContentHorizontalAlignment contentHorizontalAlignment() const { return horizontalAlignment_; }
    void setContentHorizontalAlignment(ControlContentHorizontalAlignment a);
    ControlContentVerticalAlignment contentVerticalAlignment() const { return verticalAlignment_; }
    void setContentVerticalAlignment(ControlContentVerticalAlignment a);

    // ---- actions
    using Action = std::function<void(Control& sender, Event* event)>;
    using ActionId = std::uint64_t;
    // An action function for the events; the id removes it.
    ActionId addAction(Action action, unsigned controlEvents);
    void removeAction(ActionId id);
    // A target called by selector ("tapped", "tapped:" with the sender, "tapped:event:" with
    // the sender and nothing for the event), not retained; a null target sends the selector
    // along the responder chain to the first responder object that responds to it.
    void addTargetActionForControlEvents(const kx::Ref<kx::Object>& target, const std::string& selector,
                                         unsigned controlEvents);
    // A null target or an empty selector matches any; the events are removed from matching
    // pairs, and pairs left with no event go.
    void removeTargetActionForControlEvents(const kx::Ref<kx::Object>& target, const std::string& selector,
                                            unsigned controlEvents);
    // The control events any action is registered for.
    unsigned allControlEvents() const;
    // The selectors registered for `target` and one event.
    std::vector<std::string> actionsForTargetForControlEvent(const kx::Ref<kx::Object>& target,
                                                             unsigned controlEvent) const;
    // Runs every action registered for any of the events, in registration order.
    void sendActionsForControlEvents(unsigned controlEvents);

    // ---- tracking
    // Return NO from begin or continue to stop tracking the touch.
    virtual bool beginTrackingWithTouchWithEvent(Touch& touch, Event* event);
    virtual bool continueTrackingWithTouchWithEvent(Touch& touch, Event* event);
    virtual void endTrackingWithTouchWithEvent(Touch* touch, Event* event);
    virtual void cancelTrackingWithEvent(Event* event);
    bool isTracking() const { return tracking_; }
    bool isTouchInside() const { return touchInside_; }

    void touchesBeganWithEvent(const TouchSet& touches, Event* event) override;
    void touchesMovedWithEvent(const TouchSet& touches, Event* event) override;
    void touchesEndedWithEvent(const TouchSet& touches, Event* event) override;
    void touchesCancelledWithEvent(const TouchSet& touches, Event* event) override;

protected:
    bool takesTouches() const override { return enabled_; }
    void sendActions(unsigned controlEvents, Event* event);

private:
    struct Entry {
        ActionId id = 0;
        unsigned events = 0;
        Action function;               // set for addAction
        kx::Weak<kx::Object> target;   // set with a selector
        bool nullTarget = false;
        std::string selector;
    };
    bool insideForTracking(const Touch& touch) const;
    void callSelector(const Entry& entry, Event* event);

    bool enabled_ = true;
    bool selected_ = false;
    bool highlighted_ = false;
    bool tracking_ = false;
    bool touchInside_ = false;
    kx::Weak<Touch> trackedTouch_;
    ControlContentHorizontalAlignment horizontalAlignment_ = ControlContentHorizontalAlignment::Center;
    ControlContentVerticalAlignment verticalAlignment_ = ControlContentVerticalAlignment::Center;
    std::vector<Entry> entries_;
    ActionId nextId_ = 1;
};

}  // namespace plat
