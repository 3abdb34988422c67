// The calendar action types: save an event, open the event editor prefilled with one, show a
// stored event, save a reminder with a time or place alarm, and ask for calendar or reminder
// access. Each keeps the run busy until the store's answer (which arrives off the main thread),
// the editor or the viewer ends it; the event is saved on the thread the answer came on and the
// run ends on the main thread.
#include <algorithm>
#include <cctype>

#include "engine/actions/KXNavigationChain.h"
#include "engine/actions/KXActionManager.h"
#include "engine/actions/KXContinuedRun.h"
#include "engine/app/KXAppDelegate.h"
#include "engine/data/KXEventSource.h"
#include "engine/foundation/KXHelpers.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/NSDateAdditions.h"
#include "engine/types/KXDataTypeHelper.h"
#include "platform/device/Alarm.h"
#include "platform/device/CalendarEvent.h"
#include "platform/device/EventEditViewController.h"
#include "platform/device/EventStore.h"
#include "platform/device/EventViewController.h"
#include "platform/device/Reminder.h"
#include "platform/device/StructuredLocation.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/TimeZone.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ViewController.h"

namespace kx {

namespace {

// These codes tie registration to dispatch: kRegistered hands each one to the action manager, and
// perform switches on the same constants. performCreate also tests them to tell a reminder from an
// event and a direct save from the editor.
constexpr int kCreateEvent = 1400;
constexpr int kCreateEditEvent = 1410;
constexpr int kViewEvent = 1420;
constexpr int kCreateReminder = 1450;
constexpr int kGetEventAccess = 1480;
constexpr int kGetReminderAccess = 1490;

// In seconds, since it is added to a date's sinceReferenceDate. It stands in both for a duration
// that is not a number and for one of 0.
constexpr double kDefaultDuration = 3600.0;
constexpr double kSmallestAlarmRadius = 100.0;

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 127 can be.
std::string lowercase(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}


// Yields an empty Value for nil and for anything the coercion does not turn into a number, so
// callers test for presence instead of handling an error. date below follows the same pattern.
Value number(const Value& v) {
    if (v.isNil()) return {};
    Value n = KXDataTypeHelper::coerceObjectToType(v, 2);
    return n.isNumber() ? n : Value();
}

Value date(const Value& v) {
    if (v.isNil()) return {};
    Value d = KXDataTypeHelper::coerceObjectToType(v, 3);
    return d.isDate() ? d : Value();
}

std::string text(const Ref<Dictionary>& metrics, const char* key) { return textOf(metrics->objectForKey(key)); }

Ref<Error> accessDenied(bool reminders) {
    return Error::make(reminders ? "CreateReminder" : "CreateEvent", 1, "Access denied");
}

// Functions passed here capture the run and the metrics by value, since they may execute after the
// caller has returned.
void runOnMain(std::function<void()> fn) { plat::performOnMainThread(std::move(fn), false); }

// ---- the event

Ref<plat::CalendarEvent> eventFromEventMetrics(const Ref<Dictionary>& metrics) {
    // Both the direct save and the editor build their event here, so the defaults for duration,
    // time zone and calendar are the same on either path.
    Ref<plat::EventStore> store = KXEventSource::initEventStore();
    Ref<plat::CalendarEvent> event = store->newEvent();
    event->title = text(metrics, "title");
    Value start = metrics->objectForKey("start");
    // performCreate refuses an event without a valid start, so the empty date is only a fallback
    // for metrics filled in some other way.
    event->startDate = start.isDate() ? *start.date() : Date{};
    double duration = metrics->objectForKey("duration").doubleValue();
    // An explicit duration of 0 gets past performCreate as a number and becomes an hour here: a
    // start at 10:00 then ends at 11:00, while 1800 would end it at 10:30.
    if (duration == 0) duration = kDefaultDuration;
    event->allDay = metrics->objectForKey("allDay").boolValue();
    if (metrics->objectForKey("floating").boolValue()) {
        // A floating event keeps its wall-clock time in every zone.
        event->timeZone.clear();
        // The start is converted first and then moved by floatingOffset seconds, so 3600 puts it
        // one hour later. Both steps must come before the end date is derived from the start
        // below.
        event->startDate = NSDateAdditions::toGlobalTime(event->startDate);
        event->startDate.sinceReferenceDate += metrics->objectForKey("floatingOffset").doubleValue();
    } else {
        event->timeZone = plat::TimeZone::local().name();
    }
    // An all-day event keeps its end equal to its start and ignores the duration; other events end
    // that many seconds after the start, including any floating shift.
    event->endDate = event->startDate;
    if (!event->allDay) event->endDate.sinceReferenceDate += duration;
    event->calendar = store->defaultCalendarForNewEvents();
    // Empty texts are skipped, so the new event keeps whatever the store gave it for that field
    // instead of being overwritten with an empty string.
    if (!text(metrics, "location").empty()) event->location = text(metrics, "location");
    if (!text(metrics, "notes").empty()) event->notes = text(metrics, "notes");
    if (!text(metrics, "url").empty()) event->url = text(metrics, "url");
    return event;
}

// Returns whether the save worked and leaves the outcome in metrics: the event under "event" in
// both cases, and the store's error, if it gave one, under "error". It does not end the run;
// create does that with the returned flag.
bool createEventNow(const Ref<Dictionary>& metrics) {
    Ref<plat::EventStore> store = KXEventSource::initEventStore();
    Ref<plat::CalendarEvent> event = eventFromEventMetrics(metrics);
    Ref<Error> error;
    if (!store->saveEventSpanCommitError(event, plat::EventStore::Span::ThisEvent, true, &error)) {
        // The store may refuse without filling in an error, hence the null checks here and before
        // "error" is set.
        _KXLogVerbose(1, "Error creating event: %@\nReason: %@", error ? error->localizedDescription() : std::string(),
                      error ? error->localizedFailureReason() : Value());
        metrics->setObjectForKey(Value(event), Value("event"));
        if (error) metrics->setObjectForKey(Value(error), Value("error"));
        return false;
    }
    // The event is read back by the identifier it has after saving. If the lookup finds nothing,
    // the object that was just saved is used, so "event" is set either way.
    Ref<plat::CalendarEvent> saved = store->eventWithIdentifier(event->eventIdentifier());
    metrics->setObjectForKey(saved ? Value(saved) : Value(event), Value("event"));
    _KXLogVerbose(3, "Created event: %@", event->eventIdentifier());
    return true;
}

// ---- the reminder

Ref<plat::Reminder> reminderFromReminderMetrics(const Ref<Dictionary>& metrics) {
    Ref<plat::EventStore> store = KXEventSource::initEventStore();
    Ref<plat::Reminder> reminder = store->newReminder();
    reminder->title = text(metrics, "title");
    Ref<plat::Alarm> alarm;
    // A time takes precedence over a place: when "alarm" holds a date, the coordinates, radius and
    // proximity are not looked at.
    if (Value when = metrics->objectForKey("alarm"); when.isDate()) {
        alarm = plat::Alarm::withAbsoluteDate(*when.date());
    } else if (!text(metrics, "coords").empty()) {
        plat::Coordinate2D point =
            KXAppDelegate::appDelegate()->locationFromStringNearLocationHint(metrics->objectForKey("coords"), nullptr);
        if (point.latitude != 0 && point.longitude != 0) {
            std::string title = text(metrics, "location");
            // The place needs a title even when no location text was given; the reminder's own
            // location further down is set only from a non-empty text.
            auto place = std::make_shared<plat::StructuredLocation>(title.empty() ? "Reminder Location" : title);
            place->latitude = point.latitude;
            place->longitude = point.longitude;
            // A radius of 50 becomes 0 here, while 100 and above are kept. performCreate stores
            // the key only when the parameter is a number.
            place->radius = metrics->objectForKey("radius").doubleValue();
            // Below this the system's own default radius serves better.
            if (place->radius < kSmallestAlarmRadius) place->radius = 0;
            alarm = std::make_shared<plat::Alarm>();
            alarm->structuredLocation = place;
            // Case does not matter, so "Leave" and "LEAVE" both match. Any other text, including
            // an empty one, means the alarm fires on arrival.
            alarm->proximity = lowercase(text(metrics, "proximity")) == "leave" ? plat::AlarmProximity::Leave
                                                                                : plat::AlarmProximity::Enter;
        }
    }
    // A missing alarm is logged but is not a failure: the reminder is still returned and saved
    // without one.
    if (alarm) {
        reminder->addAlarm(alarm);
    } else {
        _KXLogVerbose(2, "No valid time or location condition provided for reminder alarm");
    }
    reminder->calendar = store->defaultCalendarForNewReminders();
    if (!text(metrics, "location").empty()) reminder->location = text(metrics, "location");
    if (!text(metrics, "notes").empty()) reminder->notes = text(metrics, "notes");
    if (!text(metrics, "url").empty()) reminder->url = text(metrics, "url");
    return reminder;
}

// Works like createEventNow, with the result under "reminder": the stored item if it can be read
// back, otherwise the object built here.
bool createReminderNow(const Ref<Dictionary>& metrics) {
    Ref<plat::EventStore> store = KXEventSource::initEventStore();
    Ref<plat::Reminder> reminder = reminderFromReminderMetrics(metrics);
    Ref<Error> error;
    if (!store->saveReminderCommitError(reminder, true, &error)) {
        _KXLogVerbose(1, "Error creating reminder: %@\nReason: %@",
                      error ? error->localizedDescription() : std::string(),
                      error ? error->localizedFailureReason() : Value());
        metrics->setObjectForKey(Value(reminder), Value("reminder"));
        if (error) metrics->setObjectForKey(Value(error), Value("error"));
        return false;
    }
    Ref<plat::CalendarItem> saved = store->calendarItemWithIdentifier(reminder->calendarItemIdentifier);
    metrics->setObjectForKey(saved ? Value(saved) : Value(reminder), Value("reminder"));
    _KXLogVerbose(3, "Created reminder: %@", reminder->calendarItemIdentifier);
    return true;
}

// ---- the ends of a creation run (main thread)

void succeeded(const KXContinuedRun& run) { run.finish(kKXActionResultSuccess); }

// The run gets only this general message; the store's or the access error stays in metrics under
// "error".
void failed(const KXContinuedRun& run, bool reminder) {
    run.fail(Value(reminder ? "Failed to create reminder" : "Failed to create calendar event"));
}

void editEvent(const KXContinuedRun& run, const Ref<Dictionary>& metrics) {
    // The user may take a while to answer the access question, and by then the run may no longer
    // be the current one. In that case no editor is shown.
    if (!run.current()) return;
    Ref<KXAppDelegate> delegate = KXAppDelegate::appDelegate();
    Ref<plat::ViewController> presenter = delegate ? delegate->frontNavigationController() : nullptr;
    // Something else in front: the presentation is refused, saying what is there.
    if (!presenter && delegate) presenter = delegate->activeNavigationController();
    if (!presenter) {
        failed(run, false);
        return;
    }
    auto editor = std::make_shared<plat::EventEditViewController>();
    editor->setEventStore(KXEventSource::initEventStore());
    editor->setEvent(eventFromEventMetrics(metrics));
    // The completion receives the editor as an argument and does not capture it. Capturing the
    // shared pointer would make the editor own itself through its own completion, and it would not
    // be freed.
    editor->setCompletion([run, metrics](plat::EventEditViewController& editor, plat::EventEditViewAction action) {
        // Only the editor goes: dismissing from the active container would take a modal screen
        // it was shown over with it.
        if (auto presenter = editor.presentingViewController()) presenter->dismissViewControllerAnimatedCompletion(true, {});
        if (action == plat::EventEditViewAction::Saved) {
            // The editor has reported the event as saved, so it is only recorded here;
            // createEventNow is not used on this path.
            metrics->setObjectForKey(Value(editor.event()), Value("event"));
            runOnMain([run] { succeeded(run); });
        } else {
            // The user chose not to keep the event (cancelled, or deleted the new one): a
            // cancel, as a cancelled mail is, not a failure to create it.
            _KXLogVerbose(3, "Event editing cancelled");
            runOnMain([run] { run.finish(kKXActionResultCancelled); });
        }
    });
    // present gives back a reason when it refuses. The run is failed with it at once, because an
    // editor that was not shown has no user to end the run.
    if (auto why = KXNavigationChain::present(*presenter, editor)) run.fail(Value(*why));
}

// Asks for access, then creates (or, for the editor, edits) on the thread the answer came on.
void create(const KXContinuedRun& run, const Ref<Dictionary>& metrics, bool reminder) {
    Ref<plat::EventStore> store = KXEventSource::initEventStore();
    // The answer may come after create has returned, so the callback holds its own copies of the
    // run, the metrics reference and the reminder flag.
    store->requestAccessToEntityTypeCompletion(
        reminder ? plat::EntityType::Reminder : plat::EntityType::Event,
        [run, metrics, reminder](bool granted, const Ref<Error>&) {
            if (!granted) {
                _KXLogVerbose(2, reminder ? "Access to reminders denied" : "Access to events denied");
                // The error is stored before the failure is posted to the main thread, so it is in
                // place when the run ends.
                metrics->setObjectForKey(Value(accessDenied(reminder)), Value("error"));
                runOnMain([run, reminder] { failed(run, reminder); });
                return;
            }
            // Only the presence of "edit" counts, not its text; performCreate sets it for
            // kCreateEditEvent alone. The editor is user interface, so this branch moves to the
            // main thread before doing anything.
            if (!reminder && metrics->objectForKey("edit").isPresent()) {
                runOnMain([run, metrics] { editEvent(run, metrics); });
                return;
            }
            // The save is finished on this thread, and only its yes or no travels to the main
            // thread, where the run is ended.
            bool saved = reminder ? createReminderNow(metrics) : createEventNow(metrics);
            runOnMain([run, saved, reminder] {
                if (saved) {
                    succeeded(run);
                } else {
                    failed(run, reminder);
                }
            });
        });
}

// ---- perform steps

void performCreate(KXActionManager& manager, int code) {
    bool reminder = code == kCreateReminder;
    auto metrics = Dictionary::make();
    auto put = [&](const char* key) { metrics->setObjectForKey(Value(textOf(manager.parameterValueForName(key))), Value(key)); };
    metrics->setObjectForKey(manager.parameterValueForName("title"), Value("title"));
    put("location");
    put("notes");
    put("url");
    if (reminder) {
        put("coords");
        put("proximity");
        if (Value radius = number(manager.parameterValueForName("radius")); radius.isPresent()) {
            metrics->setObjectForKey(radius, Value("radius"));
        }
        // A value that cannot be read as a date leaves "alarm" unset, which lets
        // reminderFromReminderMetrics fall back to the coordinates.
        if (Value alarm = date(manager.parameterValueForName("alarm")); alarm.isPresent()) {
            metrics->setObjectForKey(alarm, Value("alarm"));
        }
    } else {
        Value start = date(manager.parameterValueForName("start"));
        // This return comes before the run is marked as continuing, so the error is set on the
        // manager directly and no access question is asked.
        if (start.isAbsent()) {
            manager.setActionError(Value("Valid title and start values required"));
            return;
        }
        metrics->setObjectForKey(start, Value("start"));
        Value duration = number(manager.parameterValueForName("duration"));
        metrics->setObjectForKey(duration.isPresent() ? duration : Value(kDefaultDuration), Value("duration"));
        auto flag = [&](const char* key) { metrics->setObjectForKey(Value(readFlag(manager.parameterValueForName(key), key)), Value(key)); };
        flag("allDay");
        flag("floating");
        Value offset = number(manager.parameterValueForName("floatingOffset"));
        metrics->setObjectForKey(offset.isPresent() ? offset : Value(0.0), Value("floatingOffset"));
        if (code == kCreateEditEvent) metrics->setObjectForKey(Value("yes"), Value("edit"));
    }
    // The metrics are retained and the run marked as continuing before create is called, so an
    // answer that arrives immediately finds both in place.
    manager.setRetainedObject(Value(metrics));
    KXAppDelegate::appDelegate()->setAppModal(Value());
    manager.setActionContinues(true);
    create(KXContinuedRun(manager), metrics, reminder);
}

void performViewEvent(KXActionManager& manager) {
    std::string identifier = textOf(manager.parameterValueForName("id"));
    bool editable = readFlag(manager.parameterValueForName("editable"), "editable");
    Ref<plat::EventStore> store = KXEventSource::initEventStore();
    // An empty id skips the lookup and ends in the same error as an id the store does not know.
    Ref<plat::CalendarEvent> event = identifier.empty() ? nullptr : store->eventWithIdentifier(identifier);
    if (!event) {
        manager.setActionError(Value("Valid event id required"));
        return;
    }
    Ref<KXAppDelegate> delegate = KXAppDelegate::appDelegate();
    // The active screen is preferred here, unlike in editEvent, which starts with the front
    // navigation stack.
    Ref<plat::ViewController> presenter = delegate->activeViewController.lock();
    if (!presenter) presenter = delegate->frontNavigationController();
    // Something else in front: the presentation is refused, saying what is there.
    if (!presenter) presenter = delegate->activeNavigationController();
    if (!presenter) {
        manager.setActionError(Value("No screen to show the event on"));
        return;
    }
    // Up to this point problems are reported with setActionError; from here on the run stays open
    // and must be ended through the KXContinuedRun.
    manager.setActionContinues(true);
    KXContinuedRun run(manager);
    auto viewer = std::make_shared<plat::EventViewController>();
    viewer->setEvent(event);
    viewer->setEventStore(store);
    viewer->setAllowsEditing(editable);
    auto container = plat::NavigationController::withRootViewController(viewer);
    // The container owns the viewer, which owns this completion: it holds the container weakly.
    Weak<plat::NavigationController> weakContainer = container;
    viewer->setCompletion([run, weakContainer](plat::EventViewController&, plat::EventViewAction) {
        // Only the viewer's container goes, not a modal screen it was shown over.
        if (auto presenter = weakContainer.lock() ? weakContainer.lock()->presentingViewController() : nullptr) {
            presenter->dismissViewControllerAnimatedCompletion(true, {});
        }
        // Whatever the user did, the viewing went well.
        run.finish(kKXActionResultSuccess);
    });
    if (auto why = KXNavigationChain::present(*presenter, container)) run.fail(Value(*why));
}

void performAccess(KXActionManager& manager, bool reminders) {
    manager.setActionContinues(true);
    KXContinuedRun run(manager);
    // Exactly one of these two is meant to end the run; each carries its own copy of it, since the
    // user may answer long after this function has returned.
    auto granted = [run, reminders] {
        _KXLogVerbose(3, reminders ? "Reminder access granted" : "Event access granted");
        run.finish(kKXActionResultSuccess);
    };
    auto denied = [run, reminders] {
        _KXLogVerbose(2, reminders ? "Reminder access denied" : "Event access denied");
        // A refusal is an answer, not a fault: no reason is given.
        run.finish(kKXActionResultError);
    };
    if (reminders) {
        KXEventSource::requestReminderAccessAndNotify(granted, denied);
    } else {
        KXEventSource::requestEventAccessAndNotify(granted, denied);
    }
}

void perform(KXActionManager& manager, int code) {
    switch (code) {
        case kCreateEvent:
        case kCreateEditEvent:
        case kCreateReminder: performCreate(manager, code); break;
        case kViewEvent: performViewEvent(manager); break;
        case kGetEventAccess: performAccess(manager, false); break;
        case kGetReminderAccess: performAccess(manager, true); break;
        default: break;
    }
}

// Initialising this constant runs the registration while static objects are set up; its value is
// not used. A new action type needs a constant, an entry in this list and a case in perform, as a
// code without a case does nothing.
const bool kRegistered = [] {
    for (int code : {kCreateEvent, kCreateEditEvent, kViewEvent, kCreateReminder, kGetEventAccess, kGetReminderAccess}) {
        KXActionManager::registerTypePerformer(code, &perform);
    }
    return true;
}();

}  // namespace

}  // namespace kx
