// The calendar source over the device's event store: events and reminders listed by date range
// and text filters, with access granted and refused, and the store kept in the home.
#include <gtest/gtest.h>

#include "engine/data/DataTestContext.h"
#include "engine/data/KXEventSource.h"
#include "engine/macros/KXMacroManager.h"
#include "platform/device/EventCalendar.h"
#include "platform/device/CalendarEvent.h"
#include "platform/device/EventStore.h"
#include "platform/device/Reminder.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"

using data_test::DataWorld;
using kx::Array;
using kx::Dictionary;
using kx::Ref;
using kx::Value;

namespace {

// Offsets are in seconds, the unit of sinceReferenceDate, so a test can add them straight to the
// fixture's now.
constexpr double kHour = 3600;
constexpr double kDay = 86400;

// Each test writes items through its own EventStore and reads them back through a KXEventSource
// obtained from the shared data store; the two meet only in what the event store keeps. Members
// are built in the order declared, so world exists before the data store is asked for and is
// destroyed after the other members.
class EventSource : public ::testing::Test {
protected:
    DataWorld world;
    Ref<kx::KXDataStore> store = kx::KXDataStore::sharedInstance();
    Ref<plat::EventStore> events = std::make_shared<plat::EventStore>();
    // Read once, so all offsets in a test count from the same instant. The tests place items at
    // least an hour ahead, which keeps the time a test takes from pushing an item out of a range
    // that begins at the present.
    double now = plat::Clock::date().sinceReferenceDate;

    EventSource() {
        plat::EventStore::resetAuthorization();
        // The fixture's own writes need access; the engine's first request finds it answered.
        grant(true, true);
    }

    // Sets the user's answer for both kinds of item, then requests access so that the answer takes
    // effect. The reset comes first because an earlier answer would otherwise still stand: it puts
    // the status back to undetermined. The completions are null since the tests read the outcome
    // from the status or the source instead.
    void grant(bool eventsAllowed, bool remindersAllowed) {
        plat::EventStore::resetAuthorization();
        plat::EventStore::setAccessAnswer(plat::EntityType::Event, eventsAllowed);
        plat::EventStore::setAccessAnswer(plat::EntityType::Reminder, remindersAllowed);
        events->requestAccessToEntityTypeCompletion(plat::EntityType::Event, nullptr);
        events->requestAccessToEntityTypeCompletion(plat::EntityType::Reminder, nullptr);
    }

    // Saves an event one hour long that starts startOffset seconds from now; 2 * kHour gives an
    // event from now + 7200 to now + 10800. Access to events must be granted when this is called.
    void addEvent(const std::string& title, double startOffset, const std::string& location = {}) {
        auto e = events->newEvent();
        e->title = title;
        e->location = location;
        e->startDate = kx::Date{now + startOffset};
        e->endDate = kx::Date{now + startOffset + kHour};
        e->calendar = events->defaultCalendarForNewEvents();
        // A failed ASSERT here leaves only this helper: the test is marked as failed, but its body
        // goes on.
        ASSERT_TRUE(events->saveEventSpanCommitError(e, plat::EventStore::Span::ThisEvent, true, nullptr));
    }

    void addReminder(const std::string& title, double dueOffset, bool completed) {
        auto r = events->newReminder();
        r->title = title;
        r->dueDate = Value(kx::Date{now + dueOffset});
        r->completed = completed;
        // A completed reminder is done at the moment it was due, so it falls in the same range
        // whichever of the two dates is looked at.
        if (completed) r->completionDate = Value(kx::Date{now + dueOffset});
        r->calendar = events->defaultCalendarForNewReminders();
        ASSERT_TRUE(events->saveReminderCommitError(r, true, nullptr));
    }

    // Defines the source "cal" anew with the given properties and returns it once it has finished
    // loading. The caller's dictionary is changed, since processAsynchronous is written into it.
    // The result can be null after a failed assertion in settle(), which does not stop the caller.
    Ref<kx::KXEventSource> load(const Ref<Dictionary>& properties) {
        properties->setObjectForKey(Value(false), Value("processAsynchronous"));
        DataWorld::define("cal", "KXEventSource", properties);
        auto source = store->getSynchronousSourceWithShareKey(Value("cal"), {}).as<kx::KXEventSource>();
        settle(source);
        return source;
    }

