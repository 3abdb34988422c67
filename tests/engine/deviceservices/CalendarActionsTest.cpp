// The calendar action types end to end against the device's event store: events and reminders
// saved, edited in the system editor, viewed, and access asked for, granted and refused.
#include <gtest/gtest.h>

#include <future>

#include "engine/actions/ActionsFixture.h"
#include "engine/data/KXEventSource.h"
#include "engine/foundation/NSDateAdditions.h"
#include "platform/device/Alarm.h"
#include "platform/device/CalendarEvent.h"
#include "platform/device/EventEditViewController.h"
#include "platform/device/EventStore.h"
#include "platform/device/EventViewController.h"
#include "platform/device/Reminder.h"
#include "platform/device/StructuredLocation.h"
#include "platform/foundation/Clock.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TextField.h"

using actions_test::dict;
using kx::Dictionary;
using kx::Ref;
using kx::Value;

namespace {

// Runs actions through the manager and reads the event store directly, so a test can compare what
// the manager reports with what was really saved.
class CalendarActions : public actions_test::ActionsTest {
protected:
    // The access answers are held statically by the store class, so they are reset for each test;
    // otherwise a refusal set by one test would decide the outcome of the next.
    void SetUp() override {
        ActionsTest::SetUp();
        plat::EventStore::resetAuthorization();
    }

    static Ref<plat::EventStore> store() { return kx::KXEventSource::initEventStore(); }

    // Every stored event, by start.
    static std::vector<Ref<plat::CalendarEvent>> storedEvents() {
        // 1e10 seconds is about 317 years, so the range runs that far either side of 2001 and
        // takes in every date used here.
        auto s = store();
        return s->eventsMatchingPredicate(s->predicateForEventsWithStartDateEndDateCalendars(
            Value(kx::Date{-1e10}), Value(kx::Date{1e10}), s->calendarsForEntityType(plat::EntityType::Event)));
    }
    static std::vector<Ref<plat::Reminder>> storedReminders() {
        auto s = store();
        // The store answers on a thread of its own.
        auto answer = std::make_shared<std::promise<std::vector<Ref<plat::Reminder>>>>();
        // The callback holds its own share of the promise, so an answer that comes after the
        // timeout below still has a live promise to write to.
        auto fetched = answer->get_future();
        // No due date bounds are passed, and reminders saved without any alarm are expected in the
        // answer too.
        s->fetchRemindersMatchingPredicateCompletion(
            s->predicateForIncompleteRemindersWithDueDateStartingEndingCalendars({}, {}, s->calendarsForEntityType(plat::EntityType::Reminder)),
            [answer](std::vector<Ref<plat::Reminder>> r) { answer->set_value(std::move(r)); });
        // The wait is bounded so that a silent store shows up as a failure and an empty list
        // instead of hanging the whole test run.
        if (fetched.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "the store never answered the reminders fetch";
            return {};
        }
        return fetched.get();
    }

    // Defines "act" anew on each call, so one test can run several action types under the same
    // name. The completions counted for "act" add up across those runs. The result and reason are
    // settled once this returns, because it waits for the manager to be idle.
    void run(const std::string& type, const Ref<Dictionary>& properties) {
        define("act", type, properties);
        invoke("act");
        waitIdle();
    }
    std::string reason() const { return manager()->errorReason().str(); }

