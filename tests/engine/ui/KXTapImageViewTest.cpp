// The tap image view: areas hit by their polygons (earlier areas first), single points that
// grow into labelled boxes placed in columns, outlines, badges, and taps told apart by count,
// delay and fingers; touches it does not track go to the next responder.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/config/ConfigTestContext.h"
#include "engine/config/KXPoint.h"
#include "engine/ui/KXBadgeView.h"
#include "engine/ui/KXLabel.h"
#include "engine/ui/KXTapImageView.h"
#include "platform/foundation/Bundle.h"
#include "platform/graphics/Image.h"
#include "platform/runtime/Array.h"
#include "platform/ui/UiFixture.h"

namespace kx {
namespace {

struct TapListener : KXTapImageViewDelegate {
    std::vector<std::string> taps;
    bool areas = true;
    static std::string at(plat::Point p) {
        return "(" + std::to_string(static_cast<int>(p.x)) + "," + std::to_string(static_cast<int>(p.y)) + ")";
    }
    void didTapImageView(KXTapImageView&) override { taps.push_back("tap"); }
    bool takesAreaTaps() const override { return areas; }
    void didTapImageViewInPathIndex(KXTapImageView&, long index) override { taps.push_back("area " + std::to_string(index)); }
    void didSingleTapImageViewAtPoint(KXTapImageView&, plat::Point p) override { taps.push_back("single " + at(p)); }
    void didDoubleTapImageViewAtPoint(KXTapImageView&, plat::Point p) override { taps.push_back("double " + at(p)); }
    void didTwoFingerTapImageViewAtPoint(KXTapImageView&, plat::Point p) override { taps.push_back("two " + at(p)); }
};

// Records the touches that reach it.
struct Backdrop : plat::View {
    using plat::View::View;
    int began = 0, ended = 0;
    void touchesBeganWithEvent(const plat::TouchSet&, plat::Event*) override { ++began; }
    void touchesEndedWithEvent(const plat::TouchSet&, plat::Event*) override { ++ended; }
};

Value polygon(std::vector<std::pair<float, float>> points) {
    std::vector<Value> out;
    for (auto [x, y] : points) out.push_back(Value(KXPoint::pointWithXAndY(x, y)));
    return Value(Array::make(std::move(out)));
}

// A 200 x 100 image shown in a 400 x 200 view at (0, 40): view points are twice image pixels.
class TapImageTest : public plat::test::UiTest {
protected:
    void SetUp() override {
        plat::Bundle::setMainBundlePath(std::string(KX_SOURCE_DIR) + "/examples/demo");
        UiTest::SetUp();
        shown.emplace();
        backdrop = std::make_shared<Backdrop>(window->bounds());
        window->addSubview(backdrop);
        view = std::make_shared<KXTapImageView>(plat::Rect(0, 40, 320, 160));
        backdrop->addSubview(view);
        view->setImage(std::make_shared<plat::Image>(200, 100, 1, std::vector<std::uint32_t>(200 * 100, 0xFFFFFFFFu)));
        listener = std::make_shared<TapListener>();
        view->setDelegate(listener);
    }
    void TearDown() override {
        UiTest::TearDown();
        shown.reset();
        plat::Bundle::setMainBundlePath(".");
    }
    // Window point of an image pixel.
    static plat::Point pixel(double x, double y) { return {x * 1.6, 40 + y * 1.6}; }