    // Asked on the main thread, the source does not wait there for the store's answers: it
    // loads on its own thread and publishes when they come.
    static void settle(const Ref<kx::KXEventSource>& source) {
        // Checked first because the condition below dereferences the source on each turn of the
        // loop.
        ASSERT_TRUE(source);
        ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return !source->isLoading(); }));
    }

    // What the status macro says of the access.
    static std::string status(const std::string& key) {
        return kx::KXMacroManager::sharedInstance()
            ->resolveMacroWithItemAndKeyIncludeLookups(Value::configured("$STATUS(" + key + ")"), {}, {}, false)
            .str();
    }

    // Keeps the order of the items, so comparing the result also checks the sorting. A source
    // without an item array gives an empty list, the same as one where nothing matched; the
    // refusal test therefore checks the reason too.
    static std::vector<std::string> titles(const Ref<kx::KXEventSource>& source) {
        std::vector<std::string> out;
        if (auto items = source->items().array()) {
            for (const Value& item : *items) out.push_back(item.object()->valueForKey("title").str());
        }
        return out;
    }
};

// Standup is saved before Lunch but starts an hour later, so the expected order can come only from
// sorting by start. Next month, 30 days ahead, lies outside the default week although its location
// would match.
TEST_F(EventSource, EventsAreListedByDateRangeAndTextFilters) {
    addEvent("Standup", 2 * kHour, "Room A");
    addEvent("Lunch", kHour, "Cafe");
    addEvent("Retro", 3 * kDay, "room a");
    addEvent("Next month", 30 * kDay, "Room A");
    struct Case {
        const char* name;
        Ref<Dictionary> properties;
        std::vector<std::string> expected;
    };
    // The one-day range ends at now + 86400 and so drops Retro, which starts at now + 259200.
    // "Room" finds Standup's "Room A" but not Retro's "room a", while "tro" is found inside
    // "Retro".
    Case cases[] = {
        // The default range is the coming week, ordered by start.
        {"defaults", Dictionary::make(), {"Lunch", "Standup", "Retro"}},
        {"a range of one day", Dictionary::of({{"startDate", Value(kx::Date{now})}, {"endDate", Value(kx::Date{now + kDay})}}),
         {"Lunch", "Standup"}},
        // Text filters are case-sensitive substrings.
        {"location in capitals", Dictionary::of({{"location", "Room"}}), {"Standup"}},
        {"title", Dictionary::of({{"title", "tro"}}), {"Retro"}},
        {"type other than reminders lists events", Dictionary::of({{"type", "calendar"}, {"title", "Lunch"}}), {"Lunch"}},
    };
    for (const Case& c : cases) {
        auto source = load(c.properties);
        // The assertions inside load() do not end this test, so the pointer is checked again
        // before it is used.
        ASSERT_TRUE(source) << c.name;
        EXPECT_EQ(titles(source), c.expected) << c.name;
        EXPECT_TRUE(source->dataAvailable()) << c.name;
    }
}

// The type is matched without regard to case, as the three spellings show. Without "completed"
// only open reminders are listed, so Paid rent is missing from the first result, and Far away is
// missing because it is due in 20 days.
TEST_F(EventSource, RemindersAreListedIncompleteOrCompletedAsAsked) {
    addReminder("Buy milk", kHour, false);
    addReminder("Call home", 2 * kDay, false);
    addReminder("Paid rent", kHour, true);
    addReminder("Far away", 20 * kDay, false);
    auto source = load(Dictionary::of({{"type", "Reminders"}}));
    EXPECT_EQ(titles(source), (std::vector<std::string>{"Buy milk", "Call home"}));
    source = load(Dictionary::of({{"type", "REMINDERS"}, {"completed", "no"}, {"title", "milk"}}));
    EXPECT_EQ(titles(source), (std::vector<std::string>{"Buy milk"}));
    // "yes" lists the reminders done in the range, which an incomplete-only fetch never could.
    source = load(Dictionary::of({{"type", "reminders"}, {"completed", "YES"}}));
    EXPECT_EQ(titles(source), (std::vector<std::string>{"Paid rent"}));
}

// The items are saved before access is withdrawn, because saving needs it. The empty lists thus
// come from the refusal and not from an empty store.
TEST_F(EventSource, RefusedAccessListsNothingAndSaysWhy) {
    addEvent("Standup", kHour);
    addReminder("Buy milk", kHour, false);
    grant(false, false);
    auto source = load(Dictionary::make());
    EXPECT_TRUE(titles(source).empty());
    EXPECT_FALSE(source->dataAvailable());
    EXPECT_EQ(source->unavailableReason(), "Access to events denied");
    EXPECT_EQ(world.log.count("Access to events denied"), 1);
    // Reminders have a permission of their own, and the reason names the kind that was asked for.
    auto reminders = load(Dictionary::of({{"type", "reminders"}}));
    EXPECT_TRUE(titles(reminders).empty());
    EXPECT_EQ(reminders->unavailableReason(), "Access to reminders denied");
    EXPECT_EQ(status("event_access"), "denied");

    // Once the user allows it in the settings, a reload lists the events.
    grant(true, true);
    source->reload();
    // The reload runs on the same source object, so its new result has to be waited for before the
    // titles are read.
    settle(source);
    EXPECT_EQ(titles(source), (std::vector<std::string>{"Standup"}));
    EXPECT_EQ(source->unavailableReason(), "");
    EXPECT_EQ(status("reminder_access"), "authorized");
}

