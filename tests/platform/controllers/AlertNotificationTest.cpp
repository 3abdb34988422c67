// Alerts answered by the runner or a test, local notifications kept as copies, and push
// registration answered the way a test chooses.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/Object.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/DeviceManagers.h"
#include "platform/ui/LocalNotification.h"
#include "platform/ui/UiFixture.h"

namespace plat::test {
namespace {

// Alerts, notifications, push registration and device managers are checked through the calls they
// send or record. Two delegates write callbacks down as strings, so one list comparison covers
// order, count and payload. Alert and notification tests drive the application object, app, and
// use turn() to let pending work run before they compare. State set on app outlives a single step,
// so the notification tests cancel what is scheduled and the registration test puts the earlier
// delegate back. The device manager test needs no application and reads each manager's own record.
struct AlertLog : AlertViewDelegate {
    std::vector<std::string> calls;
    void note(const char* what, AlertView& a, long i) {
        calls.push_back(std::string(what) + " tag=" + std::to_string(a.tag()) + " index=" + std::to_string(i));
    }
    void alertViewClickedButtonAtIndex(AlertView& a, long i) override { note("clicked", a, i); }
    void alertViewWillDismissWithButtonIndex(AlertView& a, long i) override { note("willDismiss", a, i); }
    void alertViewDidDismissWithButtonIndex(AlertView& a, long i) override { note("didDismiss", a, i); }
    void didPresentAlertView(AlertView& a) override { note("didPresent", a, -1); }
};

using Alerts = UiTest;

TEST_F(Alerts, AnsweredByTitleOrIndexReachTheDelegateOnce) {
    // One way of answering, paired with the button index the delegate must then report.
    struct Case {
        const char* name;
        std::function<bool(Application&)> answer;
        long index;
    };
    // The cancel button comes first, so Don't Allow is 0, OK is 1 and Later is 2.
    const std::vector<Case> cases = {
        {"cancel by title", [](Application& a) { return a.answerAlert("Don't Allow"); }, 0},
        {"other by title", [](Application& a) { return a.answerAlert("OK"); }, 1},
        {"by index", [](Application& a) { return a.answerAlertAtIndex(2); }, 2},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto delegate = std::make_shared<AlertLog>();
        auto alert = AlertView::withTitle("\"Demo\" would like to opt in", "Allow?", delegate, "Don't Allow",
                                          {"OK", "Later"});
        alert->setTag(3);
        EXPECT_EQ(alert->cancelButtonIndex(), 0);
        EXPECT_EQ(alert->firstOtherButtonIndex(), 1);
        alert->show();
        // Showing twice must still give one visible alert, which the size check after the turn
        // confirms.
        alert->show();
        turn();
        ASSERT_EQ(app->visibleAlerts().size(), 1u);
        // Drops the did-present line, so the list compared below holds only what the answer
        // causes.
        delegate->calls.clear();
        // The weak reference lets the test see both that the application keeps the alert while it
        // is shown and that it lets go afterwards.
        std::weak_ptr<AlertView> weak = alert;
        alert.reset();  // the application keeps a shown alert

        ASSERT_TRUE(k.answer(*app));
        EXPECT_TRUE(app->visibleAlerts().empty()) << "gone as soon as it is answered";
        EXPECT_FALSE(app->answerAlertAtIndex(k.index)) << "a second answer finds nothing";
        // The alert leaves the visible list at once, but the delegate's calls are compared only
        // after this turn.
        turn();
        std::string i = std::to_string(k.index);
        EXPECT_EQ(delegate->calls, (std::vector<std::string>{"clicked tag=3 index=" + i, "willDismiss tag=3 index=" + i,
                                                             "didDismiss tag=3 index=" + i}));
        EXPECT_TRUE(weak.expired()) << "released once dismissed";
    }
}

TEST_F(Alerts, TheTopMostAlertWithTheTitleAnswersAndMisfitsChangeNothing) {
    auto first = std::make_shared<AlertLog>();
    auto second = std::make_shared<AlertLog>();
    auto a = AlertView::withTitle("First", "", first, "Cancel", {"Retry"});
    // With no cancel title there is no cancel button, so OK is index 0 here, while Retry in the
    // first alert is 1 behind Cancel.
    auto b = AlertView::withTitle("Second", "", second, "", {"OK"});
    EXPECT_EQ(b->cancelButtonIndex(), -1);
    a->show();
    b->show();
    // None of these three answers fits: the title is on neither alert, and 5 and -1 lie outside
    // the buttons. Both alerts must stay up.
    EXPECT_FALSE(app->answerAlert("Nope"));
    EXPECT_FALSE(app->answerAlertAtIndex(5));
    EXPECT_FALSE(app->answerAlertAtIndex(-1));
    EXPECT_EQ(app->visibleAlerts().size(), 2u);
    EXPECT_TRUE(app->answerAlert("Retry")) << "a title only the lower alert has reaches it";
    EXPECT_EQ(app->visibleAlerts(), std::vector<kx::Ref<AlertView>>{b});
    // An index carries no title to search by, but the second alert is the only one left, so 0
    // means its OK.
    EXPECT_TRUE(app->answerAlertAtIndex(0));
    turn();
    EXPECT_TRUE(app->visibleAlerts().empty());
    // The logs were not cleared, yet they hold no did-present line, because both alerts were
    // answered before the first turn ran.
    EXPECT_EQ(first->calls, (std::vector<std::string>{"clicked tag=0 index=1", "willDismiss tag=0 index=1",
                                                      "didDismiss tag=0 index=1"}));
    EXPECT_EQ(second->calls, (std::vector<std::string>{"clicked tag=0 index=0", "willDismiss tag=0 index=0",
                                                       "didDismiss tag=0 index=0"}));

    // Dismissed in code: no click.
    auto c = AlertView::withTitle("Third", "", first, "Cancel", {});
    // This delegate already heard the first alert, so its log is emptied before it serves the
    // third.
    first->calls.clear();
    c->show();
    c->dismissWithClickedButtonIndexAnimated(0, false);
    // The repeated dismissal must add nothing: the list below holds one will and one did call.
    c->dismissWithClickedButtonIndexAnimated(0, false);
    turn();
    EXPECT_EQ(first->calls, (std::vector<std::string>{"willDismiss tag=0 index=0", "didDismiss tag=0 index=0"}))
        << "no did-present for an alert gone before the turn ended";
}

TEST_F(Alerts, CreatedByName) {
    for (const char* name : {"UIAlertView", "UIViewController", "UINavigationController", "UINavigationBar",
                             "UINavigationItem", "UILocalNotification", "CLLocationManager", "CBCentralManager",
                             "CBPeripheralManager", "CMMotionManager"}) {
        SCOPED_TRACE(name);
        const kx::Class* cls = kx::Class::named(name);
        // Stops the test here, since the next line calls through the pointer. A name must both be
        // found and give an object, so a class that is registered but cannot be created also
        // fails.
        ASSERT_NE(cls, nullptr);
        EXPECT_NE(cls->create(), nullptr);
    }
}

// Writes each application callback as a word and its payload: the types as a number, the token's
// length, the error's code or the notification's text. The order of the strings is the order of
// arrival.
struct AppDelegate : kx::Object, ApplicationDelegate {
    std::vector<std::string> calls;
    void applicationDidRegisterUserNotificationSettings(Application&, unsigned types) override {
        calls.push_back("settings " + std::to_string(types));
    }
    void applicationDidRegisterForRemoteNotificationsWithDeviceToken(Application&, const kx::Data& token) override {
        // Only the length is kept, so a 32-byte token reads "token 32".
        calls.push_back("token " + std::to_string(token.size()));
    }
    void applicationDidFailToRegisterForRemoteNotificationsWithError(Application&,
                                                                      const kx::Ref<kx::Error>& e) override {
        calls.push_back("failed " + std::to_string(e->code()));
    }
    void applicationDidReceiveLocalNotification(Application&, const kx::Ref<LocalNotification>& n) override {
        calls.push_back("local " + n->alertBody());
    }
};

using Notifications = UiTest;

// Makes a fresh notification on each call, so two calls with the same arguments give equal but
// distinct objects. The cancel test depends on that. The time is in seconds from the reference
// date.
kx::Ref<LocalNotification> note(const char* body, double at) {
    auto n = std::make_shared<LocalNotification>();
    n->setAlertBody(body);
    n->setFireDate(kx::Date{at});
    return n;
}

TEST_F(Notifications, ScheduledAsCopiesAndCancelledByValue) {
    // Starts from an empty schedule, because the checks below count its entries and read them by
    // position.
    app->cancelAllLocalNotifications();
    auto a = note("first", 100);
    auto b = note("second", 200);
    app->scheduleLocalNotification(a);
    app->scheduleLocalNotification(b);
    // A null notification is ignored, so the count below stays at two.
    app->scheduleLocalNotification(nullptr);
    a->setAlertBody("changed afterwards");
    auto listed = app->scheduledLocalNotifications();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]->alertBody(), "first") << "the scheduled copy keeps what it was given";
    // The list handed out holds copies too: editing one must not reach the schedule, which the
    // next line reads again.
    listed[1]->setAlertBody("edited copy");
    EXPECT_EQ(app->scheduledLocalNotifications()[1]->alertBody(), "second");