    double start = 800000000;  // 2026-05-09, seconds since 2001
};

TEST_F(CalendarActions, CreateEventSavesItInTheDefaultCalendar) {
    struct Case {
        const char* name;
        Ref<Dictionary> properties;
        double duration;
        bool allDay;
        bool floating;
    };
    // Durations are in seconds: "5400" is an hour and a half. An event with no duration gets 3600,
    // but an all-day one without a duration gets 0.
    Case cases[] = {
        {"one hour by default", dict({{"title", "Plain"}, {"start", Value(kx::Date{start})}}), 3600, false, false},
        {"a duration", dict({{"title", "Long"}, {"start", Value(kx::Date{start})}, {"duration", "5400"}}), 5400, false, false},
        {"all day ends at its start", dict({{"title", "Holiday"}, {"start", Value(kx::Date{start})}, {"allDay", "YES"}}), 0,
         true, false},
        {"floating", dict({{"title", "Float"}, {"start", Value(kx::Date{start})}, {"floating", "yes"}, {"floatingOffset", "3600"}}),
         3600, false, true},
    };
    // Each row adds its event to those of the rows before it, so the row's position plus one is
    // both the number of completed runs and the number of stored events.
    for (const Case& c : cases) {
        run("createEvent", c.properties);
        EXPECT_EQ(manager()->actionResult(), 0) << c.name << ": " << reason();
        EXPECT_EQ(completions("act"), &c - cases + 1) << c.name;
        auto events = storedEvents();
        ASSERT_EQ(events.size(), static_cast<size_t>(&c - cases + 1)) << c.name;
        Ref<plat::CalendarEvent> e;
        // The store returns the earlier rows' events as well, so the row's own event is picked out
        // by its title, which differs in every row.
        for (auto& candidate : events) {
            if (candidate->title == c.properties->objectForKey("title").str()) e = candidate;
        }
        ASSERT_TRUE(e) << c.name;
        // A floating start is shifted back by the local offset and then moved by floatingOffset.
        // In a zone five hours behind GMT the shift adds 18000 seconds and the offset 3600 more,
        // so the event would be stored 21600 seconds after the given start. The other rows keep
        // the start as given.
        double expectedStart = c.floating ? kx::NSDateAdditions::toGlobalTime(kx::Date{start}).sinceReferenceDate + 3600 : start;
        EXPECT_DOUBLE_EQ(e->startDate.sinceReferenceDate, expectedStart) << c.name;
        EXPECT_DOUBLE_EQ(e->endDate.sinceReferenceDate - e->startDate.sinceReferenceDate, c.duration) << c.name;
        EXPECT_EQ(e->allDay, c.allDay) << c.name;
        // A floating event is recognised by having no time zone, so the zone must be empty for
        // that row and set for the others.
        EXPECT_EQ(e->timeZone.empty(), c.floating) << c.name;
        ASSERT_TRUE(e->calendar) << c.name;
        EXPECT_EQ(e->calendar->calendarIdentifier, store()->defaultCalendarForNewEvents()->calendarIdentifier);
    }
    EXPECT_GE(log.count("Created event: "), 4);
}

// Both failures give result 2 and are told apart by their reason. The first run has a title but a
// start that is not a date; the second has good values, so the refusal alone decides it.
TEST_F(CalendarActions, CreateEventFailsWithoutAStartOrWithoutAccess) {
    run("createEvent", dict({{"title", "No start"}, {"start", "not a date"}}));
    EXPECT_EQ(manager()->actionResult(), 2);
    EXPECT_EQ(reason(), "Valid title and start values required");

    // The answer has to be in place before the run, since the action asks for access on its way.
    // The refusal then stays behind as the store's status, which the last check reads.
    plat::EventStore::setAccessAnswer(plat::EntityType::Event, false);
    run("createEvent", dict({{"title", "Refused"}, {"start", Value(kx::Date{start})}}));
    EXPECT_EQ(manager()->actionResult(), 2);
    EXPECT_EQ(reason(), "Failed to create calendar event");
    EXPECT_EQ(log.count("Access to events denied"), 1);
    EXPECT_EQ(plat::EventStore::authorizationStatusForEntityType(plat::EntityType::Event), plat::EventStore::kDenied);
}

TEST_F(CalendarActions, TheEditorSavesTheEditedEventOrCancels) {
    // The passes share one store and their order matters: saving comes first and leaves one event,
    // so the cancel pass must both begin and end with exactly one.
    for (bool save : {true, false}) {
        define("edit", "createEditEvent", dict({{"title", "Draft"}, {"start", Value(kx::Date{start})}, {"location", "Hall"}}));
        invoke("edit");
        Ref<plat::EventEditViewController> editor;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The editor comes up some time after the invoke, so it is polled for. The short real
        // sleep leaves room for work on other threads, and the deadline keeps a missing editor
        // from blocking the test.
        while (!editor && std::chrono::steady_clock::now() < deadline) {
            runFor(0.1);
            editor = std::dynamic_pointer_cast<plat::EventEditViewController>(nav->presentedViewController());
            if (!editor) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(editor);
        // Nothing is saved before the user says so.
        EXPECT_EQ(storedEvents().size(), save ? 0u : 1u);
        EXPECT_TRUE(manager()->actionRunning());
        editor->view();
        editor->titleField()->setText("Edited");
        if (save) {
            editor->save();
        } else {
            editor->cancel();
        }
        waitIdle();
        EXPECT_FALSE(nav->presentedViewController());
        if (save) {
            EXPECT_EQ(manager()->actionResult(), 0) << reason();
            auto events = storedEvents();
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0]->title, "Edited");
            // Only the title was changed in the editor, so the location given by the action must
            // come through the edit untouched.
            EXPECT_EQ(events[0]->location, "Hall");
        } else {
            // The user's cancel, as a cancelled mail is: no failure, no reason.
            EXPECT_EQ(manager()->actionResult(), 1);
            EXPECT_EQ(reason(), "");
            EXPECT_EQ(storedEvents().size(), 1u);
        }
    }
}

