/*
 * Lists calendar events or reminders from the process's one event store, filtered by date range
 * and by text. A load begins in makeItemMaker, which copies the configuration and returns a
 * closure; that closure asks for access, waits for the answer, fetches by date and then applies
 * the text filters. The store answers through callbacks, so the closure blocks on a small
 * mutex-and-condition holder until the value arrives or the wait ends. Callers that only want
 * permission use the static request functions instead, which queue their callbacks on the main
 * thread. Both routes share the store that initEventStore creates once under a lock.
 */
#include "engine/data/KXEventSource.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>

#include "engine/foundation/KXKeyValue.h"
#include "engine/foundation/KXLog.h"
#include "engine/types/KXDataTypeHelper.h"
#include "platform/device/CalendarEvent.h"
#include "platform/device/EventStore.h"
#include "platform/device/Reminder.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Condition.h"
#include "platform/foundation/Thread.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/Lock.h"

namespace kx {

// contextRequiresReload looks up eight of these fields by the same text, so a name changed here
// has to change there too.
KX_CLASS(KXEventSource, kx::KXLocalDataSource) {
    c.field("type", &KXEventSource::type_);
    c.field("startDate", &KXEventSource::startDate_);
    c.field("endDate", &KXEventSource::endDate_);
    c.field("title", &KXEventSource::title_);
    c.field("location", &KXEventSource::location_);
    c.field("notes", &KXEventSource::notes_);
    c.field("url", &KXEventSource::url_);
    c.field("completed", &KXEventSource::completed_);
    c.field("passTypeId", &KXEventSource::passTypeId_);
}

namespace {

// In seconds: 7 * 24 * 3600 = 604800.
constexpr double kWeek = 604800.0;

// The lambda takes unsigned char because tolower is undefined for negative values, which a plain
// char can hold for bytes above 127.
std::string lowercase(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// A configured date may come as text (a macro's result): read it as the date type does.
Value asDate(const Value& v) {
    // Nil stays nil, and a value that cannot be read as a date becomes nil too, so the predicates
    // receive either a date or nil.
    if (v.isDate() || v.isNil()) return v.isDate() ? v : Value();
    Value coerced = KXDataTypeHelper::coerceObjectToType(v, 3);
    return coerced.isDate() ? coerced : Value();
}

// An empty needle matches everything, which is how an unset filter lets all items through. The
// search is case-sensitive.
bool contains(const std::string& haystack, const std::string& needle) {
    return needle.empty() || haystack.find(needle) != std::string::npos;
}

// Waits, bounded, for one answer from another thread.
template <class T>
struct Answer {
    plat::Mutex lock;
    plat::Condition signal{"an answer of the event store given on another thread"};
    bool given = false;
    T value{};

    // The value and the flag change under one lock, so a waiter that sees `given` also sees the
    // finished value.
    void give(T v) {
        {
            std::lock_guard guard(lock);
            value = std::move(v);
            given = true;
        }
        signal.notify_all();
    }
    // False means that no answer had come when the time ran out or the thread was told to end;
    // `value` is then still its default. The predicate also covers an answer given before the wait
    // began.
    bool wait(double seconds) {
        std::unique_lock guard(lock);
        // The answer may come through the main thread, which the application's end stops serving.
        return signal.wait_for(guard, plat::Thread::endToken(), std::chrono::duration<double>(seconds),
                               [this] { return given; });
    }
};

plat::Mutex& storeLock() {
    static plat::Mutex lock;
    return lock;
}

void requestAccess(plat::EntityType type, std::function<void()> success, std::function<void()> failure) {
    bool reminders = type == plat::EntityType::Reminder;
    Ref<plat::EventStore> store = KXEventSource::initEventStore();
    // The callbacks are moved into the closure because the answer can come after this function has
    // returned.
    auto answered = [reminders, success = std::move(success), failure = std::move(failure)](
                        bool granted, const Ref<Error>& error) {
        if (granted) {
            _KXLogVerbose(3, reminders ? "Access to reminders granted" : "Access to events granted");
            if (success) plat::performOnMainThread(success, false);
        } else {
            _KXLogVerbose(2, reminders ? "Access to reminders denied" : "Access to events denied");
            if (failure) plat::performOnMainThread(failure, false);
        }
        // Logged in addition to the granted or denied line, since an error may accompany the
        // answer.
        if (error) {
            _KXLogVerbose(1, reminders ? "Error requesting reminder access: %@\nReason: %@"
                                       : "Error requesting event access: %@\nReason: %@",
                          error->localizedDescription(), error->localizedFailureReason());
        }
    };
    if (!store) {
        answered(false, nullptr);
        return;
    }
    store->requestAccessToEntityTypeCompletion(type, answered);
}

}  // namespace

// The default range is fixed when the source is constructed, not when it loads: from now to seven
// days later.
KXEventSource::KXEventSource() {
    double now = plat::Clock::date().sinceReferenceDate;
    startDate_ = Value(Date{now});
    endDate_ = Value(Date{now + kWeek});
}

KXEventSource::~KXEventSource() = default;

Ref<plat::EventStore> KXEventSource::initEventStore() {
    Ref<plat::EventStore> made;
    bool created = false;
    {
        std::lock_guard guard(storeLock());
        // Never destroyed: threads the application detached may still ask for events while
        // static objects are torn down at exit.
        static auto& store = *new Ref<plat::EventStore>();
        if (!store) {
            store = std::make_shared<plat::EventStore>();
            created = true;
        }
        // Copied while the lock is held, so the shared pointer is not read outside it.
        made = store;
    }
    // Logged after the lock is released, and only by the call that made the store.
    if (created) _KXLogVerbose(3, "Event store created");
    return made;
}

void KXEventSource::requestEventAccessAndNotify(std::function<void()> success, std::function<void()> failure) {
    requestAccess(plat::EntityType::Event, std::move(success), std::move(failure));
}

void KXEventSource::requestReminderAccessAndNotify(std::function<void()> success, std::function<void()> failure) {
    requestAccess(plat::EntityType::Reminder, std::move(success), std::move(failure));
}

// Case does not matter: "Reminders" selects reminders. Any other text, the empty one included,
// selects events.
bool KXEventSource::listsReminders() const { return lowercase(type_) == "reminders"; }

// Reads the current status without prompting; a permission not yet asked for counts as
// unavailable.
bool KXEventSource::dataAvailable() {
    return plat::EventStore::authorizationStatusForEntityType(listsReminders() ? plat::EntityType::Reminder
                                                                                : plat::EntityType::Event) ==
           plat::EventStore::kAuthorized;
}

// Empty exactly when the status is authorized, in step with dataAvailable. Every status other than
// authorized and not determined reads as denied.
std::string KXEventSource::unavailableReason() {
    bool reminders = listsReminders();
    int status = plat::EventStore::authorizationStatusForEntityType(reminders ? plat::EntityType::Reminder
                                                                              : plat::EntityType::Event);
    if (status == plat::EventStore::kNotDetermined) {
        return reminders ? "Access to reminders not yet determined" : "Access to events not yet determined";
    }
    if (status != plat::EventStore::kAuthorized) return reminders ? "Access to reminders denied" : "Access to events denied";
    return {};
}

KXLocalDataSource::ItemMaker KXEventSource::makeItemMaker() {
    struct Snapshot {
        bool reminders;
        Value start, end;
        std::string title, location, notes, url, completed;
    };
    // Copied up front so that the closure, which runs on the loading thread, does not touch the
    // source's fields. `completed` is lowercased here, and the comparisons with "yes" below rely
    // on it.
    Snapshot s{listsReminders(), asDate(startDate_), asDate(endDate_), title_, location_, notes_, url_,
               lowercase(completed_)};
    return [s]() -> LoadOutcome {
        plat::EntityType type = s.reminders ? plat::EntityType::Reminder : plat::EntityType::Event;
        // Shared with the callback, so an answer that arrives after the wait has ended still has a
        // live object to write to.
        auto access = std::make_shared<Answer<bool>>();
        // The answer is awaited here, on the loading thread; the main-thread hand-over of the
        // request is for callers that do not wait.
        Ref<plat::EventStore> store = initEventStore();
        store->requestAccessToEntityTypeCompletion(type, [access, reminders = s.reminders](bool granted, const Ref<Error>&) {
            if (granted) {
                _KXLogVerbose(3, reminders ? "Access to reminders granted" : "Access to events granted");
            } else {
                _KXLogVerbose(2, reminders ? "Access to reminders denied" : "Access to events denied");
            }
            access->give(granted);
        });
        // Silence is a failed load, while a refusal is a successful load with no items.
        if (!access->wait(kAnswerWaitSeconds)) return failedOutcome("No answer to the calendar access request");
        if (!access->value) return listOutcome(Array::make(false));

        std::vector<Ref<plat::CalendarItem>> fetched;
        if (s.reminders) {
            auto calendars = store->calendarsForEntityType(plat::EntityType::Reminder);
            // "yes" selects by completion date; anything else, the empty text included, selects
            // incomplete reminders by due date.
            plat::EventStore::Predicate predicate =
                s.completed == "yes"
                    ? store->predicateForCompletedRemindersWithCompletionDateStartingEndingCalendars(s.start, s.end, calendars)
                    : store->predicateForIncompleteRemindersWithDueDateStartingEndingCalendars(s.start, s.end, calendars);
            auto result = std::make_shared<Answer<std::vector<Ref<plat::Reminder>>>>();
            store->fetchRemindersMatchingPredicateCompletion(
                predicate, [result](std::vector<Ref<plat::Reminder>> reminders) { result->give(std::move(reminders)); });
            // This wait has its own limit, so a reminder load can block for up to about 20
            // seconds, 10 for access and 10 here.
            if (!result->wait(kAnswerWaitSeconds)) return failedOutcome("No answer to the reminder fetch");
            fetched.assign(result->value.begin(), result->value.end());
        } else {
            // Events are returned directly by the call, so no second wait is needed.
            auto calendars = store->calendarsForEntityType(plat::EntityType::Event);
            for (auto& event : store->eventsMatchingPredicate(
                     store->predicateForEventsWithStartDateEndDateCalendars(s.start, s.end, calendars))) {
                fetched.push_back(event);
            }
        }

        auto items = Array::make();
        for (const auto& item : fetched) {
            // An item must pass all four filters: with title "Gym" and the others empty, only the
            // title decides.
            if (!contains(item->title, s.title) || !contains(item->location, s.location) ||
                !contains(item->notes, s.notes) || !contains(item->url, s.url)) {
                continue;
            }
            if (s.reminders && !s.completed.empty()) {
                // The cast relies on the reminder branch above having filled `fetched` with
                // reminders only.
                auto reminder = std::static_pointer_cast<plat::Reminder>(item);
                if (reminder->completed != (s.completed == "yes")) continue;
            }
            items->addObject(Value(item));
        }
        return listOutcome(items->copy());
    };
}

// A context has to restate the whole listing to avoid a reload. One that leaves out "type"
// compares nil with the default "events" and so reloads, even if the rest matches. passTypeId is
// not compared, as the listing does not read it.
bool KXEventSource::contextRequiresReload(const Ref<Dictionary>& properties) {
    // Every key the listing depends on, a missing one counting as nil.
    for (const char* key : {"type", "startDate", "endDate", "title", "location", "notes", "url", "completed"}) {
        Value current;
        try {
            current = valueForKey(key);
        } catch (const Exception&) {
        }
        // Unset text fields hold "", which has to equal a key absent from the context; otherwise
        // every context without a "title" would force a reload.
        if (current.isString() && current.str().empty()) current = Value();
        if (!KXEqual(properties->objectForKey(key), current)) return true;
    }
    return false;
}

}  // namespace kx
