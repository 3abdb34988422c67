// Scroll view arithmetic: the offset range, scrolling a rectangle into view, zoom limits,
// dragging with bounce-back and paging, and what the delegate hears.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/ui/ScrollView.h"
#include "platform/ui/UiFixture.h"

namespace plat::test {
namespace {

using ScrollViews = UiTest;

// Counts what the scroll view reports and hands out zoomed as the view to zoom; tests that do not
// zoom leave it null.
struct Recorder : ScrollViewDelegate {
    kx::Ref<View> zoomed;
    int scrolls = 0, zooms = 0, endDrags = 0, endDecelerations = 0, endAnimations = 0;
    std::vector<double> endZoomScales;
    void scrollViewDidScroll(ScrollView&) override { ++scrolls; }
    void scrollViewDidZoom(ScrollView&) override { ++zooms; }
    void scrollViewDidEndDraggingWillDecelerate(ScrollView&, bool) override { ++endDrags; }
    void scrollViewDidEndDecelerating(ScrollView&) override { ++endDecelerations; }
    void scrollViewDidEndScrollingAnimation(ScrollView&) override { ++endAnimations; }
    kx::Ref<View> viewForZoomingInScrollView(ScrollView&) override { return zoomed; }
    void scrollViewDidEndZoomingWithViewAtScale(ScrollView&, View*, double scale) override {
        endZoomScales.push_back(scale);
    }
};

struct ClampCase {
    const char* name;
    Size content;
    EdgeInsets inset;
    Point proposed;
    Point expected;
};

// On each axis the offset runs from minus the leading inset to content less view plus the trailing
// inset: with insets 10 and 5, x runs from -10 to 300 - 100 + 5 = 205. When the content is too
// small for that, the start wins: 50 - 200 gives -150 for y, so a top inset of 20 holds the offset
// at -20.
TEST_F(ScrollViews, OffsetsStayWithinContentAndInsets) {
    // The scroll view is 100 × 200.
    const ClampCase cases[] = {
        {"inside", {300, 800}, {}, {50, 120}, {50, 120}},
        {"past the end", {300, 800}, {}, {500, 900}, {200, 600}},
        {"before the start", {300, 800}, {}, {-20, -5}, {0, 0}},
        {"insets widen the range", {300, 800}, {64, 10, 49, 0}, {-50, -100}, {-10, -64}},
        {"insets at the far end", {300, 800}, {64, 10, 49, 5}, {999, 999}, {205, 649}},
        {"content smaller than the view", {50, 50}, {}, {30, 30}, {0, 0}},
        {"small content with a top inset", {50, 50}, {20, 0, 0, 0}, {0, 40}, {0, -20}},
    };
    for (const auto& c : cases) {
        ScrollView sv(Rect(0, 0, 100, 200));
        sv.setContentSize(c.content);
        sv.setContentInset(c.inset);
        EXPECT_EQ(sv.clampedContentOffset(c.proposed), c.expected) << c.name;
    }
    // An offset set from code is taken as given.
    ScrollView sv(Rect(0, 0, 100, 200));
    sv.setContentSize({300, 800});
    // The setter does not apply the limits checked above, and the offset doubles as the origin of
    // the bounds.
    sv.setContentOffset({-40, 2000});
    EXPECT_EQ(sv.contentOffset(), Point(-40, 2000));
    EXPECT_EQ(sv.bounds().origin, Point(-40, 2000));
}

struct VisibleCase {
    const char* name;
    Point start;
    Rect rect;
    Point expected;
};

// Each axis moves by itself. A rectangle below or to the right lines up its far edge: 550 - 200 =
// 350 and 280 - 100 = 180. One taller than the view lines up its top instead, at 300. The result
// is then held within the content, at most (300, 800).
TEST_F(ScrollViews, ScrollRectToVisibleMovesAsLittleAsNeeded) {
    // 100 × 200 view over 400 × 1000 content.
    const VisibleCase cases[] = {
        {"already visible", {0, 100}, {10, 150, 20, 20}, {0, 100}},
        {"below: its bottom edge comes up to the view's bottom", {0, 0}, {0, 500, 10, 50}, {0, 350}},
        {"above: its top edge comes down to the view's top", {0, 500}, {0, 100, 10, 50}, {0, 100}},
        {"to the right", {0, 0}, {250, 0, 30, 10}, {180, 0}},
        {"taller than the view: its top is shown", {0, 0}, {0, 300, 10, 400}, {0, 300}},
        {"near the end: held within the content", {0, 0}, {390, 990, 10, 10}, {300, 800}},
        {"outside the content: held within it", {0, 0}, {0, 5000, 10, 10}, {0, 800}},
        {"empty rectangle: nothing", {0, 40}, {0, 500, 0, 0}, {0, 40}},
    };
    for (const auto& c : cases) {
        ScrollView sv(Rect(0, 0, 100, 200));
        sv.setContentSize({400, 1000});
        sv.setContentOffset(c.start);
        sv.scrollRectToVisibleAnimated(c.rect, false);
        EXPECT_EQ(sv.contentOffset(), c.expected) << c.name;
    }
    // Insets: the rectangle must clear the top bar.
    ScrollView sv(Rect(0, 0, 100, 200));
    sv.setContentSize({100, 1000});
    // The top 64 points are covered, so at offset 300 the view shows content from 364 on and hides
    // the rectangle at 320; 320 - 64 = 256 brings it just below the bar.
    sv.setContentInset({64, 0, 0, 0});
    sv.setContentOffset({0, 300});
    sv.scrollRectToVisibleAnimated(Rect(0, 320, 10, 10), false);
    EXPECT_EQ(sv.contentOffset(), Point(0, 256));
}

TEST_F(ScrollViews, AnimatedScrollsReportTheirEndOnALaterTurn) {
    auto sv = addView<ScrollView>(window, Rect(0, 0, 100, 200));
    auto rec = std::make_shared<Recorder>();
    sv->setDelegate(rec);
    sv->setContentSize({100, 1000});
    // The offset and the scroll notice arrive at once and only the notice of the end waits for a
    // turn, so the new offset is no sign that the end was reported.
    sv->setContentOffsetAnimated({0, 300}, true);
    EXPECT_EQ(sv->contentOffset(), Point(0, 300));
    EXPECT_EQ(rec->scrolls, 1);
    EXPECT_EQ(rec->endAnimations, 0);
    turn();
    EXPECT_EQ(rec->endAnimations, 1);
    // A delegate that went away is not called.
    sv->setContentOffsetAnimated({0, 100}, true);
    // Drops the test's reference while the end notice for the scroll above is still pending; the
    // turn has to get through without using the delegate.
    rec.reset();
    turn();
}

struct ZoomCase {
    const char* name;
    double minimum, maximum, requested;
    double expected;
};

TEST_F(ScrollViews, ZoomStaysBetweenItsLimits) {
    const ZoomCase cases[] = {
        {"within", 0.5, 3, 2, 2},
        {"above the maximum", 0.5, 3, 5, 3},
        {"below the minimum", 0.5, 3, 0.1, 0.5},
        {"no zooming when the limits are equal", 1, 1, 2, 1},
        {"zero is refused", 0.5, 3, 0, 1},
    };
    for (const auto& c : cases) {
        auto sv = addView<ScrollView>(window, Rect(0, 0, 100, 200));
        auto content = addView(sv, Rect(0, 0, 100, 200));
        auto inner = addView(content, Rect(0, 0, 100, 200));
        // inner follows only through its mask, which shows that zooming changes the content's
        // frame size and not just how it is drawn.
        inner->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
        auto rec = std::make_shared<Recorder>();
        rec->zoomed = content;
        sv->setDelegate(rec);
        sv->setContentSize({100, 200});
        sv->setMinimumZoomScale(c.minimum);
        sv->setMaximumZoomScale(c.maximum);
        sv->setZoomScale(c.requested);
        EXPECT_DOUBLE_EQ(sv->zoomScale(), c.expected) << c.name;
        EXPECT_EQ(content->frame().size, Size(100 * c.expected, 200 * c.expected)) << c.name;
        EXPECT_EQ(inner->frame().size, content->frame().size) << c.name << ": subviews follow";
        EXPECT_EQ(sv->contentSize(), content->frame().size) << c.name;
        // The middle of what was shown stays in the middle where the content allows.
        Point mid{sv->contentOffset().x + 50, sv->contentOffset().y + 100};
        // mid is the content point in the middle of the 100 by 200 view. At zoom 2 the offset is
        // (50, 100) and mid is (100, 200), twice what it was at zoom 1. Below 1 the content is
        // smaller than the view, so the offset cannot keep the middle in place and the check is
        // left out.
        if (c.expected >= 1) {
            EXPECT_EQ(mid, Point(50 * c.expected, 100 * c.expected)) << c.name;
        }
        sv->removeFromSuperview();
    }
    // Without a view to zoom nothing happens.
    ScrollView bare(Rect(0, 0, 100, 100));
    // With no delegate to name a view, the zoom stays 1 though the limits would allow 2.
    bare.setMaximumZoomScale(4);
    bare.setZoomScale(2);
    EXPECT_EQ(bare.zoomScale(), 1);
}

TEST_F(ScrollViews, ZoomToRectFillsTheViewWithTheRectangle) {
    auto sv = addView<ScrollView>(window, Rect(0, 0, 320, 480));
    auto content = addView(sv, Rect(0, 0, 320, 480));
    auto rec = std::make_shared<Recorder>();
    rec->zoomed = content;
    sv->setDelegate(rec);
    sv->setContentSize({320, 480});
    sv->setMaximumZoomScale(4);
    // Half the view's size around (100, 100): zoom 2, centred on it.
    sv->zoomToRectAnimated(Rect(20, -20, 160, 240), true);
    EXPECT_DOUBLE_EQ(sv->zoomScale(), 2);
    EXPECT_EQ(sv->contentOffset(), Point(40, 0)) << "centre (200, 200) less half the view, held at the top";
    ASSERT_EQ(rec->endZoomScales.size(), 1u);
    EXPECT_EQ(rec->endZoomScales[0], 2);
    // Asking for more than the maximum stops at it.
    sv->zoomToRectAnimated(Rect(100, 100, 10, 10), false);
    // The rectangle asks for 320 / 10 = 32 times and gets 4. It is read in unzoomed content points
    // even though the view stands at 2: its middle, 105, becomes 420, and taking off half the view
    // gives 420 - 160 = 260 and 420 - 240 = 180.
    EXPECT_DOUBLE_EQ(sv->zoomScale(), 4);
    EXPECT_EQ(sv->contentOffset(), Point(260, 180));
}

TEST_F(ScrollViews, TwoFingersPinchTheZoom) {
    auto sv = addView<ScrollView>(window, Rect(0, 0, 320, 480));
    auto content = addView(sv, Rect(0, 0, 320, 480));
    content->setMultipleTouchEnabled(true);  // both fingers reach the scroll view through it
    auto rec = std::make_shared<Recorder>();
    rec->zoomed = content;
    sv->setDelegate(rec);
    sv->setContentSize({320, 480});
    sv->setMaximumZoomScale(3);
    // Both fingers go in one call and keep their numbers 0 and 1 through the gesture. They start
    // 100 apart; 200 apart gives zoom 2, and 320 apart would give 3.2, which the maximum cuts to
    // 3.
    app->sendTouches({{0, TouchPhase::Began, {110, 240}}, {1, TouchPhase::Began, {210, 240}}});
    app->sendTouches({{0, TouchPhase::Moved, {60, 240}}, {1, TouchPhase::Moved, {260, 240}}});
    EXPECT_DOUBLE_EQ(sv->zoomScale(), 2) << "fingers twice as far apart";
    app->sendTouches({{0, TouchPhase::Moved, {0, 240}}, {1, TouchPhase::Moved, {320, 240}}});
    EXPECT_DOUBLE_EQ(sv->zoomScale(), 3) << "held at the maximum";
    app->sendTouches({{0, TouchPhase::Ended, {0, 240}}, {1, TouchPhase::Ended, {320, 240}}});
    // Two fingers lifted together end one zoom, so one scale is reported.
    ASSERT_EQ(rec->endZoomScales.size(), 1u);
    EXPECT_EQ(rec->endZoomScales[0], 3);
    EXPECT_EQ(content->frame().size, Size(960, 1440));
}

TEST_F(ScrollViews, DraggingScrollsAndBouncesBack) {
    auto sv = addView<ScrollView>(window, Rect(0, 0, 320, 400));
    auto rec = std::make_shared<Recorder>();
    sv->setDelegate(rec);
    sv->setContentSize({320, 1000});
    // The finger goes up by 200, so the offset grows by 200, within the limit of 1000 - 400 = 600.
    app->drag(Point{160, 300}, Point{160, 100});
    EXPECT_EQ(sv->contentOffset(), Point(0, 200));
    EXPECT_FALSE(sv->isDragging());
    EXPECT_EQ(rec->endDrags, 1);
    // Dragged past the top: follows at half speed, then settles at the top.
    app->touchDown(Point{160, 100});
    app->touchMove(Point{160, 200});
    // The finger has now moved down 400 from offset 200: the first 200 reach the top at 0, and the
    // 200 beyond count half, giving -100.
    app->touchMove(Point{160, 500});
    EXPECT_EQ(sv->contentOffset(), Point(0, -100));
    app->touchUp(Point{160, 500});
    // The bounce back is over when touchUp returns and counts as a deceleration; the first drag,
    // which ended within the content, added none.
    EXPECT_EQ(sv->contentOffset(), Point(0, 0));
    EXPECT_EQ(rec->endDecelerations, 1);
    // A horizontal drag does nothing when the content is no wider than the view.
    app->drag(Point{300, 200}, Point{50, 200});
    EXPECT_EQ(sv->contentOffset().x, 0);
    // Scrolling turned off.
    sv->setScrollEnabled(false);
    app->drag(Point{160, 300}, Point{160, 100});
    EXPECT_EQ(sv->contentOffset(), Point(0, 0));
}

TEST_F(ScrollViews, PagingSettlesOnWholePages) {
    auto sv = addView<ScrollView>(window, Rect(0, 0, 320, 400));
    sv->setContentSize({320 * 3, 400});
    sv->setPagingEnabled(true);
    app->drag(Point{300, 200}, Point{100, 200});  // 200 of 320: past half a page
    EXPECT_EQ(sv->contentOffset(), Point(320, 0));
    app->drag(Point{300, 200}, Point{200, 200});  // 100: back to the same page
    EXPECT_EQ(sv->contentOffset(), Point(320, 0));
    // From 320 this drag gives 630, nearest to the page at 640; the next one tries to go beyond
    // 960 - 320 = 640 and is held there.
    app->drag(Point{310, 200}, Point{0, 200});
    app->drag(Point{310, 200}, Point{0, 200});
    EXPECT_EQ(sv->contentOffset(), Point(640, 0)) << "no page beyond the last";
}

TEST_F(ScrollViews, CreatedByNameWithGeometryKeys) {
    auto obj = kx::Class::named("UIScrollView")->create();
    auto sv = std::dynamic_pointer_cast<ScrollView>(obj);
    ASSERT_NE(sv, nullptr);
    sv->setValueForKey("{300, 900}", "contentSize");
    sv->setValueForKey("{10, 20}", "contentOffset");
    sv->setValueForKey("{64, 0, 49, 0}", "contentInset");
    sv->setValueForKey(3, "maximumZoomScale");
    EXPECT_EQ(sv->contentSize(), Size(300, 900));
    EXPECT_EQ(sv->contentOffset(), Point(10, 20));
    EXPECT_EQ(sv->contentInset(), (EdgeInsets{64, 0, 49, 0}));
    // Geometry goes in and comes out as text in the same form with braces.
    EXPECT_EQ(sv->valueForKey("contentOffset"), kx::Value("{10, 20}"));
    EXPECT_EQ(sv->valueForKey("maximumZoomScale").doubleValue(), 3);
}

}  // namespace
}  // namespace plat::test
