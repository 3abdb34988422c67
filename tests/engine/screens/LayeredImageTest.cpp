// The layered-image screen: a background layer behind the content and a foreground layer in
// front of it, loaded from configured images; tap areas on the foreground run their actions
// (with the area's bounds), taps outside them the single-tap action; entry transitions by
// mode; show, hide and toggle; the title button's tap.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ScreensFixture.h"
#include "engine/actions/KXActionInvocation.h"
#include "engine/config/KXConfiguredAction.h"
#include "engine/config/KXPoint.h"
#include "engine/config/KXRect.h"
#include "engine/screens/KXLayeredImageViewController.h"
#include "engine/screens/KXNavigationController.h"
#include "platform/ui/NavigationBar.h"
#include "engine/ui/KXStyle.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/ui/KXStyleManager.h"
#include "engine/ui/KXTapImageView.h"
#include "platform/graphics/Image.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/ui/Button.h"
#include "platform/ui/ViewController.h"

namespace screens_test {
namespace {

using kx::KXLayeredImageViewController;
using kx::Ref;
using kx::Value;

// What each run was given: the action id, the sender's class and the rectangle.
struct Run {
    std::string id;
    std::string sender;
    // Null when the run came without a rectangle, which is how a test tells an area's tap from a
    // tap outside the areas.
    Ref<kx::KXRect> rect;
};

// Stands in for the shared action manager. The override replaces the running of an action with an
// entry in runs, so a test sees what was asked for, in order, and no action takes place.
struct Recorder : kx::KXActionManager {
    std::vector<Run> runs;
    void invokeActionId(const Value& actionId, const kx::KXActionInvocation& invocation) override {
        const Value& sender = invocation.sender;
        const Value& rect = invocation.rect;
        // Odd input is recorded, not refused: an id that is no string becomes "?", a missing
        // sender becomes an empty class name, and a missing rectangle becomes a null ref.
        runs.push_back({actionId.isString() ? actionId.str() : "?",
                        sender.isObject() && sender.object() ? sender.object()->classNameText() : "",
                        rect.as<kx::KXRect>()});
    }
    // Copies out the ids alone, so that one comparison checks which actions ran, how many and in
    // what order.
    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        for (const auto& r : runs) out.push_back(r.id);
        return out;
    }
};

// Without a name, name_ keeps its default. The tests need such an action to see what an unnamed
// area is called.
Ref<kx::KXConfiguredAction> action(const char* id, const char* name = nullptr) {
    auto a = std::make_shared<kx::KXConfiguredAction>();
    a->actionId_ = id;
    if (name) a->name_ = name;
    return a;
}

// A rectangle outline in image pixels.
Value box(float x, float y, float w, float h) {
    auto points = kx::Array::make();
    // The corners go round from the origin: box(120, 0, 80, 100) gives (120,0), (200,0),
    // (200,100), (120,100). The first element has to spell out std::pair, because the element type
    // is deduced from it and the bare braces after it convert to that type.
    for (auto [px, py] : {std::pair{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}}) {
        points->addObject(Value(kx::KXPoint::pointWithXAndY(px, py)));
    }
    return Value(points);
}

constexpr const char* kPanel = "file://#/Images/panel.png";        // 200 x 100
constexpr const char* kBackdrop = "file://#/Images/backdrop.png";  // 64 x 64

class LayeredImage : public ScreensTest {
protected:
    // The base set-up goes first because the window used below comes from it. The recorder is
    // installed before a screen exists, so no action of a test can reach another manager.
    void SetUp() override {
        ScreensTest::SetUp();
        recorder = std::make_shared<Recorder>();
        kx::KXActionManager::setSharedInstance(recorder);
        // The style manager is shared by the whole process. Emptying it makes the layers fall back
        // on their built-in styles, which the first test checks by uid.
        kx::KXStyleManager::sharedInstance()->removeAllObjects();
        // A plain root controller lies under the screens under test, so that each can be pushed
        // and popped again.
        nav = kx::KXNavigationController::withRootViewController(std::make_shared<kx::KXViewController>());
        window->setRootViewController(nav);
        turn();
    }
    Ref<KXLayeredImageViewController> screenWithLayers() {
        auto screen = std::make_shared<KXLayeredImageViewController>();
        screen->backgroundImageUrl_ = kx::KXTemplateText::ownText(kBackdrop);
        screen->foregroundImageUrl_ = kx::KXTemplateText::ownText(kPanel);
        return screen;
    }
    // Pushes without animation unless told otherwise. That matters for the transitions: in mode 0
    // an appearance that is not animated plays none, so tests using this helper with the default
    // mode find their layers visible.
    void show(const Ref<KXLayeredImageViewController>& screen, bool animated = false) {
        nav->pushViewControllerAnimated(screen, animated);
        turn();
    }
    // The window point at the middle of a tap area.
    static plat::Point areaMiddle(const kx::KXTapImageView& layer, long index) {
        // tapBounds are in the layer's own coordinates, while app->tap takes window points;
        // converting to a null view gives window coordinates. The checked at() throws on an index
        // without an area, so a wrong index ends the test and does not read past the end.
        plat::Rect r = layer.convertRectToView(layer.tapBounds().at(static_cast<std::size_t>(index)), nullptr);
        return {r.midX(), r.midY()};
    }
    // Position among the direct children, hindmost first: 0 is behind everything and size - 1 is
    // in front. A view that is not a direct child gives -1, which matches neither expected
    // position.
    static long indexOf(const plat::View& parent, const plat::View* child) {
        const auto& subs = parent.subviews();
        for (std::size_t i = 0; i < subs.size(); ++i) {
            if (subs[i].get() == child) return static_cast<long>(i);
        }
        return -1;
    }

