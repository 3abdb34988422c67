/*
 * Registers the shared item properties by name and hands out the alarms as a runtime array.
 */
#include "platform/device/CalendarItem.h"

#include "platform/device/Alarm.h"
#include "platform/device/EventCalendar.h"
#include "platform/runtime/Array.h"

namespace plat {

KX_CLASS_NAMED(CalendarItem, "EKCalendarItem", kx::Object) {
    c.readonlyField("calendarItemIdentifier", &CalendarItem::calendarItemIdentifier);
    c.field("calendar", &CalendarItem::calendar);
    c.field("title", &CalendarItem::title);
    c.field("location", &CalendarItem::location);
    c.field("notes", &CalendarItem::notes);
    c.field("URL", &CalendarItem::url);
    c.field("timeZone", &CalendarItem::timeZone);
    // Registered through a getter because the field is a std::vector, which alarmArray() has to
    // convert.
    c.getter("alarms", &CalendarItem::alarmArray);
    c.getter("hasAlarms", &CalendarItem::hasAlarms);
}

CalendarItem::~CalendarItem() = default;

// Fills a new array on each call, so adding to the result leaves the item's alarms unchanged;
// without alarms it is empty, not null.
kx::Ref<kx::Array> CalendarItem::alarmArray() const {
    auto array = kx::Array::make();
    for (const auto& alarm : alarms) array->addObject(kx::Value(alarm));
    return array;
}

}  // namespace plat
