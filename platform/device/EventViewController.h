#pragma once
// The system's event viewer: shows a stored event's title, place and notes with a "Done"
// button; when editing is allowed it also offers "Delete Event", which removes the event from
// the store. Whoever presented it dismisses it from the completion. Created by name as
// "EKEventViewController".
#include <functional>

#include "platform/ui/ViewController.h"

namespace plat {

class CalendarEvent;
class EventStore;

// Outcomes, numbered as the platform numbers them.
enum class EventViewAction { Done = 0, Responded = 1, Deleted = 2 };

class EventViewController : public ViewController {
    KX_DECLARE_CLASS(EventViewController)
public:
    using Completion = std::function<void(EventViewController& viewer, EventViewAction action)>;

    EventViewController();
    ~EventViewController() override;

    kx::Ref<CalendarEvent> event() const { return event_; }
    void setEvent(kx::Ref<CalendarEvent> event) { event_ = std::move(event); }
    bool allowsEditing() const { return allowsEditing_; }
    void setAllowsEditing(bool allows) { allowsEditing_ = allows; }
    void setEventStore(kx::Ref<EventStore> store) { store_ = std::move(store); }
    void setCompletion(Completion completion) { completion_ = std::move(completion); }

    void loadView() override;

    void done();
    // Only while editing is allowed.
    void deleteEvent();

private:
    void complete(EventViewAction action);

    kx::Ref<CalendarEvent> event_;
    kx::Ref<EventStore> store_;
    bool allowsEditing_ = false;
    Completion completion_;
    bool completed_ = false;
};

}  // namespace plat
