// Appearance calls across every kind of screen change: the old screen's will-disappear, the
// new screen's will-appear, and both "did" calls only on the next run-loop turn.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Recorder.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/UiFixture.h"

namespace plat::test {
namespace {

// Screens named A, B and C write their appearance calls into one shared log, so the order between
// screens can be compared as well as the calls of each. A table runs one screen change per row and
// compares the log twice: straight after the change for the "will" calls, and after a turn for the
// "did" calls and completions. The tests after it cover hidden windows, refused presentations and
// stacked modals. Setup steps end with a turn and a cleared log, since a late "did" call would
// otherwise count towards the change under test.
struct Appearance : UiTest {
    // GoogleTest leaves this pure virtual. The empty body lets the table create the fixture as an
    // ordinary object.
    void TestBody() override {}
    // SetUp and TearDown are protected in GoogleTest, so the table reaches them through these two
    // functions.
    void begin() { SetUp(); }
    void end() { TearDown(); }
    using UiTest::turn;
    using UiTest::window;
    std::shared_ptr<Log> log = std::make_shared<Log>();
    kx::Ref<Screen> a = std::make_shared<Screen>("A", log);
    kx::Ref<Screen> b = std::make_shared<Screen>("B", log);
    kx::Ref<Screen> c = std::make_shared<Screen>("C", log);
    kx::Ref<NavigationController> nav;

