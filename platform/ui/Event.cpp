/*
 * Picks out of an event's touches the ones that belong to exactly one view or window, by identity
 * and in their stored order; a touch on a subview does not count for its superview.
 */
#include "platform/ui/Event.h"

#include "platform/ui/Touch.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace plat {

KX_CLASS_NAMED(Event, "UIEvent", kx::Object) {
    c.getter("timestamp", &Event::timestamp);
}

TouchSet Event::touchesForView(const View* view) const {
    TouchSet out;
    for (const auto& t : touches_) {
        if (t->view().get() == view) out.push_back(t);
    }
    return out;
}

TouchSet Event::touchesForWindow(const Window* window) const {
    TouchSet out;
    for (const auto& t : touches_) {
        if (t->window().get() == window) out.push_back(t);
    }
    return out;
}

}  // namespace plat
