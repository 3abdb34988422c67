/*
 * Makes a calendar's fields reachable by name through the runtime, with the title writable and the
 * identifier and type read-only.
 */
#include "platform/device/EventCalendar.h"

namespace plat {

KX_CLASS_NAMED(EventCalendar, "EKCalendar", kx::Object) {
    c.readonlyField("calendarIdentifier", &EventCalendar::calendarIdentifier);
    c.field("title", &EventCalendar::title);
    c.readonlyField("type", &EventCalendar::type);
}

EventCalendar::~EventCalendar() = default;

}  // namespace plat
