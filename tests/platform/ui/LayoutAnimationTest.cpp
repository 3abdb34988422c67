#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UiFixture.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/Image.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewAnimation.h"

namespace plat::test {
namespace {

struct Counting : View {
    using View::View;
    int layouts = 0;
    int draws = 0;
    std::vector<std::string>* log = nullptr;
    void layoutSubviews() override {
        ++layouts;
        if (log) log->push_back("layout " + std::to_string(tag()));
    }
    void drawRect(const Rect&) override {
        ++draws;
        if (auto* ctx = currentContext()) {
            ctx->setFillColor(Color::blueColor());
            ctx->fillRect(bounds());
        }
    }
};

using Passes = UiTest;

TEST_F(Passes, LayoutAndDisplayRunOncePerTurnParentsFirst) {
    std::vector<std::string> log;
    auto parent = addView<Counting>(window, Rect(0, 0, 100, 100));
    auto child = addView<Counting>(parent, Rect(0, 0, 50, 50));
    parent->setTag(1);
    child->setTag(2);
    parent->log = child->log = &log;
    turn();
    EXPECT_EQ(log, (std::vector<std::string>{"layout 1", "layout 2"})) << "added views lay out on the next turn";
    EXPECT_EQ(parent->draws, 1);
    EXPECT_EQ(child->draws, 1);
    ASSERT_NE(child->contents(), nullptr) << "what drawRect drew is kept as the backing store";
    EXPECT_EQ(child->contents()->pixelAt(1, 1), Color::blueColor());

    log.clear();
    child->setNeedsLayout();
    child->setNeedsLayout();
    child->setNeedsDisplay();
    child->setNeedsDisplay();
    EXPECT_TRUE(log.empty()) << "nothing runs before the turn ends";
    turn();
    EXPECT_EQ(log, (std::vector<std::string>{"layout 2"}));
    EXPECT_EQ(child->draws, 2);
    turn();
    EXPECT_EQ(child->layouts, 2) << "an idle turn lays nothing out";
    EXPECT_EQ(child->draws, 2);

    // layoutIfNeeded runs a pending layout at once, and only once.
    child->setNeedsLayout();
    child->layoutIfNeeded();
    EXPECT_EQ(child->layouts, 3);
    turn();
    EXPECT_EQ(child->layouts, 3);

    // A resize lays out the view and its superview.
    log.clear();
    child->setFrame(Rect(0, 0, 60, 60));
    turn();
    EXPECT_EQ(log, (std::vector<std::string>{"layout 1", "layout 2"}));
    // Moving without resizing lays nothing out.
    log.clear();
    child->setFrame(Rect(5, 5, 60, 60));
    turn();
    EXPECT_TRUE(log.empty());
}

TEST_F(Passes, ViewsOutsideShownWindowsWaitForLayoutIfNeeded) {
    auto loose = std::make_shared<Counting>(Rect(0, 0, 10, 10));
    loose->setNeedsLayout();
    auto hiddenWindow = std::make_shared<Window>();
    auto inHidden = addView<Counting>(hiddenWindow, Rect(0, 0, 10, 10));
    turn();
    EXPECT_EQ(loose->layouts, 0);
    EXPECT_EQ(inHidden->layouts, 0);
    loose->layoutIfNeeded();
    EXPECT_EQ(loose->layouts, 1);
    hiddenWindow->makeKeyAndVisible();
    turn();
    EXPECT_EQ(inHidden->layouts, 1);
    EXPECT_EQ(inHidden->draws, 1);
}

TEST_F(Passes, SizeToFitUsesSizeThatFits) {
    struct Fitting : View {
        using View::View;
        Size sizeThatFits(Size) const override { return Size{42, 17}; }
    };
    auto f = addView<Fitting>(window, Rect(10, 20, 100, 100));
    f->sizeToFit();
    EXPECT_EQ(f->frame(), Rect(10, 20, 42, 17));
    auto plain = addView(window, Rect(1, 2, 3, 4));
    plain->sizeToFit();
    EXPECT_EQ(plain->frame(), Rect(1, 2, 3, 4));
}

// ---- animations

using Animations = UiTest;

TEST_F(Animations, FinalStateAtOnceCompletionAtTheEndOnTheClock) {
    auto v = addView(window, Rect(0, 0, 10, 10));
    std::vector<bool> done;
    View::animateWithDurationAnimationsCompletion(
        0.25,
        [&] {
            v->setFrame(Rect(50, 60, 20, 20));
            v->setAlpha(0.5);
        },
        [&](bool finished) { done.push_back(finished); });
    EXPECT_EQ(v->frame(), Rect(50, 60, 20, 20));
    EXPECT_EQ(v->alpha(), 0.5);
    auto records = ViewAnimations::recordsFor(v.get());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].key, "frame");
    EXPECT_EQ(records[0].from, "{{0, 0}, {10, 10}}");
    EXPECT_EQ(records[0].to, "{{50, 60}, {20, 20}}");
    EXPECT_EQ(records[0].duration, 0.25);
    EXPECT_EQ(records[1].key, "alpha");
    EXPECT_EQ(records[1].from, "1");
    EXPECT_EQ(records[1].to, "0.5");

