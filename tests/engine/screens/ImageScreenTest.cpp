// The image screen: the picture of the shown item (by key path, or a URL template resolved with
// the item), stepping through a list with its "n of m" title, tap areas on the picture running
// their actions, and zooming by itself on taps.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ScreensFixture.h"
#include "engine/actions/KXActionInvocation.h"
#include "engine/config/KXConfiguredAction.h"
#include "engine/config/KXPoint.h"
#include "engine/config/KXRect.h"
#include "engine/data/KXSortManager.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/screens/KXImageViewController.h"
#include "engine/screens/KXNavigationController.h"
#include "engine/ui/KXStyleManager.h"
#include "engine/ui/KXZoomingImageHolder.h"
#include "platform/graphics/Image.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "support/MainLoopWait.h"
#include "support/TestHTTPServer.h"

namespace screens_test {
namespace {

using kx::KXImageViewController;
using kx::Ref;
using kx::Value;

// Takes the place of the shared action manager and records each invocation instead of running it.
// The three vectors grow together, so the same index in each belongs to the same invocation.
struct Recorder : kx::KXActionManager {
    std::vector<std::string> ids;
    std::vector<Ref<kx::KXRect>> rects;
    std::vector<Value> items;
    void invokeActionId(const Value& actionId, const kx::KXActionInvocation& invocation) override {
        const Value& item = invocation.item;
        const Value& rect = invocation.rect;
        // An id that is not a string is still recorded, as "?", which keeps the vectors the same
        // length and makes a comparison of ids fail visibly.
        ids.push_back(actionId.isString() ? actionId.str() : "?");
        rects.push_back(rect.as<kx::KXRect>());
        items.push_back(item);
    }
};

Ref<kx::KXConfiguredAction> action(const char* id) {
    auto a = std::make_shared<kx::KXConfiguredAction>();
    a->actionId_ = id;
    return a;
}

Value item(const char* name, const char* picture) {
    auto d = kx::Dictionary::make();
    d->setObjectForKey(Value(name), Value("name"));
    d->setObjectForKey(Value(picture), Value("picture"));
    return Value(d);
}

// One tap area: a 50 x 100 rectangle at the top left corner of the picture.
Ref<kx::Array> leftHalfArea() {
    // The corners go round the rectangle in order, and the first is not repeated at the end.
    auto outline = kx::Array::make();
    for (auto [x, y] : {std::pair{0.f, 0.f}, {50.f, 0.f}, {50.f, 100.f}, {0.f, 100.f}}) {
        outline->addObject(Value(kx::KXPoint::pointWithXAndY(x, y)));
    }
    // An outer array holds one outline per area. The tests pair this single outline with a single
    // action in imageActions_.
    auto paths = kx::Array::make();
    paths->addObject(Value(outline));
    return paths;
}

// The tests tell the pictures apart by width: panel.png is 200 wide and red.png is 40.
Value pictures() {
    auto list = kx::Array::make();
    list->addObject(item("a", "file://#/Images/panel.png"));
    list->addObject(item("b", "file://#/Images/red.png"));
    list->addObject(item("c", "file://#/Images/green.png"));
    return Value(list);
}

class ImageScreen : public ScreensTest {
protected:
    void SetUp() override {
        ScreensTest::SetUp();
        recorder = std::make_shared<Recorder>();
        // The recorder is new for each test and installed after the base set-up, so its vectors
        // start empty and no invocation reaches the manager that was there before.
        kx::KXActionManager::setSharedInstance(recorder);
        kx::KXStyleManager::sharedInstance()->removeAllObjects();
        // The navigation stack gets a plain screen as its root, so the image screen under test is
        // pushed on top of it and can be popped again.
        nav = kx::KXNavigationController::withRootViewController(std::make_shared<kx::KXViewController>());
        window->setRootViewController(nav);
        turn();
    }
    void show(const Ref<KXImageViewController>& screen) {
        nav->pushViewControllerAnimated(screen, false);
        turn();
    }
    // Waits for the holder's picture of that width.
    bool pictureLoaded(const Ref<KXImageViewController>& screen, double width) {
        // Checking the width as well as the presence of an image keeps a picture left from the
        // previous item from passing as the new one: after a step from panel.png to red.png, 200
        // does not satisfy a wait for 40. No image yet counts as not loaded.
        return kx_test::runMainLoopUntil([&] {
            auto image = screen->holder()->image();
            return image && image->size().width == width;
        });
    }
    // Taps are sent in window coordinates, while tap areas are given in those of the image view. A
    // null target view stands for the window.
    plat::Point windowPoint(const Ref<KXImageViewController>& screen, plat::Point inTapView) {
        return screen->holder()->imageView()->convertPointToView(inTapView, nullptr);
    }

