// The screen's content view with its pins and overlays, the view-tree utilities, and the error
// view, toolbar, scroll view and style button.
#include <gtest/gtest.h>

#include "ViewKitFixture.h"
#include "engine/resources/KXResourceManager.h"
#include "engine/screens/KXViewController.h"
#include "engine/ui/KXContentView.h"
#include "engine/ui/KXErrorView.h"
#include "engine/ui/KXScrollView.h"
#include "engine/ui/KXStyleButton.h"
#include "engine/ui/KXStyleManager.h"
#include "engine/ui/KXToolBar.h"
#include "engine/ui/KXUserInterface.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/ViewAnimation.h"

namespace kxtest {

// A screen that says where its content belongs and whether it runs under the bars.
class ContentScreen : public kx::KXViewController {
    KX_DECLARE_CLASS(ContentScreen)

public:
    std::string contentFrameText() const { return plat::toString(contentFrame); }
    void setContentFrameText(std::string text) { contentFrame = plat::rectFromString(text); }
    bool extended() const { return extendedLayout; }
    void setExtended(bool on) { extendedLayout = on; }
    plat::Rect contentFrame;
    bool extendedLayout = false;
};

// Registers both values under string names, so code that knows only the base controller can reach
// them by name. The names matter as much as the fields: renaming one here would still compile but
// would cut off whoever reads it by name.
KX_CLASS(ContentScreen, kx::KXViewController) {
    c.accessor("contentFrame", &ContentScreen::contentFrameText, &ContentScreen::setContentFrameText);
    c.accessor("extendedLayout", &ContentScreen::extended, &ContentScreen::setExtended);
}

namespace {

using kx::KXContentView;
using kx::Ref;
using kx::Value;
using plat::Rect;

// The tests share a 320 by 480 content view that is the view of a ContentScreen and sits in a
// holder inside the window. The layout tests set the screen's contentFrame and add pins before
// calling layoutAnimated, and the expected frames follow from those numbers.
class ContentView : public ViewKitTest {
protected:
    void SetUp() override {
        ViewKitTest::SetUp();
        holder = addView(window, Rect(0, 0, 320, 480));
        screen = std::make_shared<ContentScreen>();
        content = std::make_shared<KXContentView>(Rect(0, 0, 320, 480));
        screen->setView(content);
        holder->addSubview(content);
        main = std::make_shared<plat::ScrollView>(Rect::zero());
        content->setMainView(main);
        content->setScrollView(main);
    }
    // Only the height counts: a pin keeps it, while layout replaces the position and stretches the
    // width, for example from 10 to 320.
    Ref<plat::View> bar(double height) { return std::make_shared<plat::View>(Rect(0, 0, 10, height)); }

