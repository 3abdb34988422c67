/*
 * Registers what an event adds to CalendarItem.
 */
#include "platform/device/CalendarEvent.h"

namespace plat {

KX_CLASS_NAMED(CalendarEvent, "EKEvent", CalendarItem) {
    // Reads the inherited calendarItemIdentifier, so both names give the same text.
    c.getter("eventIdentifier", &CalendarEvent::eventIdentifier);
    c.field("startDate", &CalendarEvent::startDate);
    c.field("endDate", &CalendarEvent::endDate);
    c.field("allDay", &CalendarEvent::allDay);
}

CalendarEvent::~CalendarEvent() = default;

}  // namespace plat
