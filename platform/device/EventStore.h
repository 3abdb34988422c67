#pragma once
// The device's calendar database as the application sees it: calendars of events and of
// reminders, their items with alarms, and the user's answers to the access questions. Every
// store of the process works on one database, kept as a property list in the home
// (Library/Calendars/Calendar.plist) and written whole, atomically, on each commit, so a
// second run with the same home finds its events again.
//
// Access is asked once per entity type: the answer (the user's, given by the runner or a test
// beforehand with setAccessAnswer; granted unless told otherwise) arrives off the main thread,
// as on the platform, and is remembered in the database. Reading and writing items needs that
// access. Fetching reminders answers off the main thread too. Created by name as "EKEventStore".
#include <functional>
#include <string>
#include <vector>

#include "platform/device/EventCalendar.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

namespace kx {
class Error;
}

namespace plat {

class CalendarEvent;
class CalendarItem;
class Reminder;

inline constexpr const char* kEventKitErrorDomain = "EKErrorDomain";

class EventStore : public kx::Object {
    KX_DECLARE_CLASS(EventStore)
public:
    // Authorization statuses, numbered as the platform numbers them.
    static constexpr int kNotDetermined = 0;
    static constexpr int kRestricted = 1;
    static constexpr int kDenied = 2;
    static constexpr int kAuthorized = 3;
    // Error codes of kEventKitErrorDomain.
    static constexpr int kErrorNoCalendar = 1;
    static constexpr int kErrorNoStartDate = 2;
    static constexpr int kErrorNoEndDate = 3;
    static constexpr int kErrorDatesInverted = 4;
    static constexpr int kErrorNotAuthorized = 29;
    static constexpr int kErrorNoSuchItem = 30;

    // Spans of a save, as the platform numbers them.
    enum class Span { ThisEvent = 0, FutureEvents = 1 };

    // What a search looks for.
    struct Predicate {
        enum class Kind { Events, IncompleteReminders, CompletedReminders, Reminders };
        Kind kind = Kind::Events;
        kx::Value start;  // dates, or absent for no bound
        kx::Value end;
        std::vector<std::string> calendarIds;  // empty: every calendar of the kind
    };

    using AccessCompletion = std::function<void(bool granted, const kx::Ref<kx::Error>& error)>;
    using RemindersCompletion = std::function<void(std::vector<kx::Ref<Reminder>> reminders)>;

    EventStore() = default;
    ~EventStore() override;

    // ---- access
    static int authorizationStatusForEntityType(EntityType type);
    // The same by number (0 events, 1 reminders), callable by name.
    int authorizationStatusForEntityTypeNumber(int type) const {
        return authorizationStatusForEntityType(type == 1 ? EntityType::Reminder : EntityType::Event);
    }
    // Asks the user (once; later requests answer as the first did). The completion runs on a
    // thread of its own.
    void requestAccessToEntityTypeCompletion(EntityType type, AccessCompletion completion);
    // How the user answers the next access question for the type (runner, tests).
    static void setAccessAnswer(EntityType type, bool granted);
    // Forgets the answers given, so that the next request asks again (tests).
    static void resetAuthorization();

    // ---- calendars
    kx::Ref<EventCalendar> defaultCalendarForNewEvents();
    kx::Ref<EventCalendar> defaultCalendarForNewReminders();
    std::vector<kx::Ref<EventCalendar>> calendarsForEntityType(EntityType type);
    // A new calendar saved in the database.
    kx::Ref<EventCalendar> addCalendar(const std::string& title, EntityType type);

    // ---- items
    // New, unsaved items (eventWithEventStore: / reminderWithEventStore:).
    kx::Ref<CalendarEvent> newEvent();
    kx::Ref<Reminder> newReminder();
    // Saves a copy of the item (giving it its identifier when new). Without commit the change
    // waits for commit(). Refused with an error: no access, no calendar (or one of the other
    // kind), an event whose end is before its start.
    [[nodiscard]] bool saveEventSpanCommitError(const kx::Ref<CalendarEvent>& event, Span span, bool commit,
                                  kx::Ref<kx::Error>* error);
    [[nodiscard]] bool saveReminderCommitError(const kx::Ref<Reminder>& reminder, bool commit, kx::Ref<kx::Error>* error);
    [[nodiscard]] bool removeCalendarItemCommitError(const kx::Ref<CalendarItem>& item, bool commit, kx::Ref<kx::Error>* error);
    [[nodiscard]] bool commit(kx::Ref<kx::Error>* error);
    // Fresh copies of stored items; null when unknown or without access.
    kx::Ref<CalendarEvent> eventWithIdentifier(const std::string& identifier);
    kx::Ref<CalendarItem> calendarItemWithIdentifier(const std::string& identifier);

    // ---- searches
    // Events that overlap start..end, by start date.
    Predicate predicateForEventsWithStartDateEndDateCalendars(const kx::Value& start, const kx::Value& end,
                                                              const std::vector<kx::Ref<EventCalendar>>& calendars);
    // Incomplete reminders due from start to end (no bounds: every incomplete one).
    Predicate predicateForIncompleteRemindersWithDueDateStartingEndingCalendars(
        const kx::Value& start, const kx::Value& end, const std::vector<kx::Ref<EventCalendar>>& calendars);
    // Completed reminders whose completion date lies from start to end.
    Predicate predicateForCompletedRemindersWithCompletionDateStartingEndingCalendars(
        const kx::Value& start, const kx::Value& end, const std::vector<kx::Ref<EventCalendar>>& calendars);
    std::vector<kx::Ref<CalendarEvent>> eventsMatchingPredicate(const Predicate& predicate);
    // The completion runs on a thread of its own.
    void fetchRemindersMatchingPredicateCompletion(const Predicate& predicate, RemindersCompletion completion);

    // The database file of the current home.
    static std::string databasePath();
};

}  // namespace plat
