/*
 * Builds the editing sheet for one event and reports the outcome through a completion. The event
 * has to be set before the view loads, because loadView copies its title, location and notes into
 * the sheet. The Save and Cancel buttons call save and cancel, which both end in complete.
 */
#include "platform/device/EventEditViewController.h"

#include "platform/device/CalendarEvent.h"
#include "platform/device/EventStore.h"
#include "platform/device/SheetViews.h"
#include "platform/runtime/Error.h"
#include "platform/ui/TextField.h"
#include "platform/ui/View.h"

namespace plat {

KX_CLASS_NAMED(EventEditViewController, "EKEventEditViewController", ViewController) {}

EventEditViewController::EventEditViewController() { setTitle("Edit Event"); }

EventEditViewController::~EventEditViewController() = default;

void EventEditViewController::loadView() {
    kx::Ref<View> view = sheet::makeSheetView();
    titleField_ = std::make_shared<TextField>(Rect(10, 20, view->bounds().size.width - 20, 36));
    titleField_->setText(event_ ? event_->title : std::string());
    view->addSubview(titleField_);
    if (event_) {
        sheet::addLine(*view, 1, event_->location);
        sheet::addLine(*view, 2, event_->notes);
    }
    auto self = std::static_pointer_cast<EventEditViewController>(this->self());
    // Weak, so that the button closures do not keep the editor alive.
    kx::Weak<EventEditViewController> weak = self;
    sheet::addButton(*view, 4, false, "Cancel", [weak] {
        if (auto editor = weak.lock()) editor->cancel();
    });
    sheet::addButton(*view, 4, true, "Save", [weak] {
        if (auto editor = weak.lock()) editor->save();
    });
    setView(view);
}

void EventEditViewController::save() {
    // Without an event or a store there is nothing to write, which counts as a cancelled edit.
    if (!event_ || !store_) {
        complete(EventEditViewAction::Canceled);
        return;
    }
    // There is no field before loadView has run; a save before that keeps the title the event
    // already has.
    if (titleField_) event_->title = titleField_->text();
    kx::Ref<kx::Error> error;
    bool saved = store_->saveEventSpanCommitError(event_, EventStore::Span::ThisEvent, true, &error);
    complete(saved ? EventEditViewAction::Saved : EventEditViewAction::Canceled);
}

void EventEditViewController::cancel() { complete(EventEditViewAction::Canceled); }

void EventEditViewController::complete(EventEditViewAction action) {
    if (completed_) return;
    // Set before the completion runs, so that a save or cancel called from inside it, or a second
    // tap, does not report again.
    completed_ = true;
    if (completion_) completion_(*this, action);
}

}  // namespace plat