    Ref<plat::View> holder;
    Ref<ContentScreen> screen;
    Ref<KXContentView> content;
    Ref<plat::ScrollView> main;
};

TEST_F(ContentView, PinsStackFromTheEdgesAndTheMainViewTakesTheRest) {
    screen->contentFrame = Rect(0, 0, 320, 480);
    auto search = bar(44), filter = bar(30), banner = bar(50);
    content->addTopPin(search);
    content->addTopPin(filter);
    content->addBottomPin(banner);
    content->layoutAnimated(false);
    // Top pins stack in the order they were added and take 44 + 30 = 74 points. The banner starts
    // at 480 - 50 = 430, which leaves 430 - 74 = 356 for the main view.
    EXPECT_EQ(search->frame(), Rect(0, 0, 320, 44));
    EXPECT_EQ(filter->frame(), Rect(0, 44, 320, 30));
    EXPECT_EQ(banner->frame(), Rect(0, 430, 320, 50));
    EXPECT_EQ(main->frame(), Rect(0, 74, 320, 356));
    EXPECT_EQ(content->mainFrame(), Rect(0, 74, 320, 356));
    EXPECT_EQ(content->visibleMainFrame(), Rect(0, 74, 320, 356));

    // A hidden pin keeps its frame and takes no room; a new pin at index 0 goes nearest the top.
    filter->setHidden(true);
    auto first = bar(20);
    content->insertTopPinAtIndex(first, 0);
    content->layoutAnimated(false);
    // The visible top pins now take 20 + 44 = 64 points, so the main view gets 430 - 64 = 366. The
    // hidden filter still lies at 44, overlapping the search bar's new place.
    EXPECT_EQ(first->frame(), Rect(0, 0, 320, 20));
    EXPECT_EQ(search->frame(), Rect(0, 20, 320, 44));
    EXPECT_EQ(filter->frame(), Rect(0, 44, 320, 30)) << "hidden: where it was";
    EXPECT_EQ(main->frame(), Rect(0, 64, 320, 366));

    // Overlays float from the edges whatever the pins are.
    auto toast = bar(40), toast2 = bar(40), top = bar(40);
    content->addBottomOverlay(toast);
    content->addBottomOverlay(toast2);
    content->addTopOverlay(top);
    content->layoutAnimated(false);
    // Bottom overlays stack upwards from the edge: 480 - 40 = 440, then 440 - 40 = 400. The
    // banner's top at 430 plays no part.
    EXPECT_EQ(toast->frame().minY(), 440);
    EXPECT_EQ(toast2->frame().minY(), 400);
    EXPECT_EQ(top->frame().minY(), 0);
    EXPECT_EQ(content->subviews().back(), top) << "overlays above everything";
}

TEST_F(ContentView, UnderTheBarsTheMainViewStaysWholeAndItsInsetsMove) {
    // The content area runs from 64 to 431, which leaves 64 points above it and 480 - 431 = 49
    // below it for the bars. Pins keep to this area, so the banner goes to 431 - 50 = 381.
    screen->contentFrame = Rect(0, 64, 320, 367);
    screen->extendedLayout = true;
    auto search = bar(44), banner = bar(50);
    content->addTopPin(search);
    content->addBottomPin(banner);
    content->layoutAnimated(false);
    EXPECT_EQ(search->frame().minY(), 64);
    EXPECT_EQ(banner->frame().minY(), 381);
    // In the extended layout the main view covers the full bounds, so its contents can scroll
    // beneath the bars and pins. The insets keep the room instead: 108 at the top and 99 at the
    // bottom.
    EXPECT_EQ(main->frame(), content->bounds());
    plat::EdgeInsets insets = main->contentInset();
    EXPECT_EQ(insets.top, 64 + 44);
    EXPECT_EQ(insets.bottom, 49 + 50);
    EXPECT_EQ(content->mainFrame(), content->bounds());
    EXPECT_EQ(content->visibleMainFrame(), Rect(0, 108, 320, 367 - 44 - 50));

    // Without a screen of ours the content area is empty and the main view not extended.
    auto lone = std::make_shared<KXContentView>(Rect(0, 0, 100, 100));
    // With no controller to ask, the pin starts at the view's own top edge and takes its full
    // width of 100, and the main view gets the 90 points left.
    auto lonePin = bar(10);
    lone->addTopPin(lonePin);
    lone->setMainView(bar(1));
    lone->layoutAnimated(false);
    EXPECT_EQ(lonePin->frame(), Rect(0, 0, 100, 10));
    EXPECT_EQ(lone->mainView()->frame(), Rect(0, 10, 100, 90));
}

TEST_F(ContentView, RemovingAndAnimatingPinsAndOverlays) {
    screen->contentFrame = Rect(0, 0, 320, 480);
    auto pin = bar(44), overlay = bar(30), stranger = bar(10);
    content->addTopPin(pin);
    content->addBottomOverlay(overlay);
    holder->addSubview(stranger);
    // None of these is a pin or overlay of this content view: one is its main view, one a child of
    // the holder, one null. The calls must leave the views and the pin list alone.
    content->removePinOrOverlay(main);
    content->removePinOrOverlay(stranger);
    content->removePinOrOverlay(nullptr);
    EXPECT_EQ(main->superview(), content);
    EXPECT_EQ(stranger->superview(), holder);
    EXPECT_EQ(content->topPins().size(), 1u);

    // Old records go first, so what is found below comes from this layout. The main view was
    // created with a zero frame and has had no layoutAnimated call yet, so its frame has to move.
    plat::ViewAnimations::clearRecords();
    content->layoutAnimated(true);
    auto moves = plat::ViewAnimations::recordsFor(main.get(), "frame");
    ASSERT_FALSE(moves.empty());
    EXPECT_DOUBLE_EQ(moves.front().duration, 0.3);

    // Removal has to clear both places, the view tree and the list of pins.
    content->removePinOrOverlay(pin);
    EXPECT_FALSE(pin->superview());
    EXPECT_TRUE(content->topPins().empty());
    content->addSubview(bar(5));  // anything else goes too
    content->removeAllPinAndOverlayViews();
    ASSERT_EQ(content->subviews().size(), 1u);
    EXPECT_EQ(content->subviews()[0], main);
    EXPECT_TRUE(content->bottomOverlays().empty());
    EXPECT_EQ(content->scrollView(), main);
}

TEST_F(ContentView, ViewTreeUtilities) {
    using namespace kx::UIViewKXExtensions;
    auto label = std::make_shared<plat::Label>(Rect::zero());
    auto inner = std::make_shared<plat::View>(Rect::zero());
    inner->addSubview(label);
    content->addTopPin(inner);
    EXPECT_EQ(viewWithKindOfClass(content, "KXContentView"), content) << "the receiver itself";
    EXPECT_EQ(viewWithKindOfClass(content, "UIScrollView"), main) << "breadth first: the main view";
    // Classes are asked for by their registered names, which differ from the C++ ones:
    // plat::ScrollView answers to "UIScrollView" and plat::Label to "UILabel".
    EXPECT_EQ(viewWithKindOfClass(content, "UILabel"), label);
    EXPECT_FALSE(viewWithKindOfClass(content, "UISwitch"));
    EXPECT_TRUE(hasDescendantView(*content, *label));
    EXPECT_FALSE(hasDescendantView(*inner, *main));
    // The search goes upwards, from the label through inner to the content view that the screen
    // owns. The holder lies above that view, so no controller is found from there.
    EXPECT_EQ(firstAvailableUIViewController(*label), screen);
    EXPECT_FALSE(firstAvailableUIViewController(*holder));
}

// ---- error view, toolbar, scroll view, style button

TEST_F(ViewKitTest, AnErrorViewCentresItsLogoAndStacksItsTexts) {
    auto error = addView<kx::KXErrorView>(window, Rect(0, 0, 320, 480));
    error->setMessage(std::string("No data"));
    turn();
    auto style = kx::KXStyleManager::sharedInstance()->getStyle(Value("error_view"));
    EXPECT_EQ(error->backgroundColor(), style->backUIColor());
    Ref<plat::Image> logo = kx::KXResourceManager::sharedInstance()->loadImage(Value("EmbossLogo"));
    // A missing logo counts as size zero, so the frame checks below hold either way. With 100 by
    // 80 the image lies at x 110, from y 20 to 100.
    const plat::Size l = logo ? logo->size() : plat::Size{};
    if (logo) {
        EXPECT_EQ(l, (plat::Size{100, 80})) << "the bundle logo";
    }
    EXPECT_EQ(error->viewWithTag(kx::KXErrorView::kImageTag), error->imageView());
    EXPECT_EQ(error->imageView()->frame(), Rect(160 - l.width / 2, 20, l.width, l.height));
    Rect message = error->messageLabel()->frame();
    EXPECT_EQ(message.minX(), 32);
    // 80 + 35 = 115, which is 15 below the logo's bottom edge at 100, the same gap as between the
    // two texts. The width is 320 less a margin of 32 on each side.
    EXPECT_EQ(message.minY(), l.height + 35);
    EXPECT_EQ(message.width(), 256);
    EXPECT_GT(message.height(), 0);
    Rect info = error->infoLabel()->frame();
    EXPECT_EQ(info.minY(), message.maxY() + 15);
    EXPECT_GT(info.height(), 0) << "an empty info keeps a line";
    EXPECT_EQ(error->infoLabel()->text(), " ");
    // The message is 1.3 times larger; the registry's style keeps its size.
    EXPECT_NEAR(error->messageLabel()->font()->pointSize(), 1.3 * 11, 0.5);
    EXPECT_NEAR(error->infoLabel()->font()->pointSize(), 11, 0.01);
    EXPECT_EQ(style->fontSize_, 11);
}

TEST_F(ViewKitTest, AToolbarAndAStyleButtonTakeTheirTintFromTheirStyle) {
    applyStyles({makeStyle("dark", {{"backColor", Value("#ff102030")}})});
    auto plain = std::make_shared<kx::KXToolBar>(Rect(0, 0, 320, 44));
    ASSERT_TRUE(plain->style());
    EXPECT_EQ(plain->barTintColor(), plat::Color::whiteColor()) << "the back colour of \"chrome\"";
    plain->setStyleId(std::string("dark"));
    EXPECT_EQ(plain->barTintColor(), kx::KXStyle::colorFromColorString(Value("#ff102030")));
    auto previous = plain->style();
    plain->setStyleId(std::string("dark"));
    // The pointers are compared, so the style must be the same object and not an equal copy.
    EXPECT_EQ(plain->style(), previous) << "the same id changes nothing";

    auto button = std::make_shared<kx::KXStyleButton>("Go");
    // The button is a segmented control with a single segment, and index 0 shows either the text
    // or the image.
    EXPECT_EQ(button->numberOfSegments(), 1);
    EXPECT_EQ(button->text(), "Go");
    button->setStyleId(std::string("dark"));
    EXPECT_EQ(button->tintColor(), kx::KXStyle::colorFromColorString(Value("#ff102030")));
    const char* star = "file://#/Images/RatingOn.png";
    button->setImageUrl(std::string(star));
    auto image = button->imageForSegmentAtIndex(0);
    ASSERT_TRUE(image);
    button->setImageUrl(std::string(star));
    EXPECT_EQ(button->imageForSegmentAtIndex(0), image);
    // An image that cannot be loaded leaves the segment empty: the earlier image goes and the
    // title "Go" does not come back.
    button->setImageUrl(std::string("file://#/Images/Gone.png"));
    EXPECT_FALSE(button->imageForSegmentAtIndex(0));
    EXPECT_EQ(button->text(), "");
    auto byUrl = kx::KXStyleButton::buttonWithImageUrl("file://#/Images/Gone.png");
    EXPECT_EQ(byUrl->text(), "");
    EXPECT_EQ(byUrl->imageUrl().value_or(""), "file://#/Images/Gone.png");
}

class TapCounter : public kx::KXScrollViewDelegate {
public:
    void scrollViewWasTapped(kx::KXScrollView&) override { ++taps; }
    int taps = 0;
};

TEST_F(ViewKitTest, AScrollViewReportsSingleTapsOnly) {
    auto scroll = addView<kx::KXScrollView>(window, Rect(0, 0, 320, 480));
    auto counter = std::make_shared<TapCounter>();
    scroll->setDelegate(counter);
    app->tap({100, 100});
    turn();
    EXPECT_EQ(counter->taps, 1);
    // Without this pause the next tap could pair up with the first one.
    clock->advance(1);
    app->doubleTap({100, 100});
    turn();
    // The double tap adds exactly one. A count of 3 would mean that both its taps were reported,
    // and 1 that it was swallowed whole.
    EXPECT_EQ(counter->taps, 2) << "the second tap of a double tap reports nothing";
}

}  // namespace
}  // namespace kxtest
