/*
 * Lays out the event's lines and buttons and turns a tap into one outcome. Done goes straight to
 * complete, while Delete Event gets there only after the store has removed the event. The event
 * and the editing flag are read when the view loads, so set them before that.
 */
#include "platform/device/EventViewController.h"

#include "platform/device/CalendarEvent.h"
#include "platform/device/EventStore.h"
#include "platform/device/SheetViews.h"
#include "platform/ui/View.h"

namespace plat {

KX_CLASS_NAMED(EventViewController, "EKEventViewController", ViewController) {}

EventViewController::EventViewController() { setTitle("Event Details"); }

EventViewController::~EventViewController() = default;

void EventViewController::loadView() {
    kx::Ref<View> view = sheet::makeSheetView();
    if (event_) {
        sheet::addLine(*view, 0, event_->title);
        sheet::addLine(*view, 1, event_->location);
        sheet::addLine(*view, 2, event_->notes);
    }
    // Weak, so that the buttons' closures do not keep alive the controller that holds their view.
    kx::Weak<EventViewController> weak = std::static_pointer_cast<EventViewController>(self());
    sheet::addButton(*view, 4, true, "Done", [weak] {
        if (auto viewer = weak.lock()) viewer->done();
    });
    if (allowsEditing_) {
        sheet::addButton(*view, 4, false, "Delete Event", [weak] {
            if (auto viewer = weak.lock()) viewer->deleteEvent();
        });
    }
    setView(view);
}

void EventViewController::done() { complete(EventViewAction::Done); }

void EventViewController::deleteEvent() {
    if (!allowsEditing_) return;
    // Without a store a temporary one serves, since every store works on one database.
    auto store = store_ ? store_ : std::make_shared<EventStore>();
    if (event_ && store->removeCalendarItemCommitError(event_, true, nullptr)) {
        complete(EventViewAction::Deleted);
    }
}

void EventViewController::complete(EventViewAction action) {
    if (completed_) return;
    // Set before the call, so a completion that calls done() again returns at once.
    completed_ = true;
    if (completion_) completion_(*this, action);
}

}  // namespace plat
