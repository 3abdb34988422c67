#pragma once
// A reminder: a to-do with an optional due date, done or not. Created by name as "EKReminder".
#include "platform/device/CalendarItem.h"

namespace plat {

class Reminder : public CalendarItem {
    KX_DECLARE_CLASS(Reminder)
public:
    Reminder() = default;
    ~Reminder() override;

    // Dates, or absent.
    kx::Value dueDate;
    kx::Value completionDate;
    bool completed = false;
};

}  // namespace plat