    // A shown on screen through a navigation controller, its calls already made.
    void showNavigation(std::vector<kx::Ref<ViewController>> stack) {
        nav = std::make_shared<NavigationController>();
        nav->setViewControllers(std::move(stack));
        window->setRootViewController(nav);
        // The turn delivers the did-appear call of the top screen, and clearing then removes it
        // from what the row compares.
        turn();
        log->clear();
    }
};

// One screen change with its expected calls. Both functions receive the fixture because each row
// runs on a fresh one.
struct Case {
    const char* name;
    std::function<void(Appearance&)> setUp;   // leaves a screen shown, log cleared
    std::function<void(Appearance&)> change;  // the change under test
    Log sameTurn;                             // what is heard before the turn ends
    Log nextTurn;                             // what the next turn adds
};

TEST(AppearanceOrder, Table) {
    // Lists are compared whole, so a call in the wrong order fails just like a missing one. Where
    // a completion is given, its "done" has to follow the did calls.
    const std::vector<Case> cases = {
        {"root replaced", [](Appearance& t) {
             t.window->setRootViewController(t.a);
             t.turn();
             t.log->clear();
         },
         [](Appearance& t) { t.window->setRootViewController(t.b); },
         {"A willDisappear", "B willAppear"}, {"A didDisappear", "B didAppear"}},
        {"first root", [](Appearance&) {}, [](Appearance& t) { t.window->setRootViewController(t.a); },
         {"A willAppear"}, {"A didAppear"}},
        {"push", [](Appearance& t) { t.showNavigation({t.a}); },
         [](Appearance& t) { t.nav->pushViewControllerAnimated(t.b, true); },
         {"A willDisappear", "B willAppear"}, {"A didDisappear", "B didAppear"}},
        {"pop", [](Appearance& t) { t.showNavigation({t.a, t.b}); },
         [](Appearance& t) { t.nav->popViewControllerAnimated(false); },
         {"B willDisappear", "A willAppear"}, {"B didDisappear", "A didAppear"}},
        {"pop to root over a middle screen that never shows", [](Appearance& t) { t.showNavigation({t.a, t.b, t.c}); },
         [](Appearance& t) { t.nav->popToRootViewControllerAnimated(true); },
         {"C willDisappear", "A willAppear"}, {"C didDisappear", "A didAppear"}},
        {"stack replaced", [](Appearance& t) { t.showNavigation({t.a}); },
         [](Appearance& t) { t.nav->setViewControllersAnimated({t.b, t.c}, false); },
         {"A willDisappear", "C willAppear"}, {"A didDisappear", "C didAppear"}},
        {"modal present from a pushed screen", [](Appearance& t) { t.showNavigation({t.a, t.b}); },
         [](Appearance& t) { t.b->presentViewControllerAnimatedCompletion(t.c, true, [&t] { t.log->push_back("done"); }); },
         {"B willDisappear", "C willAppear"}, {"B didDisappear", "C didAppear", "done"}},
        {"modal dismissed by the presented screen", [](Appearance& t) {
             // The modal has to be fully shown first, so its own did-appear call is not mistaken
             // for part of the dismissal.
             t.showNavigation({t.a});
             t.a->presentModalViewControllerAnimated(t.b, false);
             t.turn();
             t.log->clear();
         },
         [](Appearance& t) { t.b->dismissViewControllerAnimatedCompletion(true, [&t] { t.log->push_back("done"); }); },
         {"B willDisappear", "A willAppear"}, {"B didDisappear", "A didAppear", "done"}},
        {"two pushes in one turn", [](Appearance& t) { t.showNavigation({t.a}); },
         [](Appearance& t) {
             // B is covered again before its appearance finishes. It hears will-appear and
             // will-disappear at once, then only did-disappear on the next turn, with no
             // did-appear in between.
             t.nav->pushViewControllerAnimated(t.b, true);
             t.nav->pushViewControllerAnimated(t.c, true);
         },
         {"A willDisappear", "B willAppear", "B willDisappear", "C willAppear"},
         {"A didDisappear", "B didDisappear", "C didAppear"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // GoogleTest builds one fixture per test, not per row, so each row makes its own and calls
        // begin and end by hand. The checks in this loop are all EXPECT, since an ASSERT would
        // return before end could run.
        Appearance t;
        t.begin();
        k.setUp(t);
        t.log->clear();
        k.change(t);
        EXPECT_EQ(*t.log, k.sameTurn);
        // Clearing here separates the two halves: what follows is only what the next turn adds.
        t.log->clear();
        t.turn();
        EXPECT_EQ(*t.log, k.nextTurn);
        t.log->clear();
        // One more turn shows that nothing is sent late or sent twice.
        t.turn();
        EXPECT_TRUE(t.log->empty()) << "nothing more on later turns";
        t.end();
    }
}

TEST_F(Appearance, HiddenWindowSendsTheCallsWhenShown) {
    // A new window starts hidden, so giving it a root places the view without any appearance call.
    auto hidden = std::make_shared<Window>();
    hidden->setRootViewController(a);
    turn();
    EXPECT_TRUE(log->empty()) << "nobody sees a screen in a hidden window";
    EXPECT_EQ(a->view()->superview(), hidden) << "yet its view is in place";
    EXPECT_EQ(a->view()->frame(), Rect(0, 20, 320, 460)) << "below the status bar";
    hidden->makeKeyAndVisible();
    EXPECT_EQ(*log, (Log{"A willAppear"}));
    turn();
    // The log was not cleared after the previous check, so it still begins with the will-appear
    // call.
    EXPECT_EQ(*log, (Log{"A willAppear", "A didAppear"}));
    log->clear();
    hidden->setHidden(true);
    turn();
    EXPECT_EQ(*log, (Log{"A willDisappear", "A didDisappear"}));
    // Gives the key status back to the fixture's window, which the second window took over.
    window->makeKeyAndVisible();
}

TEST_F(Appearance, ModalLinksAndRefusals) {
    showNavigation({a, b});
    bool ran = false;
    // B asks, but the navigation controller holding it does the presenting, so the links run
    // between that controller and C and B has none.
    b->presentViewControllerAnimatedCompletion(c, false, {});
    EXPECT_EQ(nav->presentedViewController(), c) << "the outermost container presents";
    EXPECT_EQ(c->presentingViewController(), nav);
    EXPECT_EQ(b->presentedViewController(), nullptr);
    EXPECT_EQ(nav->visibleViewController(), c);
    EXPECT_EQ(c->view()->superview(), window) << "the presented screen covers the window";
    EXPECT_EQ(c->view()->frame(), Rect(0, 20, 320, 460));
    turn();
    log->clear();

    auto d = std::make_shared<Screen>("D", log);
    // The navigation controller that would present for A is already showing C, so the request is
    // dropped: no link, no calls and no completion.
    a->presentViewControllerAnimatedCompletion(d, false, [&] { ran = true; });
    turn();
    EXPECT_EQ(d->presentingViewController(), nullptr) << "one presentation at a time";
    EXPECT_FALSE(ran);
    EXPECT_TRUE(log->empty());

    // Dismissing from the presenter takes the presented screen away.
    nav->dismissModalViewControllerAnimated(false);
    EXPECT_EQ(c->view()->superview(), nullptr);
    turn();
    // B, the top screen of the stack, is the one uncovered, so it gets the appearance calls.
    EXPECT_EQ(*log, (Log{"C willDisappear", "B willAppear", "C didDisappear", "B didAppear"}));
    EXPECT_EQ(nav->presentedViewController(), nullptr);
    EXPECT_EQ(c->presentingViewController(), nullptr);

    log->clear();
    a->dismissViewControllerAnimatedCompletion(false, [&] { ran = true; });
    turn();
    EXPECT_FALSE(ran) << "nothing to dismiss, no completion";
    EXPECT_TRUE(log->empty());
}

TEST_F(Appearance, DismissingAStackOfModalsTakesThemAllAndOnlyTheTopHearsIt) {
    window->setRootViewController(a);
    a->presentModalViewControllerAnimated(b, false);
    b->presentModalViewControllerAnimated(c, false);
    turn();
    log->clear();
    // A is at the bottom, so both modals above it go. C is the one on screen and hears it leave; B
    // was already covered and hears nothing.
    a->dismissModalViewControllerAnimated(true);
    turn();
    EXPECT_EQ(*log, (Log{"C willDisappear", "A willAppear", "C didDisappear", "A didAppear"}));
    EXPECT_EQ(b->view()->superview(), nullptr);
    EXPECT_EQ(c->view()->superview(), nullptr);
    // The links are cleared all the way up the chain, not only the one next to A.
    EXPECT_EQ(b->presentedViewController(), nullptr);
    EXPECT_EQ(c->presentingViewController(), nullptr);
}

}  // namespace
}  // namespace plat::test