    std::shared_ptr<Recorder> recorder;
    Ref<kx::KXNavigationController> nav;
};

TEST_F(ImageScreen, AListIsSteppedThroughWithItsPicturesAndTitles) {
    auto screen = std::make_shared<KXImageViewController>();
    screen->setDataSource(pictures());
    screen->imageKeyPath_ = "picture";
    show(screen);
    EXPECT_EQ(screen->title(), "1 of 3");
    EXPECT_EQ(screen->holder()->imageUrl(), std::optional<std::string>("file://#/Images/panel.png"));
    ASSERT_TRUE(pictureLoaded(screen, 200));

    // The first step goes through the method's name and the later ones through direct calls; both
    // must have the same effect.
    screen->perform("next");
    EXPECT_EQ(screen->title(), "2 of 3");
    // The title counts from one and the index from zero, so "2 of 3" goes with index 1.
    EXPECT_EQ(screen->lastKnownIndex(), 1);
    ASSERT_TRUE(pictureLoaded(screen, 40));
    screen->next();
    EXPECT_EQ(screen->title(), "3 of 3");
    screen->prev();
    EXPECT_EQ(screen->title(), "2 of 3");
    // The steps went from a to b to c and back to b, so the item in focus must have followed the
    // title.
    EXPECT_EQ(screen->focusItem().dictionary()->objectForKey(Value("name")), Value("b"));

    // A filter that hides items: the position among those shown, and the total.
    screen->sortManager()->filter_ = Value("c");
    screen->sortManager()->addFilterKeyPath("name");
    // The filter was set directly on the sort manager, so the screen is told by hand to look at
    // its data again. The item shown was b, which the filter hides; only c matches, hence position
    // 1 of 1, with the unfiltered total of 3 in brackets.
    screen->onDataSourceUpdatedWithShareKey({}, {});
    EXPECT_EQ(screen->title(), "1 of 1 (3 in all)");
}

TEST_F(ImageScreen, AConfiguredTitleStaysAndASingleItemDoesNotStep) {
    auto screen = std::make_shared<KXImageViewController>();
    screen->setDataSource(item("b", "file://#/Images/red.png"));
    // The item's own picture is red.png, but its name is "b", so a URL ending in b.png can only
    // have come from this template.
    screen->imageUrl_ = "file://#/Images/$ITEM(name).png";
    screen->titleTemplate_ = "Picture $ITEM(name)";
    screen->imageKeyPath_ = "ignored";
    show(screen);
    EXPECT_FALSE(screen->manageTitle());
    EXPECT_EQ(screen->title(), "Picture b");
    // The template wins over the key path, macros resolved with the item.
    EXPECT_EQ(screen->holder()->imageUrl(), std::optional<std::string>("file://#/Images/b.png"));
    // The data source is a single item, not a list, so there is nothing to step to.
    screen->next();
    EXPECT_EQ(screen->title(), "Picture b");
}

TEST_F(ImageScreen, AKeyPathOfTheWrongKindIsLoggedAndLeavesThePicture) {
    auto d = kx::Dictionary::make();
    d->setObjectForKey(Value(42), Value("picture"));
    auto screen = std::make_shared<KXImageViewController>();
    screen->setDataSource(Value(d));
    screen->imageKeyPath_ = "picture";
    show(screen);
    // The value 42 is neither a string nor an image, so the holder never gets a URL.
    EXPECT_FALSE(screen->holder()->imageUrl());
    EXPECT_GT(log.count("imageKeyPath (picture) does not indicate a string url or image in current item"), 0);
}

// The picture's URL is resolved for the item once: a whole URL the item holds is asked for as it
// stands, a macro in it never resolved (through the key path or through a template of the item).
TEST_F(ImageScreen, APictureURLAnItemHoldsIsAskedForAsItStands) {
    auto& server = kx_test::TestHTTPServer::shared();
    ASSERT_TRUE(server.isRunning());
    // The variable's value serves as a marker: had the macro in the item's URL been resolved, the
    // request would carry "hunter-picture" and the server would have counted it.
    kx::KXMacroManager::sharedInstance()->setValueForVar(Value("hunter-picture"), "secret");
    struct Case {
        const char* name;
        std::optional<std::string> imageUrl;
        std::optional<std::string> imageKeyPath;
    };
    const Case cases[] = {
        {"keypath", std::nullopt, "picture"},
        {"template", "$ITEM(picture)", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The server is shared, so its counts are cleared to keep one case's requests out of the
        // next.
        server.resetCounts();
        const std::string marker = std::string("image-screen-") + c.name;
        auto screen = std::make_shared<KXImageViewController>();
        // The macro text is part of the item's data here, not of the screen's configuration.
        screen->setDataSource(item("a", server.url("/echo?" + marker + "=$VAR(secret)").c_str()));
        if (c.imageUrl) screen->imageUrl_ = kx::KXTemplateText::ownText(*c.imageUrl);
        else screen->imageUrl_.reset();
        screen->imageKeyPath_ = c.imageKeyPath;
        show(screen);
        // The request is waited for first; without it, the zero count below would also hold when
        // nothing had been asked for at all.
        EXPECT_TRUE(kx_test::runMainLoopUntil([&] { return server.requestsWith(marker) > 0; }))
            << "the picture was not asked for";
        EXPECT_EQ(server.requestsWith("hunter-picture"), 0) << "a macro in the item's value was resolved";
        nav->popViewControllerAnimated(false);
        turn();
    }
}

TEST_F(ImageScreen, TapAreasRunTheirActionsAndAutoZoomTogglesOnDoubleTaps) {
    auto screen = std::make_shared<KXImageViewController>();
    screen->imageUrl_ = "file://#/Images/panel.png";
    screen->imagePathArrays_ = leftHalfArea();
    auto actions = kx::Array::make();
    actions->addObject(Value(action("area")));
    screen->imageActions_ = actions;
    screen->autoZoom_ = 1;
    screen->zoomFull_ = 0;  // read as 2
    show(screen);
    ASSERT_TRUE(pictureLoaded(screen, 200));
    turn();
    auto taps = screen->holder()->imageView();
    EXPECT_EQ(screen->zoomFull_, 2.0);
    EXPECT_TRUE(taps->reportDoubleTaps);
    ASSERT_EQ(taps->tapBounds().size(), 1u);

    // The bounds are read back from the view instead of being worked out from the 50 x 100
    // outline, so the tap hits the middle of the area at whatever scale the picture is laid out.
    const plat::Rect area = taps->tapBounds()[0];
    app->tap(windowPoint(screen, {area.midX(), area.midY()}));
    // The clock is moved on and the loop turned before results are read, so that whatever waits on
    // the clock after a tap has had its time.
    clock->advance(1);
    turn();
    ASSERT_EQ(recorder->ids, (std::vector<std::string>{"area"}));
    ASSERT_TRUE(recorder->rects[0]);
    // The action is handed the rectangle of the area that was tapped.
    EXPECT_NEAR(recorder->rects[0]->width, area.size.width, 0.5);

    // Zoom is compared with the scale the picture started at, since that scale need not be 1.
    const double home = screen->holder()->zoomScale();
    // Right of the area, in the middle of what the holder shows.
    auto holder = screen->holder();
    const plat::Rect shown = holder->convertRectToView(holder->bounds(), nullptr);
    // The point lies three quarters of the way across, clear of the area at the left: if the
    // holder starts at 0 and is 320 wide, x is 240.
    const plat::Point middle{shown.origin.x + shown.size.width * 0.75, shown.midY()};
    app->doubleTap(middle);
    clock->advance(1);
    turn();
    // The full zoom of 0 was read as 2, so the first double tap doubles the starting scale and the
    // second brings it back.
    EXPECT_NEAR(screen->holder()->zoomScale(), home * 2, 0.01);
    EXPECT_TRUE(screen->isZoomed());
    app->doubleTap(middle);
    clock->advance(1);
    turn();
    EXPECT_NEAR(screen->holder()->zoomScale(), home, 0.01);
    // Still the one invocation from the single tap: double taps outside the area run no action.
    EXPECT_EQ(recorder->ids.size(), 1u);
}

// A tap area's name is its action's, resolved against the item shown, as the bar's buttons'
// names are: it follows the item stepped to, and what an item holds is shown as it is.
TEST_F(ImageScreen, TapAreasAreNamedForTheItemShown) {
    kx::KXMacroManager::sharedInstance()->setValueForVar(Value("leaked"), "secret");
    auto screen = std::make_shared<KXImageViewController>();
    auto list = kx::Array::make();
    list->addObject(item("a", "file://#/Images/panel.png"));
    // This item's name is itself the text of a macro, so a second round of resolving would turn it
    // into "leaked".
    list->addObject(item("$VAR(secret)", "file://#/Images/panel.png"));
    screen->setDataSource(Value(list));
    screen->imageKeyPath_ = "picture";
    screen->imagePathArrays_ = leftHalfArea();
    auto named = action("area");
    named->name_ = "Area $ITEM(name)";
    auto actions = kx::Array::make();
    actions->addObject(Value(named));
    screen->imageActions_ = actions;
    show(screen);
    ASSERT_TRUE(pictureLoaded(screen, 200));
    turn();
    auto names = [&] {
        Ref<kx::Array> all = screen->holder()->imageView()->tapNames();
        // Anything but exactly one name gives an empty value, so the comparison fails instead of
        // reading past the end. The names are fetched anew on every call, which lets the check
        // after the step see the new ones.
        return all && all->count() == 1 ? all->objectAtIndex(0) : Value();
    };
    EXPECT_EQ(names(), Value("Area a"));
    screen->next();
    turn();
    // The action's name is resolved once: $ITEM(name) becomes "$VAR(secret)", and that text is
    // left alone.
    EXPECT_EQ(names(), Value("Area $VAR(secret)"));
}

TEST_F(ImageScreen, ATapActionReplacesTheAutomaticZoom) {
    auto screen = std::make_shared<KXImageViewController>();
    screen->imageUrl_ = "file://#/Images/panel.png";
    screen->autoZoom_ = 2;
    // Only the single tap gets an action. The double tap has none, so it keeps its automatic zoom.
    screen->imageSingleTapAction_ = action("single");
    show(screen);
    ASSERT_TRUE(pictureLoaded(screen, 200));
    turn();
    const double home = screen->holder()->zoomScale();
    const plat::Rect bounds = screen->holder()->imageView()->bounds();
    app->doubleTap(windowPoint(screen, {bounds.midX(), bounds.midY()}));
    clock->advance(1);
    turn();
    // This test leaves zoomFull_ as it is, and the double tap zooms to 1.5 times the starting
    // scale.
    EXPECT_NEAR(screen->holder()->zoomScale(), home * 1.5, 0.01);
    app->tap(windowPoint(screen, {bounds.midX(), bounds.midY()}));
    clock->advance(1);
    turn();
    // The single tap ran the action and did not zoom out.
    EXPECT_EQ(recorder->ids, (std::vector<std::string>{"single"}));
    ASSERT_TRUE(recorder->rects[0]);
    // With no tap area to supply a rectangle, the action gets a small one, 4 wide.
    EXPECT_EQ(recorder->rects[0]->width, 4);
    EXPECT_NEAR(screen->holder()->zoomScale(), home * 1.5, 0.01);
}

}  // namespace
}  // namespace screens_test