    // The text of this object is now "changed afterwards" while the scheduled copy still says
    // "first", so they no longer compare equal.
    app->cancelLocalNotification(a);
    EXPECT_EQ(app->scheduledLocalNotifications().size(), 2u) << "a changed notification matches nothing";
    // A different object with the same text and date is enough, since cancelling compares values
    // and not identity.
    app->cancelLocalNotification(note("first", 100));
    ASSERT_EQ(app->scheduledLocalNotifications().size(), 1u) << "an equal one cancels the scheduled copy";
    EXPECT_EQ(app->scheduledLocalNotifications()[0]->alertBody(), "second");
    app->cancelAllLocalNotifications();
    EXPECT_TRUE(app->scheduledLocalNotifications().empty());

    app->presentLocalNotificationNow(note("now", 0));
    ASSERT_FALSE(app->presentedLocalNotifications().empty());
    EXPECT_EQ(app->presentedLocalNotifications().back()->alertBody(), "now");
    EXPECT_TRUE(app->scheduledLocalNotifications().empty()) << "shown now is not scheduled";
}

// A repeating notification whose date the clock left far behind fires once and moves to its next
// repeat after now in one step, even where a repeat no longer changes a date by being added.
TEST_F(Notifications, ARepeatingNotificationLongOverdueFiresOnceAndMovesPastNow) {
    // The jump is how far the clock moves in seconds, the unit is the repeat interval given to the
    // notification, and the step is how many seconds that repeat lasts.
    struct Case {
        double jump;
        long unit;
        double step;
    } cases[] = {{3 * 86400 + 10, 0x10, 86400}, {1e16, 0x80, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.jump);
        app->cancelAllLocalNotifications();
        // The presented list keeps growing, so the test remembers its size and later expects
        // exactly one more.
        std::size_t shown = app->presentedLocalNotifications().size();
        const double start = Clock::date().sinceReferenceDate;
        auto n = note("tick", start + 1);
        n->setRepeatInterval(c.unit);
        app->scheduleLocalNotification(n);
        // The clock jumps (a device's clock set forward): moved from another thread, it runs
        // nothing on the way, and the next turn finds the notification overdue.
        std::thread([&] { clock->advance(c.jump); }).join();
        turn();
        // Read again after the turn, because the next date has to be compared with the moved
        // clock.
        const double now = Clock::date().sinceReferenceDate;
        auto listed = app->scheduledLocalNotifications();
        ASSERT_EQ(listed.size(), 1u);
        const double next = listed[0]->fireDate()->sinceReferenceDate;
        EXPECT_GT(next, now);
        // The next repeat may be at most one step away. The slack is one second for ordinary dates
        // and grows with the date, to about 10 seconds at 1e16, where a double cannot hold a
        // single second.
        EXPECT_LE(next - now, c.step + std::max(1.0, now * 1e-15));
        EXPECT_EQ(app->presentedLocalNotifications().size(), shown + 1);
    }
    app->cancelAllLocalNotifications();
}