// Four reminders are created first and read back together. "Timed" gets a date, "Placed" and "Big"
// get a place, and "Bare" has an alarm value that is neither. "Bare" is still saved, with result 0
// and a line in the log, but without an alarm.
TEST_F(CalendarActions, RemindersGetATimeOrAPlaceAlarmOrNone) {
    run("createReminder", dict({{"title", "Timed"}, {"alarm", Value(kx::Date{start})}, {"notes", "n"}}));
    EXPECT_EQ(manager()->actionResult(), 0) << reason();
    run("createReminder", dict({{"title", "Placed"}, {"coords", "48.85,2.35"}, {"radius", "50"}, {"proximity", "LEAVE"}}));
    EXPECT_EQ(manager()->actionResult(), 0) << reason();
    run("createReminder", dict({{"title", "Big"}, {"coords", "48.85,2.35"}, {"radius", "250"}, {"location", "Paris"}}));
    run("createReminder", dict({{"title", "Bare"}, {"alarm", "whenever"}}));
    EXPECT_EQ(manager()->actionResult(), 0) << reason();
    EXPECT_EQ(log.count("No valid time or location condition provided for reminder alarm"), 1);

    std::map<std::string, Ref<plat::Reminder>> byTitle;
    for (auto& r : storedReminders()) byTitle[r->title] = r;
    // The map makes the checks independent of the fetch order. Its size is asserted before the
    // lookups, because operator[] on a missing title would add a null entry that the next line
    // would dereference.
    ASSERT_EQ(byTitle.size(), 4u);
    ASSERT_EQ(byTitle["Timed"]->alarms.size(), 1u);
    EXPECT_EQ(byTitle["Timed"]->alarms[0]->absoluteDate, Value(kx::Date{start}));
    EXPECT_EQ(byTitle["Timed"]->notes, "n");
    ASSERT_EQ(byTitle["Placed"]->alarms.size(), 1u);
    auto placed = byTitle["Placed"]->alarms[0];
    ASSERT_TRUE(placed->structuredLocation);
    // This reminder named no location, so its alarm carries a fixed title, while "Big" passes
    // "Paris" and keeps it.
    EXPECT_EQ(placed->structuredLocation->title, "Reminder Location");
    EXPECT_DOUBLE_EQ(placed->structuredLocation->latitude, 48.85);
    EXPECT_EQ(placed->structuredLocation->radius, 0);  // below 100 m: the system's default
    // The proximity was given in capitals and is still understood. "Big" gives none and gets
    // Enter.
    EXPECT_EQ(placed->proximity, plat::AlarmProximity::Leave);
    auto big = byTitle["Big"]->alarms.at(0);
    EXPECT_EQ(big->structuredLocation->radius, 250);
    EXPECT_EQ(big->structuredLocation->title, "Paris");
    EXPECT_EQ(big->proximity, plat::AlarmProximity::Enter);
    EXPECT_TRUE(byTitle["Bare"]->alarms.empty());
}

