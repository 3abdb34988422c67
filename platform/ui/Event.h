#pragma once
// An input event: the touches that changed together (with the other fingers still down, as
// stationary touches), or a motion.
#include <vector>

#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"
#include "platform/ui/Responder.h"

namespace plat {

class View;
class Window;

enum class EventType { Touches = 0, Motion = 1 };

class Event : public kx::Object {
    KX_DECLARE_CLASS(Event)
public:
    Event() = default;

    EventType type() const { return type_; }
    EventSubtype subtype() const { return subtype_; }
    double timestamp() const { return timestamp_; }

    // Every finger down during the event, the changed ones included.
    const TouchSet& allTouches() const { return touches_; }
    // The touches whose view is `view`.
    TouchSet touchesForView(const View* view) const;
    TouchSet touchesForWindow(const Window* window) const;

private:
    friend class Application;
    EventType type_ = EventType::Touches;
    EventSubtype subtype_ = EventSubtype::None;
    double timestamp_ = 0;
    TouchSet touches_;
};

}  // namespace plat
