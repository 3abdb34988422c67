#pragma once
// A calendar event: from its start to its end date, or all day. Created by name as "EKEvent".
#include "platform/device/CalendarItem.h"

namespace plat {

class CalendarEvent : public CalendarItem {
    KX_DECLARE_CLASS(CalendarEvent)
public:
    CalendarEvent() = default;
    ~CalendarEvent() override;

    const std::string& eventIdentifier() const { return calendarItemIdentifier; }
    kx::Date startDate;
    kx::Date endDate;
    bool allDay = false;
};

}  // namespace plat
