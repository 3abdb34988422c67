// The engine's small views: the wait view, image additions, the image view and its selection
// overlay, the rating control and the gradient view, by their geometry, their animations and
// their pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ViewKitFixture.h"
#include "engine/ui/KXActivityIndicatorView.h"
#include "engine/ui/KXBadgeView.h"
#include "engine/ui/KXErrorView.h"
#include "engine/ui/KXGradient.h"
#include "engine/ui/KXGradientView.h"
#include "engine/ui/KXImageView.h"
#include "engine/ui/KXRating.h"
#include "engine/ui/KXRatingOverlay.h"
#include "engine/ui/KXStyleManager.h"
#include "engine/ui/KXUserInterface.h"
#include "engine/ui/UIImageAdditions.h"
#include "platform/device/Device.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/StringDrawing.h"
#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/ProgressView.h"
#include "platform/ui/Slider.h"
#include "platform/ui/ViewAnimation.h"
#include "support/ReferenceImage.h"

namespace kxtest {
namespace {

using kx::KXActivityIndicatorView;
using kx::Ref;
using kx::Value;
using plat::Color;
using plat::Rect;
using plat::Size;

// ---- wait view

class WaitView : public ViewKitTest {
protected:
    // The host is 320 by 480 at the window's origin, which is why a centred panel is expected at
    // (160, 240).
    void SetUp() override {
        ViewKitTest::SetUp();
        host = addView(window, Rect(0, 0, 320, 480));
    }
    // The view starts with an empty frame, so the sizes and centres that the tests read come from
    // show() and the turn after it. It is added to the host first because the panel is centred in
    // its superview.
    Ref<KXActivityIndicatorView> shown(const std::string& message, int waitType, const std::string& styleId = {}) {
        auto wait = std::make_shared<KXActivityIndicatorView>(Rect::zero());
        host->addSubview(wait);
        wait->setMessage(message);
        wait->setWaitType(waitType);
        wait->setStyleId(styleId);
        wait->show();
        turn();
        return wait;
    }
    Ref<plat::View> host;
};

TEST_F(WaitView, WithoutAMessageThePanelHasItsFixedSizeAndTheIndicatorSitsInItsMiddle) {
    struct Case {
        int waitType;
        Size size;
        bool spinner;
    };
    // Only type 0 is the square spinner; a spinner of any other type takes the wide panel.
    const Case cases[] = {{0, {60, 60}, true}, {3, {170, 40}, true}, {-1, {170, 40}, true}, {1, {170, 40}, false},
                          {2, {170, 40}, false}};
    // The panel's size depends on the type alone here, since the message is empty. Types 0, 3 and
    // -1 get a spinner, and types 1 and 2 get a progress bar.
    for (const Case& c : cases) {
        auto wait = shown("", c.waitType);
        EXPECT_EQ(wait->frame().size, c.size) << c.waitType;
        EXPECT_EQ(wait->center(), (plat::Point{160, 240})) << c.waitType;
        ASSERT_TRUE(wait->activityView());
        EXPECT_EQ(bool(wait->spinner()), c.spinner) << c.waitType;
        // The indicator's frame is in the panel's own coordinates, so its middle is half the
        // panel's size: (85, 20) for the 170 by 40 panel, wherever the panel lies in the host.
        Rect a = wait->activityView()->frame();
        EXPECT_DOUBLE_EQ(a.midX(), c.size.width / 2) << c.waitType;
        EXPECT_DOUBLE_EQ(a.midY(), c.size.height / 2) << c.waitType;
        if (c.spinner) {
            EXPECT_TRUE(wait->spinner()->isAnimating());
            wait->setProgress(0.5f);  // a spinner has no progress to show
        } else {
            // The float 0.5f is exact in binary, so the bar can be compared with the double 0.5
            // without a tolerance.
            wait->setProgress(0.5f);
            EXPECT_DOUBLE_EQ(wait->progressBar()->progress(), 0.5);
        }
        wait->hide();
        wait->removeFromSuperview();
    }
}

TEST_F(WaitView, AMessageStacksOrCentresByTheStylesPosition) {
    // Position 3 is the value that centres the message and gives the indicator an empty frame. The
    // style must be applied before a view looks it up by its id.
    applyStyles({makeStyle("centred", {{"elementPosition", Value(3)}})});
    auto above = shown("Loading", 0);  // "wait" puts the spinner above the message
    ASSERT_TRUE(above->messageLabel());
    Size a = above->activityView()->frame().size;
    Size l = above->messageLabel()->frame().size;
    EXPECT_EQ(above->messageLabel()->text(), "Loading");
    // The indicator ends 5 above the panel's middle and the label starts 5 below it, whatever
    // their heights. With heights 20 and 20 the panel is 70 high, its middle is 35, and 10 stays
    // free at top and bottom. With 30 and 20 it is 80 high and the free space is 5 above and 15
    // below.
    EXPECT_EQ(above->frame().size, (Size{std::max(a.width, l.width) + 40, a.height + l.height + 30}));
    const double cy = above->bounds().height() / 2;
    EXPECT_DOUBLE_EQ(above->activityView()->frame().maxY(), cy - 5);
    EXPECT_DOUBLE_EQ(above->messageLabel()->frame().minY(), cy + 5);
    EXPECT_EQ(above->center(), (plat::Point{160, 240}));

    auto centred = shown("Loading", 0, "centred");
    EXPECT_TRUE(centred->activityView()->frame().isEmpty()) << "only the message shows";
    Rect label = centred->messageLabel()->frame();
    EXPECT_DOUBLE_EQ(label.midX(), centred->bounds().width() / 2);
    EXPECT_DOUBLE_EQ(label.midY(), centred->bounds().height() / 2);

    // An id that names no style draws as "wait"; a long message stays on one line of 240.
    auto unknown = shown(std::string(200, 'w'), 0, "nosuchstyle");
    // Two hundred wide letters would run far past the limit, so the width shows the cap at 240 and
    // the height below 30 shows that the text did not wrap.
    EXPECT_LE(unknown->messageLabel()->frame().width(), 240);
    EXPECT_LT(unknown->messageLabel()->frame().height(), 30);
    EXPECT_LT(unknown->activityView()->frame().maxY(), unknown->messageLabel()->frame().minY());
}

TEST_F(WaitView, ShowingTwiceKeepsOneIndicatorAndOneLabel) {
    auto wait = shown("Loading", 0);
    // The first spinner is held here so that it can still be examined after the second show() has
    // replaced it.
    auto first = wait->spinner();
    wait->show();
    // Two subviews are one indicator and one label. The old spinner must be both stopped and taken
    // out, or it would go on animating unseen or lie under the new one.
    EXPECT_EQ(wait->subviews().size(), 2u);
    EXPECT_FALSE(first->superview());
    EXPECT_FALSE(first->isAnimating());
}

TEST_F(WaitView, DrawsItsRoundedPanelInTheStylesColours) {
    window->setBackgroundColor(Color::whiteColor());
    applyStyles({makeStyle("framed", {{"backColor", Value("#ff0000ff")},
                                      {"borderColor", Value("#ffff0000")},
                                      {"borderSize", Value(4)}})});
    auto plain = shown("", 0);
    auto image = window->renderImage();
    Rect f = plain->frame();
    // Five points in from the left at mid height is inside the panel but clear of the spinner in
    // the middle. Black with alpha 0x44 over the white window leaves 1 - 68/255, about 0.73, of
    // the red.
    Color middle = pixel(image, f.minX() + 5, f.midY());
    EXPECT_NEAR(middle.red, 1 - 0x44 / 255.0, 0.02) << "the translucent black of \"wait\"";
    // Half a point in from the corner lies outside the arc, so the white of the window shows
    // through.
    EXPECT_GT(pixel(image, f.minX() + 0.5, f.minY() + 0.5).red, 0.95) << "rounded corner";
    // Both panels are centred on the same spot, so the first has to go before the second is drawn,
    // or its translucent black would mix into the samples.
    plain->hide();

    // The colour strings put alpha first: #ff0000ff is opaque blue and #ffff0000 opaque red. With
    // a border 4 wide, the sample 1 point in hits the red and the one 8 points in hits the blue.
    auto framed = shown("", 0, "framed");
    image = window->renderImage();
    f = framed->frame();
    EXPECT_GT(pixel(image, f.minX() + 1, f.midY()).red, 0.9) << "border";
    Color inside = pixel(image, f.minX() + 8, f.midY());
    EXPECT_GT(inside.blue, 0.9);
    EXPECT_LT(inside.red, 0.1);
}

// A rect 8 high leaves at most 4 for the radius of each corner; a larger one would make the arcs
// on one side overlap. The context is 12 high, so the rows from 8 on show whether the path spills
// over.
TEST_F(WaitView, ARoundedPathOnASmallRectKeepsItsArcsApart) {
    plat::GraphicsContext ctx(Size{12, 12}, 1);
    ctx.setFillColor(Color::blackColor());
    kx::addRoundedRectToPath(ctx, Rect(0, 0, 12, 8));
    ctx.fillPath();
    EXPECT_GT(ctx.pixelAt(6, 4).alpha, 0.9) << "the middle is filled";
    EXPECT_LT(ctx.pixelAt(0, 0).alpha, 0.5) << "the corner is round";
    EXPECT_LT(ctx.pixelAt(6, 10).alpha, 0.1) << "nothing below the rect";
}

// ---- image additions

Ref<plat::Image> squareWithHole(double scale) {
    // 20 x 20 points: opaque green with a transparent 10 x 10 hole in the middle.
    plat::beginImageContext(Size{20, 20}, false, scale);
    // The drawing goes to the context begun above, and the image is taken before that context
    // ends. The size is in points, so scale 1 gives 20 by 20 pixels and scale 2 gives 40 by 40.
    auto* ctx = plat::currentContext();
    ctx->setFillColor(Color::rgba(0, 0.8, 0));
    ctx->fillRect(Rect(0, 0, 20, 20));
    ctx->clearRect(Rect(5, 5, 10, 10));
    auto image = plat::imageFromCurrentImageContext();
    plat::endImageContext();
    return image;
}

TEST_F(ViewKitTest, ImagesComeByIdOrUrlAndTintToTheirSilhouette) {
    using namespace kx::UIImageAdditions;
    auto star = imageWithResourceIdOrUrl(Value("file://#/Images/RatingOn.png"));
    ASSERT_TRUE(star);
    // A picture that does not exist gives null, not an empty image, so callers can test the
    // result.
    EXPECT_FALSE(imageWithResourceIdOrUrl(Value("file://#/Images/NoSuchImage.png")));

    auto image = squareWithHole(1);
    EXPECT_EQ(imageTintedWithColor(image, std::nullopt), image) << "no colour: the same image";
    struct Case {
        double fraction;
        Color edge;
    };
    // The fraction is the share of the image's own colour that survives: 0 gives the pure tint,
    // and 1 leaves the green of 0.8 as it was.
    const Case cases[] = {{0, Color::rgba(1, 0, 0)}, {1, Color::rgba(0, 0.8, 0)}};
    for (const Case& c : cases) {
        auto tinted = imageTintedWithColorFraction(image, Color::rgba(1, 0, 0), c.fraction);
        ASSERT_TRUE(tinted);
        // pixelAt counts pixels, not points, and the tinted image may have another scale than its
        // source. The sample points (2, 2) in the opaque rim and (10, 10) in the hole are
        // therefore multiplied by the result's scale.
        const double s = tinted->scale();
        Color edge = tinted->pixelAt(int(2 * s), int(2 * s));
        EXPECT_NEAR(edge.red, c.edge.red, 0.02) << c.fraction;
        EXPECT_NEAR(edge.green, c.edge.green, 0.02) << c.fraction;
        EXPECT_LT(tinted->pixelAt(int(10 * s), int(10 * s)).alpha, 0.01) << "the hole stays clear";
    }
    // Only the alpha of the source matters here: the green rim turns blue and the transparent hole
    // stays transparent.
    auto silhouette = imageWithAlphaFromImageAndColor(*image, Color::blueColor());
    EXPECT_EQ(silhouette->size(), (Size{20, 20}));
    EXPECT_GT(silhouette->pixelAt(2, 2).blue, 0.95);
    EXPECT_LT(silhouette->pixelAt(10, 10).alpha, 0.01);
}

TEST_F(ViewKitTest, CropsCutInTheImagesOwnPointsAndThumbnailsKeepProportions) {
    using namespace kx::UIImageAdditions;
    // The screen's scale differs from that of the scale-1 pictures on purpose. A crop that used
    // the screen's scale would cut 20 pixels where 10 are expected.
    plat::Device::useProfileNamed("phone");  // a screen of scale 2
    struct Case {
        double imageScale;
        Rect rect;
        int pixels;  // side of the result in pixels, 0 for none
    };
    const Case cases[] = {
        {1, Rect(5, 5, 10, 10), 10},   // a scale-1 picture on a scale-2 screen: its own pixels
        {2, Rect(5, 5, 10, 10), 20},
        {1, Rect(15, 15, 10, 10), 5},  // cut at the edge of the bitmap
        {1, Rect(30, 30, 5, 5), 0},    // outside: nothing
    };
    for (const Case& c : cases) {
        // The rect is in points and the result is clipped to the bitmap. At scale 2 a side of 10
        // points is 20 pixels; the rect from 15 to 25 on a 20 point image keeps only 5.
        auto cut = crop(squareWithHole(c.imageScale), c.rect);
        if (!c.pixels) {
            EXPECT_FALSE(cut);
            continue;
        }
        ASSERT_TRUE(cut);
        EXPECT_EQ(cut->pixelWidth(), c.pixels);
        // The cut keeps the scale of its source, so its size in points still matches the rect
        // wherever nothing was clipped.
        EXPECT_EQ(cut->scale(), c.imageScale);
    }
    auto image = squareWithHole(1);
    EXPECT_EQ(imageThumbnailOfSizeWithScaling(*image, Size{50, 80}, 5)->size(), (Size{20, 20})) << "kept";
    // Fitting takes the smaller of the two ratios, 50/20 = 2.5 and 80/20 = 4, so the square
    // becomes 50 by 50. Scaling 5 leaves the 20 by 20 size alone, and the call without a scaling
    // fills 50 by 80 regardless of proportions.
    EXPECT_EQ(imageThumbnailOfSizeWithScaling(*image, Size{50, 80}, 1)->size(), (Size{50, 50})) << "fitted";
    EXPECT_EQ(imageThumbnailOfSize(*image, Size{50, 80})->size(), (Size{50, 80})) << "stretched";
}

TEST_F(ViewKitTest, AnAlphaMaskPaintsWhereTheRectangleIs) {
    using namespace kx::UIImageAdditions;
    plat::GraphicsContext ctx(Size{40, 40}, 1);
    // The helper takes no context and draws into the current one, so the test's own context is
    // pushed first. The push must be matched by the pop, or later drawing would land here too.
    plat::pushContext(ctx);
    drawInRectWithAlphaAsColor(*squareWithHole(1), Rect(10, 10, 20, 20), Color::redColor());
    drawInRectWithAlphaAsColor(plat::Image(), Rect(0, 0, 10, 10), Color::redColor());  // nothing to draw
    plat::popContext();
    // This pixel also lies in the rect given to the empty image, so it shows as well that an empty
    // image paints nothing.
    EXPECT_LT(ctx.pixelAt(2, 2).alpha, 0.01) << "nothing at the context's origin";
    EXPECT_GT(ctx.pixelAt(12, 12).red, 0.95);
    // The image starts at (10, 10), so its hole, from 5 to 15 in its own points, covers 15 to 25
    // here.
    EXPECT_LT(ctx.pixelAt(20, 20).alpha, 0.01) << "the hole";
}

// ---- image view

TEST_F(ViewKitTest, AnImageViewFitsAndPlacesItsImageByTheStyle) {
    auto view = std::make_shared<kx::KXImageView>(Rect::zero());
    view->setImage(squareWithHole(1));
    auto m = kx::KXStyleManager::sharedInstance();
    struct Case {
        const char* style;
        Rect frame;
    };
    // The image is 20 by 20 and the frame 100 by 50. Aspect fit scales by the smaller ratio, 2.5,
    // to 50 by 50 and leaves (100 - 50) / 2 = 25 at each side. At its own size the margins are
    // (100 - 20) / 2 = 40 and (50 - 20) / 2 = 15.
    const Case cases[] = {
        {"image", Rect(25, 0, 50, 50)},         // aspect fit, centred
        {"stretch_image", Rect(0, 0, 100, 50)}, // stretched to the frame
        {"fore_image", Rect(40, 15, 20, 20)},   // its own size, centred
    };
    for (const Case& c : cases) {
        auto style = m->getStyle(Value(c.style));
        view->setupInFrameWithStyle(Rect(0, 0, 100, 50), style.get());
        // The view's frame is that of the placed image, not the frame passed in, except where the
        // style stretches.
        EXPECT_EQ(view->frame(), c.frame) << c.style;
        EXPECT_EQ(view->backgroundColor(), style->backUIColor()) << c.style;
    }
}

TEST_F(ViewKitTest, AnImageViewShowsAndHidesWithItsTransition) {
    auto style = kx::KXStyleManager::sharedInstance()->getStyle(Value("stretch_image"));
    // One view goes through all the cases, so each starts from the frame, alpha and visibility
    // that the one before left. The order of the table is part of the test.
    auto view = addView<kx::KXImageView>(window, Rect::zero());
    view->setImage(squareWithHole(1));
    const Rect frame(0, 0, 100, 60);
    struct Case {
        int transition;
        bool hidden;
        double duration;
        Rect from;          // the first frame of the animation
        double startAlpha;  // the alpha it starts from
        double endAlpha;
    };
    const Case cases[] = {
        {1, false, 0, frame, 0, 1},                        // a fade in place, for at least 0.1 s
        {2, false, 0.5, Rect(50, 30, 2, 2), 1, 1},         // grows from the centre
        {3, true, 0.5, frame, 1, 1},                       // slides out to the right, then hidden
        {1, true, 0.3, frame, 1, 0},                       // fades out
    };
    for (const Case& c : cases) {
        plat::ViewAnimations::clearRecords();
        view->setIntoFrameHiddenWithStyleAndTransitionAndDuration(frame, c.hidden, style.get(), c.transition,
                                                                  c.duration);
        EXPECT_TRUE(view->isAnimating()) << c.transition;
        auto frames = plat::ViewAnimations::recordsFor(view.get(), "frame");
        auto alphas = plat::ViewAnimations::recordsFor(view.get(), "alpha");
        // A frame record is demanded only where the start differs from the target frame; a fade in
        // place need not animate the frame at all.
        if (c.from != frame) {
            ASSERT_FALSE(frames.empty()) << c.transition;
        }
        if (!frames.empty()) {
            EXPECT_EQ(frames.front().from, plat::toString(c.from)) << c.transition;
            // Durations below 0.1 s are raised to it, so the first case, which asks for 0, still
            // animates for 0.1 s.
            EXPECT_DOUBLE_EQ(frames.front().duration, std::max(0.1, c.duration)) << c.transition;
            if (c.hidden && c.transition == 3) {
                // Sliding out moves the view by its own width: x goes from 0 to 100 while the size
                // stays 100 by 60.
                EXPECT_EQ(frames.front().to, plat::toString(Rect(100, 0, 100, 60)));
            }
        }
        if (c.startAlpha != c.endAlpha) {
            ASSERT_FALSE(alphas.empty()) << c.transition;
            EXPECT_DOUBLE_EQ(alphas.front().duration, std::max(0.1, c.duration));
        }
        // One second outlasts the longest duration in the table, 0.5 s, so the end of the
        // animation has run and the final state can be read.
        clock->advance(1);
        EXPECT_FALSE(view->isAnimating()) << c.transition;
        EXPECT_EQ(view->isHidden(), c.hidden) << c.transition;
        // A view that slid out is hidden with its alpha still 1, while one that faded out ends at
        // 0. A later show has to cope with both.
        EXPECT_DOUBLE_EQ(view->alpha(), c.endAlpha) << c.transition;
    }
}

TEST_F(ViewKitTest, AnInterruptedHideDoesNotHideTheViewThatWasShownSince) {
    auto style = kx::KXStyleManager::sharedInstance()->getStyle(Value("stretch_image"));
    auto view = addView<kx::KXImageView>(window, Rect::zero());
    view->setImage(squareWithHole(1));
    const Rect frame(0, 0, 100, 60);
    // The hide would end at 1.0 s. The show starts at 0.5 s and ends at 1.5 s, so the check at 1.1
    // s falls between the two ends, when a stale hide could still take effect.
    view->setIntoFrameHiddenWithStyleAndTransitionAndDuration(frame, true, style.get(), 3, 1.0);
    clock->advance(0.5);
    view->setIntoFrameHiddenWithStyleAndTransitionAndDuration(frame, false, style.get(), 3, 1.0);
    clock->advance(0.6);  // the hide's end comes first
    EXPECT_FALSE(view->isHidden());
    EXPECT_TRUE(view->isAnimating()) << "the show still runs";
    clock->advance(1);
    EXPECT_FALSE(view->isHidden());
    EXPECT_FALSE(view->isAnimating());

    // Leaving from a frame moves out, not in.
    plat::ViewAnimations::clearRecords();
    // With entering false the frame is the start and not the goal. Transition 4 goes left by the
    // view's width, to x = -100, and the view is hidden once the 0.2 s are over.
    view->animateInFrameEnteringWithTransitionAndDuration(frame, false, 4, 0.2);
    auto frames = plat::ViewAnimations::recordsFor(view.get(), "frame");
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().to, plat::toString(Rect(-100, 0, 100, 60)));
    clock->advance(1);
    EXPECT_TRUE(view->isHidden());
}

TEST_F(ViewKitTest, TheSelectionOverlayDrawsOnlyWhatItIsAskedFor) {
    window->setBackgroundColor(Color::whiteColor());
    struct Case {
        bool border, selected;
        double edge, inside;  // red of the pixels at the edge and inside
    };
    // Over the white window an unpainted pixel has red 1 and a painted one 0.6. With both options
    // on the edge is still 0.6, so border and selection must not darken the same pixel twice.
    const Case cases[] = {{false, false, 1, 1}, {true, false, 0.6, 1}, {false, true, 1, 0.6}, {true, true, 0.6, 0.6}};
    for (const Case& c : cases) {
        auto overlay = addView<kx::KXImageSelect>(window, Rect(10, 10, 40, 40));
        // Without a background, whatever changes the white comes from the overlay's own drawing.
        overlay->setBackgroundColor(std::nullopt);
        overlay->setDisplayBorder(c.border);
        overlay->setDisplaySelected(c.selected);
        turn();
        auto image = window->renderImage();
        // The overlay begins at x = 10, so 10.25 is a quarter point inside its left edge, and (30,
        // 30) is its middle.
        EXPECT_NEAR(pixel(image, 10.25, 30).red, c.edge, 0.05) << c.border << c.selected;
        EXPECT_NEAR(pixel(image, 30, 30).red, c.inside, 0.05) << c.border << c.selected;
        overlay->removeFromSuperview();
    }
}

// ---- rating

TEST_F(ViewKitTest, RatingOverlayKeepsItsCountsInRange) {
    kx::KXRatingOverlay overlay;
    struct Case {
        const char* what;
        int value;
        int cells, count;
    };
    // The cases run in order on one overlay and build on each other. Cells never drop below 2, the
    // count is held between 0 and the cells, and the last case shows that shrinking to 2 cells
    // pulls a count of 3 down to 2.
    const Case cases[] = {{"cells", 1, 2, 0}, {"cells", 5, 5, 0}, {"count", -3, 5, 0}, {"count", 9, 5, 5},
                          {"count", 3, 5, 3}, {"cells", 2, 2, 2}};
    for (const Case& c : cases) {
        if (std::string(c.what) == "cells") overlay.setCells(c.value);
        else overlay.setCount(c.value);
        EXPECT_EQ(overlay.cells(), c.cells) << c.what << " " << c.value;
        EXPECT_EQ(overlay.count(), c.count) << c.what << " " << c.value;
    }
    struct SizeCase {
        int code, count;
        Size size;
    };
    // Each cell is 1.8 times as wide as it is high: 5 cells of 36 by 20 make 180 by 20, and 3 of
    // 54 by 30 make 162 by 30. The codes -1 and 0 give an empty size.
    const SizeCase sizes[] = {{-4, 5, {180, 20}}, {-6, 3, {162, 30}}, {-1, 5, {0, 0}}, {0, 5, {0, 0}}};
    for (const SizeCase& s : sizes) {
        EXPECT_EQ(kx::KXRating::getCGSizeForCellSizeAndCellCount(s.code, s.count), s.size) << s.code;
    }
    // Sized by its cells, so that no stars on is still a row of empty stars.
    kx::KXRatingOverlay empty;
    // No count is set, so the expected width of 180 can only come from the five default cells. The
    // empty size passed to sizeThatFits does not limit the result.
    empty.setCellSize(-4);
    EXPECT_EQ(empty.sizeThatFits(Size{}), (Size{180, 20}));
}

TEST_F(ViewKitTest, RatingFollowsItsSliderAndRebuildsCellsOnlyWhenItMust) {
    auto rating = addView<kx::KXRating>(window, Rect(0, 0, 150, 30));
    turn();
    auto overlay = rating->overlay();
    ASSERT_EQ(overlay->cellViews().size(), 5u);
    // The cell is kept to compare identity later: the same pointer means that the cells were
    // reused, another that they were rebuilt.
    auto first = overlay->cellViews()[0];
    EXPECT_EQ(first->image(), kx::KXRatingOverlay::offImage());
    ASSERT_TRUE(kx::KXRatingOverlay::onImage());

    struct Case {
        double slider;
        int value;
    };
    // Values round to the nearest star, with 2.5 going up to 3, but the first star comes on early:
    // 0.3 already gives 1, while 0.29 gives 0.
    const Case cases[] = {{2.5, 3}, {2.2, 2}, {0.3, 1}, {0.29, 0}};
    for (const Case& c : cases) {
        rating->slider()->setValue(c.slider);
        // The test sends the action itself, standing in for a finger on the slider, because the
        // rating takes its value from that event.
        rating->slider()->sendActionsForControlEvents(plat::ControlEventValueChanged);
        EXPECT_EQ(rating->value(), c.value) << c.slider;
        EXPECT_EQ(overlay->count(), c.value) << c.slider;
    }
    rating->setValue(3);
    turn();
    EXPECT_EQ(overlay->cellViews()[0], first) << "a new count re-images the same cells";
    // With a value of 3 the cells at index 0 to 2 are on, so indexes 2 and 3 are the two sides of
    // the boundary.
    EXPECT_EQ(overlay->cellViews()[2]->image(), kx::KXRatingOverlay::onImage());
    EXPECT_EQ(overlay->cellViews()[3]->image(), kx::KXRatingOverlay::offImage());

    rating->setFrame(Rect(0, 0, 200, 20));
    turn();
    EXPECT_NE(overlay->cellViews()[0], first) << "new bounds rebuild the cells";
    // The slider takes the full size of the control, but its vertical offset depends on the
    // height: it sits 1.5 points up at height 20 and exactly in place at 30.
    EXPECT_EQ(rating->slider()->frame(), Rect(0, -1.5, 200, 20));
    rating->setFrame(Rect(0, 0, 200, 30));
    turn();
    EXPECT_EQ(rating->slider()->frame(), Rect(0, 0, 200, 30));

    // The overlay has at least 2 cells, so a maximum of 1 is raised to 2. Otherwise the slider's
    // range and the stars on screen would disagree.
    rating->setMaximumValue(1);
    EXPECT_EQ(rating->maximumValue(), 2) << "the slider keeps to the two cells shown";
    EXPECT_EQ(overlay->cells(), 2);

    auto style = makeStyle("stars", {{"elementAlignment", Value(3)}, {"elementSize", Value(-5)}});
    // The style reaches the control through the style manager: elementAlignment becomes its
    // alignment and elementSize its cell size code.
    kx::KXStyleManager::setupViewWithStyle(rating, style);
    EXPECT_EQ(rating->alignment(), 3u);
    EXPECT_EQ(rating->cellSize(), -5);
}

TEST_F(ViewKitTest, TheRatingAndTheErrorViewHoldTheirPartsFromCreation) {
    using Parts = std::vector<Ref<plat::View>>;
    // Both ways of making each, before any layout, then after one (which adds nothing).
    auto ratingParts = [](const Ref<kx::KXRating>& r) { return Parts{r->overlay(), r->slider()}; };
    // The parts are looked up by tag, which works before any layout only if the constructor has
    // already added them.
    auto errorParts = [](const Ref<kx::KXErrorView>& e) {
        return Parts{e->viewWithTag(kx::KXErrorView::kImageTag), e->viewWithTag(kx::KXErrorView::kMessageTag),
                     e->viewWithTag(kx::KXErrorView::kInfoTag)};
    };
    struct Case {
        const char* what;
        Ref<plat::View> view;
        Parts expected;  // back to front
    };
    auto plainRating = std::make_shared<kx::KXRating>();
    auto framedRating = std::make_shared<kx::KXRating>(Rect(0, 0, 150, 30));
    auto plainError = std::make_shared<kx::KXErrorView>();
    auto framedError = std::make_shared<kx::KXErrorView>(Rect(0, 0, 320, 480));
    // The expected parts are collected before any layout and used again after it, so a part that
    // layout replaced, added or reordered would show up.
    const Case cases[] = {
        {"rating", plainRating, ratingParts(plainRating)},
        {"rating with a frame", framedRating, ratingParts(framedRating)},
        {"error view", plainError, errorParts(plainError)},
        {"error view with a frame", framedError, errorParts(framedError)},
    };
    for (const Case& c : cases) {
        // Order counts in this comparison: the rating's slider must come after the overlay, which
        // puts it in front of the stars.
        EXPECT_EQ(c.view->subviews(), c.expected) << c.what;
        for (const Ref<plat::View>& part : c.expected) {
            ASSERT_TRUE(part) << c.what;
            EXPECT_EQ(part->superview(), c.view) << c.what;
        }
    }
    // Tag and accessor must lead to the same object, so that code using either one changes the
    // view that is shown.
    EXPECT_EQ(plainError->viewWithTag(kx::KXErrorView::kImageTag), plainError->imageView());
    EXPECT_EQ(plainError->viewWithTag(kx::KXErrorView::kMessageTag), plainError->messageLabel());
    EXPECT_EQ(plainError->viewWithTag(kx::KXErrorView::kInfoTag), plainError->infoLabel());

    for (const Case& c : cases) {
        window->addSubview(c.view);
        // The layout is forced here instead of waiting for a turn, so the comparison follows at
        // once.
        c.view->layoutIfNeeded();
        EXPECT_EQ(c.view->subviews(), c.expected) << c.what << " after its layout";
    }
    EXPECT_EQ(framedRating->overlay()->frame(), Rect(0, 0, 150, 30));
}

// ---- gradient view

TEST_F(ViewKitTest, GradientViewTakesItsStyleAndDrawsItsBorderInside) {
    auto m = kx::KXStyleManager::sharedInstance();
    auto view = addView<kx::KXGradientView>(window, Rect(10, 10, 60, 30));
    // This style has a gradient and no border. The view must report itself as not opaque, so that
    // what lies behind it is still drawn.
    kx::KXStyleManager::setupViewWithStyle(view, m->getStyle(Value(kx::kKXStyleTableHeaderFooter)));
    ASSERT_TRUE(view->gradient());
    EXPECT_DOUBLE_EQ(view->gradientAngle(), 90);
    EXPECT_EQ(view->borderSize(), 0);
    EXPECT_FALSE(view->isOpaque());

    auto plain = makeStyle("plain", {{"backColor", Value("#ff00ff00")}, {"borderColor", Value("#ffff0000")},
                                     {"borderSize", Value(2)}});
    auto other = addView<kx::KXGradientView>(window, Rect(100, 10, 60, 30));
    kx::KXStyleManager::setupViewWithStyle(other, plain);
    // A plain colour leaves the gradient null and goes to the background colour instead. The
    // string has alpha first, so #ff00ff00 is opaque green.
    EXPECT_FALSE(other->gradient());
    EXPECT_EQ(other->backgroundColor(), Color::rgba(0, 1, 0));
    EXPECT_EQ(other->borderSize(), 2);

    // No gradient and no fill: only the border, 2 wide, inside the edge.
    window->setBackgroundColor(Color::whiteColor());
    auto frameOnly = addView<kx::KXGradientView>(window, Rect(10, 60, 60, 30));
    frameOnly->setBorderSize(2);
    frameOnly->setBorderColor(Color::blueColor());
    turn();
    auto image = window->renderImage();
    // The left border covers x from 10 to 12, so 10.25 and 11.75 lie in it and 9.5 and 12.5 just
    // outside. White has full blue as well, so it is the low red that tells the border from the
    // window.
    EXPECT_GT(pixel(image, 10.25, 75).blue, 0.95);
    EXPECT_LT(pixel(image, 10.25, 75).red, 0.05);
    EXPECT_LT(pixel(image, 11.75, 75).red, 0.05) << "two points wide";
    EXPECT_GT(pixel(image, 12.5, 75).red, 0.95) << "nothing filled inside";
    EXPECT_GT(pixel(image, 9.5, 75).red, 0.95) << "nothing outside";
}

// ---- the views together, against a reference picture

TEST_F(ViewKitTest, ViewKitScene) {
    auto scene = std::make_shared<plat::View>(Rect(0, 0, 240, 150));
    scene->setBackgroundColor(Color::white(0.93));
    auto header = std::make_shared<kx::KXGradientView>(Rect(0, 0, 240, 28));
    // The gradient string holds the angle, 90, and then pairs of a colour and its position from
    // 0.0 to 1.0.
    kx::KXStyleManager::setupViewWithStyle(
        header, makeStyle("hdr", {{"backColor", Value("%(90,#ff3060a0,0.0,#ff90b0e0,1.0)")},
                                  {"borderColor", Value("#ff203040")},
                                  {"borderSize", Value(1)}}));
    scene->addSubview(header);
    auto rating = std::make_shared<kx::KXRating>(Rect(10, 40, 120, 24));
    rating->setValue(3);
    scene->addSubview(rating);
    auto badge = kx::KXBadgeView::badgeWithText("12");
    // The badge has sized itself to its text; only its origin is changed here.
    badge->setFrame(Rect{{150, 40}, badge->frame().size});
    scene->addSubview(badge);
    auto picture = std::make_shared<plat::ImageView>(Rect(10, 80, 60, 60));
    picture->setImage(squareWithHole(2));
    scene->addSubview(picture);
    // The overlay has the same frame as the picture and is added after it, so its border and
    // selection are drawn over the image.
    auto overlay = std::make_shared<kx::KXImageSelect>(Rect(10, 80, 60, 60));
    overlay->setDisplayBorder(true);
    overlay->setDisplaySelected(true);
    scene->addSubview(overlay);
    auto wait = std::make_shared<KXActivityIndicatorView>(Rect::zero());
    // The wait view centres itself in its superview, so this pane is what keeps it in the lower
    // right of the scene, clear of the other views.
    auto pane = std::make_shared<plat::View>(Rect(90, 75, 150, 75));
    scene->addSubview(pane);
    pane->addSubview(wait);
    wait->show();
    // The scene is in no window, so its layout has to be run by hand before it is rendered.
    scene->layoutIfNeeded();
    // The spinner's animation frame depends on the clock; stop it for a still picture.
    wait->spinner()->setHidesWhenStopped(false);
    // Hiding on stop has to be off before this call, or the spinner would be missing from the
    // picture.
    wait->spinner()->stopAnimating();

    // At scale 2 the 240 by 150 scene gives a bitmap of 480 by 300 pixels, and the reference has
    // to match that size.
    plat::GraphicsContext ctx(scene->bounds().size, 2);
    scene->renderInContext(ctx);
    EXPECT_TRUE(matchesReference(ctx, "viewkit"));
}

}  // namespace
}  // namespace kxtest
