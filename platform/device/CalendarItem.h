#pragma once
// What events and reminders share: the identifier the store gave it when first saved (empty
// before), its calendar, the texts, the URL (kept as its absolute text), the time zone (an
// empty name for a floating item) and the alarms. Items are copies: a change reaches the store
// only when the item is saved. Created by name as "EKCalendarItem".
#include <string>
#include <vector>

#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

namespace kx {
class Array;
}

namespace plat {

class Alarm;
class EventCalendar;

class CalendarItem : public kx::Object {
    KX_DECLARE_CLASS(CalendarItem)
public:
    CalendarItem() = default;
    ~CalendarItem() override;

    std::string calendarItemIdentifier;
    kx::Ref<EventCalendar> calendar;
    std::string title;
    std::string location;
    std::string notes;
    std::string url;
    std::string timeZone;
    std::vector<kx::Ref<Alarm>> alarms;

    void addAlarm(const kx::Ref<Alarm>& alarm) { alarms.push_back(alarm); }
    kx::Ref<kx::Array> alarmArray() const;
    bool hasAlarms() const { return !alarms.empty(); }
};

}  // namespace plat