    std::optional<config_test::ShownConfig> shown;
    std::shared_ptr<Backdrop> backdrop;
    Ref<KXTapImageView> view;
    std::shared_ptr<TapListener> listener;
};

TEST_F(TapImageTest, AreasAreHitInOrder) {
    view->setTapPathArrays(Array::make({polygon({{10, 10}, {110, 10}, {110, 60}, {10, 60}}),
                                        polygon({{60, 30}, {190, 30}, {190, 90}, {60, 90}}),
                                        polygon({{150, 5}, {195, 5}, {172, 25}})}));
    view->reload();
    struct Case {
        double x, y;  // image pixels
        long area;
    };
    const Case cases[] = {{20, 20, 0}, {80, 40, 0} /* both: the earlier */, {150, 80, 1}, {172, 10, 2},
                          {190, 20, -1}, {5, 95, -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(view->pointInPath({c.x * 1.6, c.y * 1.6}), c.area) << c.x << "," << c.y;
    }
    ASSERT_EQ(view->tapBounds().size(), 3u);
    EXPECT_EQ(view->tapBounds()[0], (plat::Rect{16, 16, 160, 80}));

    // Area taps are reported even without single taps asked for.
    view->reportDoubleTaps = true;
    app->tap(pixel(150, 80));
    clock->advance(0.4);
    EXPECT_EQ(listener->taps, (std::vector<std::string>{"area 1", "tap"}));
    listener->taps.clear();
    listener->areas = false;
    view->reportSingleTaps = true;
    app->tap(pixel(150, 80));
    clock->advance(0.4);
    EXPECT_EQ(listener->taps, (std::vector<std::string>{"single (240,128)", "tap"}));

    // A view of no size has no areas to hit.
    view->setFrame({0, 40, 0, 0});
    view->reload();
    EXPECT_EQ(view->pointInPath({0, 0}), -1);
}

TEST_F(TapImageTest, SinglePointsGrowIntoLabelledBoxesInColumns) {
    auto origin = KXPoint::pointWithXAndY(0, 0);
    std::vector<Value> areas;
    areas.push_back(polygon({{0, 0}}));
    areas.push_back(Value(Array::make({Value(origin)})));
    for (int i = 2; i < 12; ++i) areas.push_back(polygon({{0, 0}}));
    view->setTapPathArrays(Array::make(areas));
    view->setTapNames(Array::make({Value("First")}));
    view->showTapNames = true;
    view->reload();
    ASSERT_EQ(view->tapBounds().size(), 12u);
    // Image coordinates: the first at (10, 15); the twelfth starts the second column.
    const plat::Rect first = view->tapBounds()[0];
    EXPECT_DOUBLE_EQ(first.origin.x / 1.6, 10);
    EXPECT_DOUBLE_EQ(first.origin.y / 1.6, 15);
    const double column = std::trunc(200 * 0.5 - 20) + 20;
    EXPECT_DOUBLE_EQ(view->tapBounds()[11].origin.x / 1.6, 10 + column);
    EXPECT_DOUBLE_EQ(view->tapBounds()[11].origin.y / 1.6, 15);
    EXPECT_GT(view->tapBounds()[1].origin.y, first.origin.y);
    // Unnamed areas are named by their index; labels show the names.
    ASSERT_EQ(view->tapLabelViews().size(), 12u);
    EXPECT_EQ(view->tapLabelViews()[0]->text(), "First");
    EXPECT_EQ(view->tapLabelViews()[3]->text(), "Hotspot 3");
    EXPECT_FALSE(view->tapLabelViews()[3]->isHidden());
    // The caller's point is left as it was; a second layout keeps the places.
    EXPECT_EQ(origin->x, 0);
    EXPECT_EQ(origin->y, 0);
    view->reload();
    EXPECT_EQ(view->tapBounds()[0], first);
}

TEST_F(TapImageTest, OutlinesAndBadges) {
    view->setTapBadgeToValue(0, "3");  // before any layout: kept for it
    view->setTapPathArrays(Array::make({polygon({{10, 10}, {60, 10}, {60, 60}, {10, 60}}),
                                        polygon({{100, 10}, {150, 10}, {150, 60}, {100, 60}})}));
    view->showTapPaths = true;
    view->reload();
    auto outline = view->viewWithTag(KXTapImageView::kOutlineTag);
    ASSERT_TRUE(outline);
    EXPECT_EQ(view->subviews().back(), outline) << "in front";
    auto badge = std::dynamic_pointer_cast<KXBadgeView>(view->viewWithTag(KXTapImageView::kBadgeTagBase));
    ASSERT_TRUE(badge);
    EXPECT_TRUE(view->tapBounds()[0].contains(badge->frame()));

    turn();
    auto image = window->renderImage();
    auto greenish = [&](double x, double y) {
        plat::Point p = pixel(x, y);
        plat::Color c = image->pixelAt(static_cast<int>(p.x * 2), static_cast<int>(p.y * 2));
        return c.green > 0.9 && c.red < 0.8 && c.blue < 0.8;
    };
    EXPECT_TRUE(greenish(35, 50));
    EXPECT_TRUE(greenish(125, 35));
    EXPECT_FALSE(greenish(80, 35));
    EXPECT_FALSE(greenish(35, 80));

    // Badges: beyond the areas nothing shows; an empty text removes one.
    view->setTapBadgeToValue(7, "9");
    EXPECT_FALSE(view->viewWithTag(KXTapImageView::kBadgeTagBase + 7));
    view->setTapBadgeToValue(1, "new");
    EXPECT_TRUE(view->viewWithTag(KXTapImageView::kBadgeTagBase + 1));
    view->setTapBadgeToValue(0, "");
    EXPECT_FALSE(view->viewWithTag(KXTapImageView::kBadgeTagBase));
    view->clearTapBadges();
    EXPECT_FALSE(view->viewWithTag(KXTapImageView::kBadgeTagBase + 1));
    EXPECT_TRUE(view->tapBadges().empty());
}

TEST_F(TapImageTest, TapsAreToldApartByCountDelayAndFingers) {
    auto run = [&](bool single, bool dbl, bool two, const std::function<void()>& gesture) {
        view->reportSingleTaps = single;
        view->reportDoubleTaps = dbl;
        view->reportTwoFingerTaps = two;
        listener->taps.clear();
        clock->advance(1);
        gesture();
        clock->advance(1);
        return listener->taps;
    };
    const plat::Point a{50, 100}, b{150, 140};
    // Two quick taps with double taps asked for: one double tap, no single tap.
    EXPECT_EQ(run(true, true, false, [&] { app->doubleTap(a); }), (std::vector<std::string>{"double (50,60)"}));
    // Without double taps the first tap is a single tap at once; the second says nothing.
    EXPECT_EQ(run(true, false, false,
                  [&] {
                      app->tap(a);
                      clock->advance(0.01);
                      app->tap(a);
                  }),
              (std::vector<std::string>{"single (50,60)", "tap"}));
    // A single tap with double taps asked for waits 0.35 s.
    EXPECT_EQ(run(true, true, false,
                  [&] {
                      app->tap(a);
                      clock->advance(0.3);
                      EXPECT_TRUE(listener->taps.empty());
                  }),
              (std::vector<std::string>{"single (50,60)", "tap"}));
    // Two fingers lifting together or one after the other: the midpoint.
    EXPECT_EQ(run(false, false, true, [&] { app->twoFingerTap(a, b); }), (std::vector<std::string>{"two (100,80)"}));
    EXPECT_EQ(run(false, false, true,
                  [&] {
                      app->sendTouches({{0, plat::TouchPhase::Began, a}, {1, plat::TouchPhase::Began, b}});
                      app->touchUp(a, 0);
                      app->touchUp(b, 1);
                  }),
              (std::vector<std::string>{"two (100,80)"}));
    // A third finger cancels it.
    EXPECT_EQ(run(false, false, true,
                  [&] {
                      app->sendTouches({{0, plat::TouchPhase::Began, a}, {1, plat::TouchPhase::Began, b},
                                        {2, plat::TouchPhase::Began, {100, 150}}});
                      app->sendTouches({{0, plat::TouchPhase::Ended, a}, {1, plat::TouchPhase::Ended, b},
                                        {2, plat::TouchPhase::Ended, {100, 150}}});
                  }),
              (std::vector<std::string>{}));
}

TEST_F(TapImageTest, UntrackedTouchesGoToTheNextResponder) {
    view->setTapPathArrays(Array::make({polygon({{10, 10}, {60, 10}, {60, 60}, {10, 60}})}));
    view->reload();
    app->tap(pixel(30, 30));
    clock->advance(1);
    EXPECT_TRUE(listener->taps.empty());
    EXPECT_EQ(backdrop->began, 1);
    EXPECT_EQ(backdrop->ended, 1);
    view->suppressBackTaps = true;
    app->tap(pixel(30, 30));
    clock->advance(1);
    EXPECT_EQ(backdrop->began, 1);
    EXPECT_TRUE(listener->taps.empty());
}

}  // namespace
}  // namespace kx
