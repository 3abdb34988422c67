/*
 * Sends made-up touches, shakes and URLs through the application and compares what arrives with
 * expected text. A touch goes from the application to a view: a Recorder writes it down as a line
 * of log, while a Control turns it into control events that run closures or selectors. Tap counts
 * depend on the manual clock as well as on distance, so tests move the clock on by a second where
 * a new gesture must not continue the last one. The window, application and clock come from the
 * fixture and are made ready again for each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UiFixture.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Exception.h"
#include "platform/ui/Control.h"
#include "platform/ui/Event.h"
#include "platform/ui/Touch.h"

namespace plat::test {

// A panel that answers a control's action by selector, found along the responder chain.
class TouchTestPanel : public View {
    // Goes with the KX_CLASS_NAMED line below the class. The panel is declared outside the unnamed
    // namespace and registered because the tests reach its method by selector text, not by a C++
    // call.
    KX_DECLARE_CLASS(TouchTestPanel)
public:
    using View::View;
    // Runs when a control sends "panelTapped:" to this panel, either as a named target or as a
    // responder above the control. The sender is kept so that a test can check which control sent
    // it.
    void panelTapped(kx::Value sender) {
        ++taps;
        lastSender = sender;
    }
    int taps = 0;
    kx::Value lastSender;
};

// Ties the selector text to the member function. The text must match the one given to
// addTargetActionForControlEvents to the letter, colon included.
KX_CLASS_NAMED(TouchTestPanel, "KXTouchTestPanel", View) { c.method("panelTapped:", &TouchTestPanel::panelTapped); }

namespace {

// Records what reaches it: "began 2 [1,1] of 2" = phase, touches in the call, their tap
// counts, touches in the whole event.
struct Recorder : View {
    using View::View;
    std::vector<std::string> log;
    bool passOn = false;
    void note(const char* phase, const TouchSet& touches, Event* event) {
        std::string line = std::string(phase) + " " + std::to_string(touches.size()) + " [";
        for (std::size_t i = 0; i < touches.size(); ++i) {
            line += (i ? "," : "") + std::to_string(touches[i]->tapCount());
        }
        // The count is of the whole event, so it can be larger than the number of touches in this
        // call. A null event is written as 0.
        line += "] of " + std::to_string(event ? event->allTouches().size() : 0);
        log.push_back(line);
    }
    void touchesBeganWithEvent(const TouchSet& t, Event* e) override {
        note("began", t, e);
        if (passOn) View::touchesBeganWithEvent(t, e);
    }
    void touchesMovedWithEvent(const TouchSet& t, Event* e) override { note("moved", t, e); }
    void touchesEndedWithEvent(const TouchSet& t, Event* e) override { note("ended", t, e); }
    void touchesCancelledWithEvent(const TouchSet& t, Event* e) override { note("cancelled", t, e); }
};

// Turns a mask into names joined by "+", in the order of the table and not in the order of firing.
// Bits without an entry add nothing, and a mask of 0 gives an empty string.
std::string eventNames(unsigned events) {
    static const std::pair<unsigned, const char*> names[] = {
        {ControlEventTouchDown, "down"},         {ControlEventTouchDownRepeat, "repeat"},
        {ControlEventTouchDragInside, "in"},     {ControlEventTouchDragOutside, "out"},
        {ControlEventTouchDragEnter, "enter"},   {ControlEventTouchDragExit, "exit"},
        {ControlEventTouchUpInside, "upIn"},     {ControlEventTouchUpOutside, "upOut"},
        {ControlEventTouchCancel, "cancel"},
    };
    std::string out;
    for (auto& [bit, name] : names) {
        if (events & bit) out += std::string(out.empty() ? "" : "+") + name;
    }
    return out;
}

using Touches = UiTest;

TEST_F(Touches, ATapOnAControlFiresItsActionOnce) {
    auto control = addView<Control>(window, Rect(10, 10, 100, 44));
    std::vector<std::string> log;
    // Registers one action per single bit, doubling from 1 up to the cancel event, so the log
    // shows which events fired and in what order. The bit is captured by value, because the loop
    // variable is gone by the time the action runs; the log is captured by reference and must
    // outlive the taps.
    for (unsigned bit = 1; bit <= ControlEventTouchCancel; bit <<= 1) {
        control->addAction([&log, bit](Control&, Event*) { log.push_back(eventNames(bit)); }, bit);
    }
    int upInside = 0;
    bool highlightedDuring = false;
    control->addAction(
        [&](Control& c, Event* e) {
            ++upInside;
            // Read inside the action, because the check further down expects the highlight to be
            // cleared before the up-inside action runs, not after it.
            highlightedDuring = c.isHighlighted();
            EXPECT_NE(e, nullptr);
        },
        ControlEventTouchUpInside);

    app->tap(Point{60, 30});
    EXPECT_EQ(upInside, 1);
    EXPECT_EQ(log, (std::vector<std::string>{"down", "upIn"}));
    EXPECT_FALSE(highlightedDuring);
    EXPECT_FALSE(control->isHighlighted());
    EXPECT_FALSE(control->isTracking());

    // The second tap of a double tap repeats.
    log.clear();
    // The clock has not been advanced by the test since the first tap and the point is the same,
    // so this touch has a tap count of 2. The repeat event comes in addition to the plain down,
    // and the up-inside action runs again.
    app->tap(Point{60, 30});
    EXPECT_EQ(log, (std::vector<std::string>{"down", "repeat", "upIn"}));
    EXPECT_EQ(upInside, 2);
}

TEST_F(Touches, DraggingOutsideTheSlopLiftsOutsideAndCancelSendsCancel) {
    auto control = addView<Control>(window, Rect(10, 10, 100, 44));
    std::vector<std::string> log;
    for (unsigned bit = 1; bit <= ControlEventTouchCancel; bit <<= 1) {
        control->addAction([&log, bit](Control&, Event*) { log.push_back(eventNames(bit)); }, bit);
    }
    // One gesture with the exact list of events it must produce. An extra event or a different
    // order fails as well as one left out.
    struct Case {
        const char* name;
        std::function<void()> gesture;
        std::vector<std::string> expected;
    };
    clock->advance(1);
    // The control covers y from 10 to 54. A finger at y 100 is 46 below it and still counts as
    // inside, while y 200 is 146 below and counts as outside. When the finger crosses the limit
    // the drag event comes first and the crossing second: "out" then "exit" on leaving, "in" then
    // "enter" on coming back.
    const Case cases[] = {
        {"within the slop", [&] { app->drag(Point{60, 30}, Point{60, 100}, 1); }, {"down", "in", "upIn"}},
        {"beyond the slop and back",
         [&] {
             app->touchDown(Point{60, 30});
             app->touchMove(Point{60, 200});
             app->touchMove(Point{60, 40});
             app->touchUp(Point{60, 40});
         },
         {"down", "out", "exit", "in", "enter", "upIn"}},
        {"lifted beyond the slop", [&] { app->drag(Point{60, 30}, Point{300, 300}, 1); }, {"down", "out", "exit", "upOut"}},
        {"cancelled",
         [&] {
             app->touchDown(Point{60, 30});
             app->touchCancel();
         },
         {"down", "cancel"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        clock->advance(1);  // no tap counts carried over
        c.gesture();
        EXPECT_EQ(log, c.expected);
        // Checked for all four endings, so a control lifted outside or cancelled must not stay
        // highlighted either.
        EXPECT_FALSE(control->isHighlighted());
    }
}

TEST_F(Touches, SelectorActionsReachTargetsAndTheResponderChain) {
    auto panel = addView<TouchTestPanel>(window, Rect(0, 0, 200, 200));
    auto control = addView<Control>(panel, Rect(10, 10, 50, 50));
    auto other = std::make_shared<TouchTestPanel>();
    // Three registrations for the same event: a named target, a null target and a repeat of the
    // first. The repeat must not add an entry, or one tap would count twice on the named target.
    control->addTargetActionForControlEvents(other, "panelTapped:", ControlEventTouchUpInside);
    control->addTargetActionForControlEvents(nullptr, "panelTapped:", ControlEventTouchUpInside);
    control->addTargetActionForControlEvents(other, "panelTapped:", ControlEventTouchUpInside);  // once only
    // The mask joins the events that have some action registered; here that is up-inside alone,
    // however many targets it has.
    EXPECT_EQ(control->allControlEvents(), unsigned(ControlEventTouchUpInside));
    EXPECT_EQ(control->actionsForTargetForControlEvent(other, ControlEventTouchUpInside),
              (std::vector<std::string>{"panelTapped:"}));
    // The point lies in the control, which covers 10 to 60 both ways inside the panel. The panel
    // gets the action only because it is the control's superview and answers the selector.
    app->tap(Point{20, 20});
    EXPECT_EQ(other->taps, 1);
    EXPECT_EQ(panel->taps, 1) << "a null target goes up the responder chain";
    EXPECT_EQ(panel->lastSender.as<Control>(), control);

    // Removing with the mask of all events also takes away a registration made for a single one.
    // The null target is a separate entry and stays, so the next tap raises only the panel's
    // count, from 1 to 2.
    control->removeTargetActionForControlEvents(other, "panelTapped:", ControlEventAllEvents);
    clock->advance(1);
    app->tap(Point{20, 20});
    EXPECT_EQ(other->taps, 1);
    EXPECT_EQ(panel->taps, 2);

    // A target that is gone is skipped; it was never retained.
    auto gone = std::make_shared<TouchTestPanel>();
    control->addTargetActionForControlEvents(gone, "panelTapped:", ControlEventTouchUpInside);
    gone.reset();
    clock->advance(1);
    app->tap(Point{20, 20});
    // The count goes from 2 to 3, so an entry whose target has been destroyed neither stops the
    // null target's action nor sends it twice.
    EXPECT_EQ(panel->taps, 3);
}

TEST_F(Touches, AnActionMayRemoveTheControl) {
    auto control = addView<Control>(window, Rect(10, 10, 100, 44));
    int calls = 0;
    Control* raw = control.get();
    control->addAction(
        [&](Control& c, Event*) {
            ++calls;
            // Drops the window's reference while the control is still sending its events. The code
            // that delivers the touch has to keep the control alive until the action returns, or
            // it would go on working with a destroyed object.
            c.removeFromSuperview();
        },
        ControlEventTouchUpInside);
    control.reset();  // the window holds the only reference now
    app->tap(Point{60, 30});
    EXPECT_EQ(calls, 1);
    // The action ran once and the control is out of the tree, so the removal took effect within
    // the tap itself.
    EXPECT_EQ(window->subviews().size(), 0u);
    (void)raw;
}

TEST_F(Touches, EventsGroupTouchesAndTapCountsFollowTimeAndDistance) {
    auto left = addView<Recorder>(window, Rect(0, 0, 160, 480));
    auto right = addView<Recorder>(window, Rect(160, 0, 160, 480));

    // Two fingers down together on one view: one call with both touches, when the view takes
    // several fingers; otherwise it gets only the first.
    app->twoFingerTap(Point{40, 100}, Point{80, 100});
    // The second finger is left out of the calls to the view, yet the event still counts it: one
    // touch "of 2".
    EXPECT_EQ(left->log, (std::vector<std::string>{"began 1 [1] of 2", "ended 1 [1] of 2"}));
    left->log.clear();
    clock->advance(1);
    // Stays on for the rest of the test. The finger added later on the left view is reported only
    // because of this, as finger 0 is already down there.
    left->setMultipleTouchEnabled(true);
    app->twoFingerTap(Point{40, 100}, Point{80, 100});
    EXPECT_EQ(left->log, (std::vector<std::string>{"began 2 [1,1] of 2", "ended 2 [1,1] of 2"}));
    left->log.clear();
    clock->advance(1);

    // One finger per view in one event: one call each; a finger added later sees the first
    // one as stationary in its event.
    app->sendTouches({{0, TouchPhase::Began, Point{10, 10}}, {1, TouchPhase::Began, Point{200, 10}}});
    // Only the left view is called, since nothing changed for the finger on the right one. That is
    // why the right log has no line for this event.
    app->sendTouches({{2, TouchPhase::Began, Point{20, 300}}});
    app->sendTouches({{0, TouchPhase::Moved, Point{250, 10}}});  // stays with the view it began on
    // One event with two different endings on the left view gives it two calls, ended and then
    // cancelled. All three touches are counted in both, and the right view gets its own ended
    // call.
    app->sendTouches({{0, TouchPhase::Ended, Point{250, 10}},
                      {1, TouchPhase::Ended, Point{200, 10}},
                      {2, TouchPhase::Cancelled, {}}});
    EXPECT_EQ(left->log, (std::vector<std::string>{"began 1 [1] of 2", "began 1 [1] of 3", "moved 1 [1] of 3",
                                                   "ended 1 [1] of 3", "cancelled 1 [1] of 3"}));
    EXPECT_EQ(right->log, (std::vector<std::string>{"began 1 [1] of 2", "ended 1 [1] of 3"}));
    left->log.clear();
    clock->advance(1);

    struct Step {
        double wait;  // seconds before the tap
        Point at;
        int tapCount;
    };
    // Each wait and distance is taken from the tap before. A wait of 0.3 still continues the count
    // and 0.375 does not, so the limit lies between them. A jump of 46 points after only 0.1
    // seconds also starts over at 1, and that new tap can itself be continued: the last step gives
    // 2.
    const Step steps[] = {
        {0, {50, 50}, 1},
        {0.2, {60, 60}, 2},      // soon and near: a double tap
        {0.3, {60, 60}, 3},
        {0.375, {60, 60}, 1},    // too late
        {0.1, {60, 60 + 46}, 1}, // too far
        {0.1, {60, 106}, 2},
    };
    for (const auto& s : steps) {
        clock->advance(s.wait);
        left->log.clear();
        app->touchDown(s.at);
        app->touchUp(s.at);
        // An assert, because the next line reads the first entry and must not run on an empty log.
        ASSERT_EQ(left->log.size(), 2u);
        EXPECT_EQ(left->log[0], "began 1 [" + std::to_string(s.tapCount) + "] of 1") << s.at.x << "," << s.at.y;
    }
}

TEST_F(Touches, LocationsAndTheResponderChain) {
    auto parent = addView<Recorder>(window, Rect(100, 100, 100, 100));
    auto child = addView(parent, Rect(10, 10, 50, 50));  // a plain view passes touches on
    // Keeps the positions that a touch reports in this view's own coordinates. The view pointer is
    // only compared, never followed.
    struct Where : View {
        using View::View;
        Point began, previous;
        View* touchView = nullptr;
        void touchesBeganWithEvent(const TouchSet& t, Event*) override {
            began = t[0]->locationInView(this);
            touchView = t[0]->view().get();
        }
        // Overwritten on each move, so after a drag it holds the previous position as seen by the
        // last move.
        void touchesMovedWithEvent(const TouchSet& t, Event*) override { previous = t[0]->previousLocationInView(this); }
    };
    auto where = addView<Where>(window, Rect(0, 300, 100, 100));
    // The child covers 110 to 160 both ways in the window, so it is the view that is hit. The
    // parent's log fills only because the touch climbs the responder chain.
    app->tap(Point{115, 115});
    EXPECT_EQ(parent->log, (std::vector<std::string>{"began 1 [1] of 1", "ended 1 [1] of 1"}));
    app->drag(Point{5, 305}, Point{50, 350}, 2);
    // The view starts at (0, 300), so the window point (5, 305) becomes (5, 5).
    EXPECT_EQ(where->began, (Point{5, 5}));
    // Two steps from (5, 305) to (50, 350) stop at (27.5, 327.5) on the way. The last move
    // therefore comes from that middle point, which is (27.5, 27.5) in the view.
    EXPECT_EQ(where->previous, (Point{27.5, 27.5}));
    EXPECT_EQ(where->touchView, where.get());
    (void)child;
}

TEST_F(Touches, ImpossibleSequencesAreRefusedWithoutChangingAnything) {
    auto rec = addView<Recorder>(window, Rect(0, 0, 100, 100));
    // True only if the call raises the invalid-argument exception. An accepted sequence or a kx
    // exception with another name gives false, and an exception of another type leaves the helper
    // and fails the test.
    auto refused = [&](const std::vector<Application::TouchChange>& changes) {
        try {
            app->sendTouches(changes);
            return false;
        } catch (const kx::Exception& e) {
            return e.name() == kx::kNSInvalidArgumentException;
        }
    };
    // No finger is down yet, so there is nothing to end, nor to move in the next check.
    EXPECT_TRUE(refused({{0, TouchPhase::Ended, {1, 1}}}));
    EXPECT_TRUE(refused({{0, TouchPhase::Moved, {1, 1}}}));
    app->touchDown(Point{1, 1});
    EXPECT_TRUE(refused({{0, TouchPhase::Began, {1, 1}}}));
    // The same finger may appear only once in a call, even if the two changes would make sense one
    // after the other.
    EXPECT_TRUE(refused({{1, TouchPhase::Began, {1, 1}}, {1, TouchPhase::Ended, {1, 1}}}));
    // The first change would be fine alone. The whole call must be checked before a change is
    // applied, or finger 1 would stay down after the refusal.
    EXPECT_TRUE(refused({{1, TouchPhase::Began, {1, 1}}, {0, TouchPhase::Stationary, {1, 1}}}));
    app->touchUp(Point{1, 1});
    // Only the good down and up are logged, both "of 1". Had one of the refused calls put finger 1
    // down, the lift would read "of 2".
    EXPECT_EQ(rec->log, (std::vector<std::string>{"began 1 [1] of 1", "ended 1 [1] of 1"}));
}

TEST_F(Touches, ShakesGoToTheFirstResponder) {
    struct Shaken : View {
        using View::View;
        int shakes = 0;
        bool canBecomeFirstResponder() const override { return true; }
        void motionEndedWithEvent(EventSubtype m, Event* e) override {
            // Counts a shake only if it comes with a motion event, so a call without an event or
            // with another type shows up as a wrong count.
            if (m == EventSubtype::MotionShake && e && e->type() == EventType::Motion) ++shakes;
        }
    };
    auto v = addView<Shaken>(window, Rect(0, 0, 10, 10));
    // Being in the key window is not enough: the view hears nothing until it is first responder.
    app->shake();
    EXPECT_EQ(v->shakes, 0);
    ASSERT_TRUE(v->becomeFirstResponder());
    app->shake();
    EXPECT_EQ(v->shakes, 1);
    v->resignFirstResponder();
}

TEST_F(Touches, APrincipalApplicationSeesEveryEventFirst) {
    // Counts taps that end in the status bar, then lets the platform deliver the event.
    struct Watching : Application {
        int statusTaps = 0;
        void sendEvent(Event& event) override {
            for (const auto& t : event.allTouches()) {
                // Looks at ended touches only, so a tap counts once and not again for its
                // beginning. The position is asked for without a view, to be comparable with the
                // status bar's frame.
                if (t->phase() == TouchPhase::Ended && statusBarFrame().contains(t->locationInView(nullptr))) {
                    ++statusTaps;
                }
            }
            // Delivery happens in the base method. Without this call the views would get nothing,
            // which the log size of 4 below checks.
            Application::sendEvent(event);
        }
    };
    // Kept so that it can be put back at the end. The shared application outlives a single test,
    // and later tests pick it up in their set-up.
    auto original = app;
    auto watching = std::make_shared<Watching>();
    Application::setSharedApplication(watching);
    auto rec = addView<Recorder>(window, Rect(0, 0, 320, 480));
    EXPECT_TRUE(window->isKeyWindow()) << "shown windows carry over";
    // With the bar shown, y 10 lies inside it and y 30 below it, so the two taps give a count of
    // 1. The recorder logs a beginning and an ending for both.
    watching->tap(Point{100, 10});
    watching->tap(Point{100, 30});
    EXPECT_EQ(watching->statusTaps, 1);
    EXPECT_EQ(rec->log.size(), 4u) << "every event is still delivered";
    watching->setStatusBarHidden(true);
    // A hidden bar has an empty frame, which contains no point, so the same tap at y 10 no longer
    // counts.
    EXPECT_EQ(watching->statusBarFrame(), Rect::zero());
    clock->advance(1);
    watching->tap(Point{100, 10});
    EXPECT_EQ(watching->statusTaps, 1);
    Application::setSharedApplication(original);
    EXPECT_TRUE(window->isKeyWindow());
}

TEST_F(Touches, OpenedURLsAreRecorded) {
    // An application of its own, so the list of opened URLs starts empty and the shared one is
    // left as it was.
    auto fresh = std::make_shared<Application>();
    EXPECT_TRUE(fresh->openURL("http://example.com/a?b=1"));
    EXPECT_FALSE(fresh->openURL("no scheme here"));
    EXPECT_FALSE(fresh->openURL(""));
    EXPECT_EQ(fresh->openedURLs(), (std::vector<std::string>{"http://example.com/a?b=1"}));
    // The handler now decides. It accepts only URLs that start with "maps:", since rfind with
    // position 0 can match nowhere but at the start.
    fresh->setURLHandler([](const std::string& url) { return url.rfind("maps:", 0) == 0; });
    EXPECT_FALSE(fresh->openURL("http://example.com"));
    EXPECT_TRUE(fresh->openURL("maps:q=here"));
    // The first URL and the "maps:" one. The URLs that were turned down, by the handler or for
    // having no scheme, are not recorded.
    EXPECT_EQ(fresh->openedURLs().size(), 2u);
}

}  // namespace
}  // namespace plat::test