TEST_F(Notifications, RegistrationAnswersReachTheDelegate) {
    auto delegate = std::make_shared<AppDelegate>();
    // Kept so that the fixture's own delegate can be put back at the end.
    auto before = app->delegate();
    app->setDelegate(delegate);
    int requests = app->remoteRegistrationRequests();
    app->registerUserNotificationSettings(NotificationTypeBadge | NotificationTypeSound | NotificationTypeAlert);
    app->registerForRemoteNotificationTypes(7);
    // Only the remote request counts here; registering the settings does not raise the number.
    EXPECT_EQ(app->remoteRegistrationRequests(), requests + 1);
    EXPECT_EQ(app->requestedRemoteNotificationTypes(), 7u);
    EXPECT_TRUE(delegate->calls.empty()) << "nothing answers until the test does";
    turn();
    // The test plays the push service here: the token reaches the delegate and the application
    // counts as registered until the failure below takes that back.
    app->completeRemoteNotificationRegistration(kx::Data::fromString(std::string(32, '\x01')));
    EXPECT_TRUE(app->isRegisteredForRemoteNotifications());
    app->failRemoteNotificationRegistration(std::make_shared<kx::Error>("NSCocoaErrorDomain", 3010));
    EXPECT_FALSE(app->isRegisteredForRemoteNotifications());
    app->receiveLocalNotification(note("wake", 1));
    // The three types combine to 7, and the other entries follow in the order the test caused
    // them.
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"settings 7", "token 32", "failed 3010", "local wake"}));

    app->setApplicationIconBadgeNumber(4);
    // Setters and key lookups share one value. The badge is set directly and read by key, and the
    // idle timer is then set by key and read directly.
    EXPECT_EQ(app->valueForKey("applicationIconBadgeNumber"), kx::Value(4));
    app->setValueForKey(kx::Value(true), "idleTimerDisabled");
    EXPECT_TRUE(app->isIdleTimerDisabled());
    app->setStatusBarStyleAnimated(StatusBarStyle::LightContent, true);
    EXPECT_EQ(app->statusBarStyle(), StatusBarStyle::LightContent);
    // The badge, the idle timer and the delegate go back to a neutral state before the test ends.
    app->setApplicationIconBadgeNumber(0);
    app->setIdleTimerDisabled(false);
    app->setDelegate(before);
}

}  // namespace
}  // namespace plat::test