// The event is saved while the constructor's grant still holds; only then is the access reset to
// undetermined.
TEST_F(EventSource, UndeterminedAccessIsAskedByTheFirstLoadOffTheMainThread) {
    addEvent("Standup", kHour);
    plat::EventStore::resetAuthorization();
    // A source made directly, without a definition or a load: reading its reason reports the state
    // of access and does not ask the user.
    auto fresh = std::make_shared<kx::KXEventSource>();
    EXPECT_EQ(fresh->unavailableReason(), "Access to events not yet determined");
    EXPECT_FALSE(fresh->dataAvailable());

    // An asynchronous load publishes on the main thread once the user's answer came in.
    auto observer = std::make_shared<data_test::Observer>();
    // Unlike load(), this leaves processAsynchronous out, so the source loads asynchronously.
    // Registering the observer on the next line is what sets the load going.
    DataWorld::define("cal", "KXEventSource", Dictionary::make());
    store->notifyWhenDataSourceUpdatedForSourceWithShareKey(observer, Value("cal"), {});
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return observer->updates == 1; }));
    EXPECT_FALSE(observer->offMainThread);
    // No settle() is needed here, as the observer's update has already told that the items are
    // published.
    auto live = store->sourceForSourceKeyAndShareKey(Value("cal"), {}).as<kx::KXEventSource>();
    EXPECT_EQ(titles(live), (std::vector<std::string>{"Standup"}));
    EXPECT_EQ(plat::EventStore::authorizationStatusForEntityType(plat::EntityType::Event), plat::EventStore::kAuthorized);
}

TEST_F(EventSource, ContextPropertiesReloadOnlyWhenTheyChangeTheListing) {
    addEvent("Standup", kHour, "Room A");
    addEvent("Lunch", 2 * kHour, "Cafe");
    auto source = load(Dictionary::make());
    // The range is read back from the source, so that the next dictionary repeats it exactly; one
    // worked out from now could differ slightly and cause a reload. Naming the type "events" is no
    // change either, though the definition gave none.
    Value start = source->startDate_, end = source->endDate_;
    auto same = Dictionary::of({{"type", "events"}, {"startDate", start}, {"endDate", end}});
    source->applyDataSourceContextProperties(Value(same));
    EXPECT_EQ(world.log.count("New properties for KXEventSource do not require reload"), 1);
    // A dictionary without the start date counts it as nil: it differs, and reloads.
    source->applyDataSourceContextProperties(Value(Dictionary::of({{"type", "events"}, {"location", "Cafe"}})));
    // Lunch is two hours ahead, so it is still in range after the reload, and only its location
    // matches "Cafe".
    settle(source);
    EXPECT_EQ(titles(source), (std::vector<std::string>{"Lunch"}));
}

TEST_F(EventSource, TheStoreKeepsItsItemsInTheHomeAcrossStores) {
    addEvent("Kept", kHour, "Here");
    std::string path = plat::EventStore::databasePath();
    ASSERT_TRUE(plat::FileManager::fileExistsAtPath(path));
    auto found = events->eventsMatchingPredicate(events->predicateForEventsWithStartDateEndDateCalendars(
        Value(kx::Date{now}), Value(kx::Date{now + kDay}), events->calendarsForEntityType(plat::EntityType::Event)));
    ASSERT_EQ(found.size(), 1u);
    // A copy changed and saved again replaces the stored item; an inverted one is refused.
    found[0]->title = "Renamed";
    ASSERT_TRUE(events->saveEventSpanCommitError(found[0], plat::EventStore::Span::ThisEvent, true, nullptr));
    // A second store, built from nothing, finds the item by its identifier, which shows that the
    // change was kept outside the first store's object.
    auto again = std::make_shared<plat::EventStore>()->eventWithIdentifier(found[0]->eventIdentifier());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->title, "Renamed");
    // The end is put one second before the start, the smallest whole-second inversion; saving must
    // then return false and fill in the error.
    again->endDate.sinceReferenceDate = again->startDate.sinceReferenceDate - 1;
    Ref<kx::Error> error;
    EXPECT_FALSE(events->saveEventSpanCommitError(again, plat::EventStore::Span::ThisEvent, true, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), plat::EventStore::kErrorDatesInverted);
    EXPECT_EQ(events->eventWithIdentifier(again->eventIdentifier())->title, "Renamed");
}

}  // namespace
