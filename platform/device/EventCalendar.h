#pragma once
// One calendar of the event store: its identifier, its title and the kind of item it holds
// (events or reminders). Created by name as "EKCalendar".
#include <string>

#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

namespace plat {

// What a calendar holds, numbered as the platform numbers entity types.
enum class EntityType { Event = 0, Reminder = 1 };

class EventCalendar : public kx::Object {
    KX_DECLARE_CLASS(EventCalendar)
public:
    EventCalendar() = default;
    EventCalendar(std::string identifier, std::string title, EntityType type)
        : calendarIdentifier(std::move(identifier)), title(std::move(title)), type(type) {}
    ~EventCalendar() override;

    std::string calendarIdentifier;
    std::string title;
    EntityType type = EntityType::Event;
};

}  // namespace plat
