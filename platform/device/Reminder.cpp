/*
 * Registers the reminder class on top of CalendarItem; the completed flag and the completion date
 * are separate fields, and setting one leaves the other alone.
 */
#include "platform/device/Reminder.h"

namespace plat {

KX_CLASS_NAMED(Reminder, "EKReminder", CalendarItem) {
    c.field("dueDate", &Reminder::dueDate);
    c.field("completionDate", &Reminder::completionDate);
    c.field("completed", &Reminder::completed);
}

Reminder::~Reminder() = default;

}  // namespace plat