    // Kept by the fixture as well as by the action manager's shared slot, so that a test can read
    // the runs after the engine has called it.
    std::shared_ptr<Recorder> recorder;
    Ref<kx::KXNavigationController> nav;
};

TEST_F(LayeredImage, LayersLieBehindAndInFrontOfTheContentAndGoWithTheirUrl) {
    auto screen = screenWithLayers();
    show(screen);
    Ref<plat::View> root = screen->view();
    auto back = screen->backgroundImageView();
    auto front = screen->foregroundImageView();
    // Asserted, not expected, because the lines below dereference both layers.
    ASSERT_TRUE(back);
    ASSERT_TRUE(front);
    EXPECT_EQ(back->tag(), 1111);
    EXPECT_EQ(front->tag(), 9999);
    // The widths tell the pictures apart: 64 can only be the backdrop and 200 only the panel, so
    // layers with swapped pictures would fail here.
    EXPECT_EQ(back->image()->size().width, 64);
    EXPECT_EQ(front->image()->size().width, 200);
    EXPECT_EQ(indexOf(*root, back.get()), 0);
    // Compared with the last index, not a fixed number, so the check holds however many content
    // views lie between the layers.
    EXPECT_EQ(indexOf(*root, front.get()), static_cast<long>(root->subviews().size()) - 1);
    // No style of the configured id: the built-in layer styles.
    ASSERT_TRUE(screen->backgroundImageStyle_);
    EXPECT_EQ(screen->backgroundImageStyle_->uid(), Value("back_image"));
    ASSERT_TRUE(screen->foregroundImageStyle_);
    EXPECT_EQ(screen->foregroundImageStyle_->uid(), Value("fore_image"));

    // A picture that cannot be loaded leaves the layer as it was.
    auto change = kx::Dictionary::make();
    change->setObjectForKey(Value("file://#/Images/missing.png"), Value("foregroundImageUrl"));
    screen->applyProperties(change);
    // The same view object is expected, not merely an equal one: a failed load neither removes nor
    // rebuilds the layer, and the 200 pixel wide panel stays in it.
    EXPECT_EQ(screen->foregroundImageView(), front);
    EXPECT_EQ(front->image()->size().width, 200);

    // An empty URL removes only its own layer.
    change = kx::Dictionary::make();
    change->setObjectForKey(Value(""), Value("backgroundImageUrl"));
    screen->applyProperties(change);
    EXPECT_FALSE(screen->backgroundImageView());
    EXPECT_EQ(screen->foregroundImageView(), front);
    // The remembered URL follows the configured one even when that is empty.
    EXPECT_EQ(screen->oldBackgroundImageUrl_, "");
}

TEST_F(LayeredImage, APictureThatCannotBeLoadedMakesNoLayerAndAMemoryWarningReloads) {
    auto screen = std::make_shared<KXLayeredImageViewController>();
    screen->foregroundImageUrl_ = "file://#/Images/missing.png";
    show(screen);
    EXPECT_FALSE(screen->foregroundImageView());
    // The URL is remembered although its load failed, so oldForegroundImageUrl_ says what was last
    // tried, not what is on show.
    EXPECT_EQ(screen->oldForegroundImageUrl_, "file://#/Images/missing.png");

    screen->foregroundImageUrl_ = kx::KXTemplateText::ownText(kPanel);
    // Setting the field alone builds nothing here; the test asks for the layer itself by calling
    // the resolve step, as the screen is already showing.
    screen->resolveForegroundImage();
    ASSERT_TRUE(screen->foregroundImageView());
    EXPECT_EQ(screen->oldForegroundImageUrl_, kPanel);
    screen->didReceiveMemoryWarning();
    // The warning empties both remembered URLs, also the background's, for which this screen has
    // no picture.
    EXPECT_EQ(screen->oldForegroundImageUrl_, "");
    EXPECT_EQ(screen->oldBackgroundImageUrl_, "");
}

class LayeredImageTaps : public LayeredImage {
protected:
    // Two areas on the 200 pixel wide panel: pixels 0 to 60 and 120 to 200, with a gap from 60 to
    // 120. Actions belong to areas by index, so the order of the two arrays must agree. The
    // single-tap action is set in either case, which makes a tap that misses the areas visible in
    // the recorder.
    Ref<KXLayeredImageViewController> screenWithAreas(bool withActions) {
        auto screen = screenWithLayers();
        auto paths = kx::Array::make();
        paths->addObject(box(0, 0, 60, 100));
        paths->addObject(box(120, 0, 80, 100));
        screen->foregroundImagePathArrays_ = paths;
        if (withActions) {
            auto actions = kx::Array::make();
            actions->addObject(Value(action("left", "Left")));
            actions->addObject(Value(action("right")));
            screen->foregroundImageActions_ = actions;
        }
        screen->foregroundImageSingleTapAction_ = action("single");
        return screen;
    }
};

TEST_F(LayeredImageTaps, AnAreaRunsItsActionWithItsBoundsAndOtherTapsTheSingleTapAction) {
    auto screen = screenWithAreas(true);
    show(screen);
    auto layer = screen->foregroundImageView();
    ASSERT_TRUE(layer);
    ASSERT_EQ(layer->tapBounds().size(), 2u);
    // What the layer reports follows from the configured actions: a single-tap action is set and a
    // double-tap action is not.
    EXPECT_TRUE(layer->reportSingleTaps);
    EXPECT_FALSE(layer->reportDoubleTaps);
    ASSERT_EQ(layer->tapNames()->count(), 2u);
    EXPECT_EQ(layer->tapNames()->objectAtIndex(0), Value("Left"));
    // The second action has no name, and its slot holds an empty text. Leaving it out would shift
    // the names against the areas.
    EXPECT_EQ(layer->tapNames()->objectAtIndex(1), Value(""));

    // The second area is tapped first, so a lookup that always took the first action would be
    // caught.
    app->tap(areaMiddle(*layer, 1));
    turn();
    ASSERT_EQ(recorder->ids(), (std::vector<std::string>{"right"}));
    EXPECT_EQ(recorder->runs[0].sender, "KXTapImageView");
    ASSERT_TRUE(recorder->runs[0].rect);
    // The rectangle handed to the action is the area's bounds as the layer holds them. KXRect
    // keeps floats, hence the casts and the comparison with float tolerance.
    const plat::Rect bounds = layer->tapBounds()[1];
    EXPECT_FLOAT_EQ(recorder->runs[0].rect->x, static_cast<float>(bounds.origin.x));
    EXPECT_FLOAT_EQ(recorder->runs[0].rect->width, static_cast<float>(bounds.size.width));

    // Between the two areas: the single-tap action, without a rectangle.
    plat::Rect frame = layer->convertRectToView(layer->bounds(), nullptr);
    // 0.45 of the width is pixel 90 of 200 when the picture spans the layer, which lies in the gap
    // between 60 and 120.
    app->tap({frame.origin.x + frame.size.width * 0.45, frame.midY()});
    turn();
    ASSERT_EQ(recorder->ids(), (std::vector<std::string>{"right", "single"}));
    EXPECT_FALSE(recorder->runs[1].rect);

    app->tap(areaMiddle(*layer, 0));
    turn();
    EXPECT_EQ(recorder->ids(), (std::vector<std::string>{"right", "single", "left"}));
}

TEST_F(LayeredImageTaps, AreasWithoutActionsAreNotTappable) {
    auto screen = screenWithAreas(false);
    show(screen);
    auto layer = screen->foregroundImageView();
    ASSERT_TRUE(layer);
    // The paths are configured, yet no area is made of them, because there is no action for them
    // to run.
    EXPECT_TRUE(layer->tapBounds().empty());
    plat::Rect frame = layer->convertRectToView(layer->bounds(), nullptr);
    // Ten points from the left edge is where the first area would lie, so the recorded single-tap
    // action shows that the area does not swallow the tap.
    app->tap({frame.origin.x + 10, frame.midY()});
    turn();
    EXPECT_EQ(recorder->ids(), (std::vector<std::string>{"single"}));
}

TEST_F(LayeredImageTaps, DoubleAndTwoFingerTapsRunTheirActions) {
    auto screen = screenWithLayers();
    screen->foregroundImageSingleTapAction_ = action("single");
    screen->foregroundImageDoubleTapAction_ = action("double");
    screen->foregroundImageTwoFingerTapAction_ = action("two");
    show(screen);
    auto layer = screen->foregroundImageView();
    ASSERT_TRUE(layer);
    EXPECT_TRUE(layer->reportDoubleTaps);
    EXPECT_TRUE(layer->reportTwoFingerTaps);
    plat::Rect frame = layer->convertRectToView(layer->bounds(), nullptr);
    plat::Point middle{frame.midX(), frame.midY()};

    app->doubleTap(middle);
    // The clock goes well past the double-tap delay before the check, so a single tap wrongly left
    // pending from the first of the two taps would have run by now.
    clock->advance(1);
    turn();
    EXPECT_EQ(recorder->ids(), (std::vector<std::string>{"double"}));

    // While double taps count, a single tap waits for the double-tap delay.
    app->tap(middle);
    turn();
    EXPECT_EQ(recorder->ids().size(), 1u);
    // Just past the delay: the waiting tap is released as a single tap, after the check above
    // found nothing new.
    clock->advance(kx::KXTapImageView::kDoubleTapDelay + 0.05);
    turn();
    EXPECT_EQ(recorder->ids(), (std::vector<std::string>{"double", "single"}));

    // Two touches 20 points apart, centred on the middle of the layer.
    app->twoFingerTap({middle.x - 10, middle.y}, {middle.x + 10, middle.y});
    clock->advance(1);
    turn();
    EXPECT_EQ(recorder->ids().back(), "two");
}

TEST_F(LayeredImage, EntryTransitionsFollowTheirMode) {
    struct Case {
        int mode;
        int code;
        bool animated;
        // Whether both layers are hidden between the push and the end of the appearance, which is
        // how a pending entry transition shows itself.
        bool hiddenBeforeDidAppear;
    };
    const Case cases[] = {
        {0, 1, true, true},    // by default only an animated appearance
        {0, 1, false, false},
        {1, 3, false, true},   // every appearance
        {2, 5, false, true},   // the first appearance
        {1, 0, true, false},   // code 0 never hides a layer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " code " + std::to_string(c.code));
        // A new screen for each case: the animated-once flags belong to the screen, and mode 2
        // would count a reused one as already shown.
        auto screen = screenWithLayers();
        screen->backgroundImageTransitionMode_ = screen->foregroundImageTransitionMode_ = c.mode;
        screen->backgroundImageTransition_ = screen->foregroundImageTransition_ = c.code;
        // Pushed directly and not through show(), whose turn() would let the appearance go on
        // before the hidden state is read.
        nav->pushViewControllerAnimated(screen, c.animated);
        ASSERT_TRUE(screen->backgroundImageView());
        EXPECT_EQ(screen->backgroundImageView()->isHidden(), c.hiddenBeforeDidAppear);
        EXPECT_EQ(screen->foregroundImageView()->isHidden(), c.hiddenBeforeDidAppear);
        clock->advance(1);
        turn();
        EXPECT_FALSE(screen->backgroundImageView()->isHidden());
        EXPECT_FALSE(screen->foregroundImageView()->isHidden());
        // The flag is set exactly in the cases where a transition was pending. With mode 1 and
        // code 0 it stays false, since nothing was played.
        EXPECT_EQ(screen->backgroundImageAnimatedOnce_, c.hiddenBeforeDidAppear);
        EXPECT_EQ(screen->foregroundImageAnimatedOnce_, c.hiddenBeforeDidAppear);
        nav->popViewControllerAnimated(false);
        turn();
    }

    // Mode 2: the second appearance shows the layers at once.
    auto screen = screenWithLayers();
    screen->foregroundImageTransitionMode_ = 2;
    screen->foregroundImageTransition_ = 4;
    show(screen);
    EXPECT_TRUE(screen->foregroundImageAnimatedOnce_);
    // Covering the screen and popping the cover gives the same screen a second appearance.
    nav->pushViewControllerAnimated(std::make_shared<kx::KXViewController>(), false);
    turn();
    nav->popViewControllerAnimated(false);
    // Read straight after the pop, with no turn() between, so a layer hidden even for a moment
    // would fail.
    EXPECT_FALSE(screen->foregroundImageView()->isHidden());
}

TEST_F(LayeredImage, ShowHideAndToggle) {
    // Without a layer view: toggling changes nothing, hiding still records the state.
    auto bare = std::make_shared<KXLayeredImageViewController>();
    show(bare);
    bare->toggleBackgroundImage();
    // The two calls differ on purpose: a toggle needs a layer to flip, while a hide is a wish that
    // is kept even when there is none.
    EXPECT_FALSE(bare->backgroundImageHidden_);
    bare->hideBackgroundImage();
    EXPECT_TRUE(bare->backgroundImageHidden_);
    nav->popViewControllerAnimated(false);
    turn();

    auto screen = screenWithLayers();
    show(screen);
    auto layer = screen->foregroundImageView();
    screen->hideForegroundImage();
    turn();
    EXPECT_TRUE(layer->isHidden());
    EXPECT_TRUE(screen->foregroundImageHidden_);
    // The layer is hidden at this point, so the toggle shows it. The clock is advanced before the
    // check to give transition 1 time to finish.
    screen->toggleForegroundImageWithTransition(Value(1));
    clock->advance(1);
    turn();
    EXPECT_FALSE(layer->isHidden());
    EXPECT_FALSE(screen->foregroundImageHidden_);

    // Reached by name, as configured method calls reach them.
    screen->perform("hideBackgroundImageWithTransition:", Value(0));
    turn();
    EXPECT_TRUE(screen->backgroundImageView()->isHidden());
    EXPECT_TRUE(screen->backgroundImageHidden_);

    // A run-time change of the foreground's hidden key applies to the layer.
    auto change = kx::Dictionary::make();
    change->setObjectForKey(Value(true), Value("foregroundImageHidden"));
    screen->applyProperties(change);
    // The toggle above left this layer visible, so only the property change can have hidden it. It
    // takes effect inside applyProperties, without a turn.
    EXPECT_TRUE(layer->isHidden());
}

TEST_F(LayeredImage, TheTitleButtonRunsTheCenterTitleTapAction) {
    auto screen = std::make_shared<KXLayeredImageViewController>();
    screen->centerTitleTapAction_ = action("title", "Title");
    show(screen);
    // The cast gives null when the title view is not a button, and the assertion then stops the
    // test before the event is sent.
    auto button = std::dynamic_pointer_cast<plat::Button>(screen->navigationItem()->titleView());
    ASSERT_TRUE(button);
    button->sendActionsForControlEvents(plat::ControlEventTouchUpInside);
    turn();
    ASSERT_EQ(recorder->ids(), (std::vector<std::string>{"title"}));
}

// The title's button and the picture's areas name their actions as the bar's buttons do: the
// name resolved against the screen's item, once, so that what the item holds is shown as it is.
TEST_F(LayeredImageTaps, TheTitleButtonAndTheAreasNameTheirActionsResolved) {
    // A trap for resolving twice: the variable secret holds "leaked", and the second item's name
    // is itself the text $VAR(secret). One pass turns "Open $ITEM(name)" into "Open $VAR(secret)";
    // a second pass would give "Open leaked".
    kx::KXMacroManager::sharedInstance()->setValueForVar(Value("leaked"), "secret");
    for (const char* name : {"Ann", "$VAR(secret)"}) {
        SCOPED_TRACE(name);
        auto screen = screenWithAreas(false);
        auto actions = kx::Array::make();
        actions->addObject(Value(action("left", "Left $ITEM(name)")));
        actions->addObject(Value(action("right")));
        screen->foregroundImageActions_ = actions;
        screen->centerTitleTapAction_ = action("title", "Open $ITEM(name)");
        // The item is set before the screen is shown, so it is there when the title button and the
        // area names are made.
        screen->setDataSource(Value(kx::Dictionary::of({{Value("name"), Value(name)}})));
        show(screen);
        auto button = std::dynamic_pointer_cast<plat::Button>(screen->navigationItem()->titleView());
        ASSERT_TRUE(button);
        EXPECT_EQ(button->titleForState(plat::ControlStateNormal), std::optional<std::string>(std::string("Open ") + name));
        auto layer = screen->foregroundImageView();
        ASSERT_TRUE(layer);
        ASSERT_EQ(layer->tapNames()->count(), 2u);
        EXPECT_EQ(layer->tapNames()->objectAtIndex(0), Value(std::string("Left ") + name));
        EXPECT_EQ(layer->tapNames()->objectAtIndex(1), Value(""));
    }
}

// Every screen publishes its content frame (what its content view lays its pins out in), and
// reading it before the view exists does not make the view.
TEST_F(LayeredImage, EveryScreenPublishesItsContentFrame) {
    auto screen = std::make_shared<kx::KXViewController>();
    // The frame is read before the push: it is an empty text, and the next line shows that reading
    // it did not load the view.
    EXPECT_EQ(screen->valueForKey("contentFrame"), Value(""));
    EXPECT_FALSE(screen->isViewLoaded());
    nav->pushViewControllerAnimated(screen, false);
    turn();
    Value frame = screen->valueForKey("contentFrame");
    ASSERT_TRUE(frame.isString());
    const plat::Rect r = plat::rectFromString(frame.str());
    // The navigation container lays the screen out below its bar: nothing covers the view, so
    // the content frame is the whole view (counting the bar again would push content down twice).
    const plat::Rect bar = nav->navigationBar()->convertRectToView(nav->navigationBar()->bounds(), nullptr);
    const plat::Rect view = screen->view()->convertRectToView(screen->view()->bounds(), nullptr);
    // Both rectangles are in window coordinates, so this says that the view starts exactly where
    // the bar ends.
    EXPECT_EQ(view.minY(), bar.maxY());
    // The published frame is in the view's own coordinates: its origin is 0,0 although the view
    // itself lies lower in the window.
    EXPECT_EQ(r, plat::Rect(0, 0, view.width(), view.height()));
    EXPECT_EQ(r.size.width, window->bounds().size.width);
}

}  // namespace
}  // namespace screens_test