namespace plat::test {
namespace {

TEST(DeviceManagers, RecordStartsAndStopsAndDoNotKeepTheirDelegate) {
    auto delegate = std::make_shared<kx::Object>();
    auto location = std::make_shared<LocationManager>();
    location->setDelegate(delegate);
    location->setDistanceFilter(50.0);
    location->requestAlwaysAuthorization();
    location->startUpdatingLocation();
    EXPECT_TRUE(location->isUpdatingLocation());
    location->stopUpdatingLocation();
    // Each request is recorded under its method name, in order. Setting the delegate or the
    // distance filter leaves no entry.
    EXPECT_EQ(location->calls(), (std::vector<std::string>{"requestAlwaysAuthorization", "startUpdatingLocation",
                                                           "stopUpdatingLocation"}));
    EXPECT_FALSE(location->isUpdatingLocation());
    EXPECT_EQ(location->valueForKey("distanceFilter"), kx::Value(50.0));

    auto central = std::make_shared<CentralManager>(delegate);
    central->scanForPeripheralsWithServices({"180D"});
    EXPECT_TRUE(central->isScanning());
    central->stopScan();
    // One entry for starting the scan and one for stopping it.
    EXPECT_EQ(central->calls().size(), 2u);

    auto motion = std::make_shared<MotionManager>();
    motion->startDeviceMotionUpdates();
    EXPECT_TRUE(motion->isDeviceMotionActive());

    EXPECT_EQ(central->delegate(), delegate);
    // This was the last strong reference, as the managers hold none, so the object goes away and
    // the location manager's delegate reads as null.
    delegate.reset();
    EXPECT_EQ(location->delegate(), nullptr) << "a delegate is not retained";
}

}  // namespace
}  // namespace plat::test