    turn();
    clock->advance(0.125);
    EXPECT_TRUE(done.empty());
    clock->advance(0.125);
    EXPECT_EQ(done, (std::vector<bool>{true}));
    EXPECT_EQ(ViewAnimations::recordsFor(v.get(), "frame")[0].state, AnimationRecord::State::Finished);
    clock->advance(1);
    EXPECT_EQ(done.size(), 1u) << "a completion runs once";
}

TEST_F(Animations, ALaterAnimationOfTheSamePropertyEndsTheEarlierUnfinished) {
    auto v = addView(window, Rect(0, 0, 10, 10));
    std::vector<std::string> done;
    View::animateWithDurationAnimationsCompletion(
        1.0, [&] { v->setCenter(Point{100, 100}); }, [&](bool f) { done.push_back(f ? "first YES" : "first NO"); });
    clock->advance(0.25);
    View::animateWithDurationAnimationsCompletion(
        1.0, [&] { v->setCenter(Point{200, 200}); }, [&](bool f) { done.push_back(f ? "second YES" : "second NO"); });
    turn();
    EXPECT_EQ(done, (std::vector<std::string>{"first NO"})) << "the superseded one ends on the next turn";
    clock->advance(1.0);
    EXPECT_EQ(done, (std::vector<std::string>{"first NO", "second YES"}));
    auto records = ViewAnimations::recordsFor(v.get(), "center");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].state, AnimationRecord::State::Interrupted);
    EXPECT_EQ(records[1].from, "{100, 100}");

    // Another property, or the same property of another view, does not interfere.
    auto w = addView(window, Rect(0, 0, 10, 10));
    done.clear();
    View::animateWithDurationAnimationsCompletion(0.5, [&] { v->setAlpha(0.2); }, [&](bool f) { done.push_back(f ? "a YES" : "a NO"); });
    View::animateWithDurationAnimationsCompletion(0.5, [&] { v->setCenter(Point{1, 1}); w->setAlpha(0.3); },
                                                  [&](bool f) { done.push_back(f ? "b YES" : "b NO"); });
    clock->advance(0.5);
    EXPECT_EQ(done, (std::vector<std::string>{"a YES", "b YES"}));
}

TEST_F(Animations, BeginCommitFormWithDelayNameContextAndStopHandler) {
    auto v = addView(window, Rect(0, 0, 10, 10));
    std::vector<std::string> log;
    View::beginAnimationsContext("FadeOut", kx::Value("user"));
    View::setAnimationDuration(0.25);
    View::setAnimationDelay(0.125);
    View::setAnimationWillStartHandler([&](const std::string& id, const kx::Value&) { log.push_back("start " + id); });
    View::setAnimationDidStopHandler([&](const std::string& id, bool finished, const kx::Value& context) {
        log.push_back("stop " + id + (finished ? " YES " : " NO ") + context.str());
    });
    v->setAlpha(0);
    View::commitAnimations();
    EXPECT_EQ(v->alpha(), 0);
    auto records = ViewAnimations::recordsFor(v.get(), "alpha");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].animationId, "FadeOut");
    EXPECT_EQ(records[0].beginTime, Clock::now() + 0.125);
    clock->advance(0.125);
    EXPECT_EQ(log, (std::vector<std::string>{"start FadeOut"}));
    clock->advance(0.125);
    EXPECT_EQ(log.size(), 1u);
    clock->advance(0.125);
    EXPECT_EQ(log, (std::vector<std::string>{"start FadeOut", "stop FadeOut YES user"}));
}

TEST_F(Animations, NothingAnimatedStillCompletesOnTheNextTurn) {
    auto v = addView(window, Rect(0, 0, 10, 10));
    std::vector<bool> done;
    // No change; a change with animations disabled; a zero duration.
    View::animateWithDurationAnimationsCompletion(5, [] {}, [&](bool f) { done.push_back(f); });
    View::setAnimationsEnabled(false);
    View::animateWithDurationAnimationsCompletion(5, [&] { v->setAlpha(0.4); }, [&](bool f) { done.push_back(f); });
    View::setAnimationsEnabled(true);
    View::animateWithDurationAnimationsCompletion(0, [&] { v->setAlpha(0.6); }, [&](bool f) { done.push_back(f); });
    EXPECT_TRUE(done.empty()) << "completions never run inside the call";
    turn();
    EXPECT_EQ(done, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(v->alpha(), 0.6);
    EXPECT_TRUE(ViewAnimations::recordsFor(v.get()).empty());
}

TEST_F(Animations, TransitionsLastTheirDuration) {
    auto container = addView(window, Rect(0, 0, 100, 100));
    bool stopped = false;
    View::beginAnimationsContext("", kx::Value());
    View::setAnimationDuration(0.75);
    View::setAnimationTransitionForViewCache(AnimationTransition::FlipFromRight, container, true);
    View::setAnimationDidStopHandler([&](const std::string&, bool finished, const kx::Value&) { stopped = finished; });
    View::commitAnimations();
    ASSERT_EQ(ViewAnimations::transitions().size(), 1u);
    EXPECT_EQ(ViewAnimations::transitions()[0].transition, AnimationTransition::FlipFromRight);
    clock->advance(0.5);
    EXPECT_FALSE(stopped);
    clock->advance(0.25);
    EXPECT_TRUE(stopped);
}

}  // namespace
}  // namespace plat::test