TEST_F(CalendarActions, ViewEventShowsAStoredEventUntilDone) {
    run("viewEvent", dict({{"id", "no-such-event"}}));
    EXPECT_EQ(manager()->actionResult(), 2);
    EXPECT_EQ(reason(), "Valid event id required");

    run("createEvent", dict({{"title", "Shown"}, {"start", Value(kx::Date{start})}}));
    // The id comes from the store, so an event has to be saved first and its identifier read back
    // before the viewer can be asked for it.
    std::string id = storedEvents().at(0)->eventIdentifier();
    define("view", "viewEvent", dict({{"id", Value(id)}, {"editable", "no"}}));
    invoke("view");
    runFor(1);
    // The viewer sits inside a navigation controller of its own, so it is reached as that
    // container's top screen and not as the presented screen itself.
    auto container = std::dynamic_pointer_cast<plat::NavigationController>(nav->presentedViewController());
    ASSERT_TRUE(container);
    auto viewer = std::dynamic_pointer_cast<plat::EventViewController>(container->topViewController());
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->event()->title, "Shown");
    EXPECT_FALSE(viewer->allowsEditing());
    EXPECT_TRUE(manager()->actionRunning());
    // The run stays open until the viewer is closed. Closing it counts as success, result 0, where
    // cancelling the editor gives 1.
    viewer->done();
    waitIdle();
    EXPECT_EQ(manager()->actionResult(), 0);
    EXPECT_FALSE(nav->presentedViewController());
}

// A refused access action gives result 2 with an empty reason, unlike createEvent, which names
// one. Events and reminders are answered separately: the reminder answer is left as SetUp reset
// it, which grants access.
TEST_F(CalendarActions, AccessActionsReportTheUsersAnswer) {
    plat::EventStore::setAccessAnswer(plat::EntityType::Event, false);
    run("getEventAccess", nullptr);
    EXPECT_EQ(manager()->actionResult(), 2);
    EXPECT_EQ(reason(), "");
    EXPECT_EQ(log.count("Event access denied"), 1);
    run("getReminderAccess", nullptr);
    EXPECT_EQ(manager()->actionResult(), 0);
    EXPECT_EQ(log.count("Reminder access granted"), 1);
    EXPECT_EQ(completions("act"), 2);
}

// With a screen presented over the stack already, neither the viewer nor the editor can come
// up: the run fails then and there instead of waiting for ever for its answer.
TEST_F(CalendarActions, AViewerOrEditorThatCannotComeUpFailsTheRun) {
    // Saved while nothing covers the stack. It gives the viewer a valid id, so that only the
    // presentation can fail, and it sets the count of one event that must still hold after both
    // cases.
    run("createEvent", dict({{"title", "Shown"}, {"start", Value(kx::Date{start})}}));
    const std::string id = storedEvents().at(0)->eventIdentifier();
    struct Case {
        const char* type;
        Ref<Dictionary> properties;
    };
    const Case cases[] = {
        {"viewEvent", dict({{"id", Value(id)}})},
        {"createEditEvent", dict({{"title", "Draft"}, {"start", Value(kx::Date{start})}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        auto over = std::make_shared<plat::ViewController>();
        // Shown without animation and given a moment to settle, so the stack is already covered
        // when the action starts.
        nav->presentViewControllerAnimatedCompletion(over, false, {});
        runFor(0.1);
        run(c.type, c.properties);
        EXPECT_FALSE(manager()->actionRunning()) << "the run waits for a screen nobody sees";
        EXPECT_EQ(manager()->actionResult(), 2);
        EXPECT_NE(reason().find("is presented already"), std::string::npos) << reason();
        // The covering screen must be the one still presented, with nothing stacked on top of it.
        EXPECT_EQ(nav->presentedViewController(), over);
        EXPECT_FALSE(over->presentedViewController());
        EXPECT_EQ(storedEvents().size(), 1u) << "nothing was saved";
        // Uncovers the stack again, since the next case presents a covering screen of its own.
        nav->dismissViewControllerAnimatedCompletion(false, {});
        runFor(0.1);
    }
}

}  // namespace
