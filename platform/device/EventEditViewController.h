#pragma once
// The system's event editor: shows an event (new or stored) with its title in a text field
// the user can change, and "Cancel" and "Save" buttons. Saving writes the event into the given
// store (the editor's own save, as on the platform) and reports "saved"; a save the store
// refuses reports "cancelled" after nothing was written. Whoever presented it dismisses it
// from the completion. Created by name as "EKEventEditViewController".
#include <functional>

#include "platform/ui/ViewController.h"

namespace plat {

class CalendarEvent;
class EventStore;
class TextField;

// Outcomes, numbered as the platform numbers them.
enum class EventEditViewAction { Canceled = 0, Saved = 1, Deleted = 2 };

class EventEditViewController : public ViewController {
    KX_DECLARE_CLASS(EventEditViewController)
public:
    using Completion = std::function<void(EventEditViewController& editor, EventEditViewAction action)>;

    EventEditViewController();
    ~EventEditViewController() override;

    kx::Ref<EventStore> eventStore() const { return store_; }
    void setEventStore(kx::Ref<EventStore> store) { store_ = std::move(store); }
    kx::Ref<CalendarEvent> event() const { return event_; }
    void setEvent(kx::Ref<CalendarEvent> event) { event_ = std::move(event); }
    // The edit delegate's didCompleteWithAction:.
    void setCompletion(Completion completion) { completion_ = std::move(completion); }

    void loadView() override;
    // The title as the user types it (made with the view).
    kx::Ref<TextField> titleField() const { return titleField_; }

    // What the buttons do (tests call them directly).
    void save();
    void cancel();

private:
    void complete(EventEditViewAction action);

    kx::Ref<EventStore> store_;
    kx::Ref<CalendarEvent> event_;
    kx::Ref<TextField> titleField_;
    Completion completion_;
    bool completed_ = false;
};

}  // namespace plat
