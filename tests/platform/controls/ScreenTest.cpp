// One of each view on a screen: created by name, read by key, drawn into the window's image
// (checked by pixels and written as PNG), and shown in the tree dump with their texts.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/graphics/Image.h"
#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/ProgressView.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/Slider.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextView.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/UiFixture.h"

namespace plat::test {
namespace {

using Screen = UiTest;

// Compares channel by channel, alpha included, so a single channel that is off by more than the
// tolerance (0.06 is about 15 of 255 levels) fails the match.
bool near(const Color& a, const Color& b, double tolerance = 0.06) {
    return std::fabs(a.red - b.red) <= tolerance && std::fabs(a.green - b.green) <= tolerance &&
           std::fabs(a.blue - b.blue) <= tolerance && std::fabs(a.alpha - b.alpha) <= tolerance;
}

// A small image: a red square with a blue quarter.
kx::Ref<Image> testImage() {
    std::vector<std::uint32_t> px(16 * 16, 0xFFFF0000u);
    // Pixels run row by row, so the first 8 columns of the first 8 rows form the top-left quarter.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) px[static_cast<std::size_t>(y * 16 + x)] = 0xFF0000FFu;
    return std::make_shared<Image>(16, 16, 1.0, std::move(px), true);
}

TEST_F(Screen, EveryViewIsFoundByNameAndReadByKey) {
    struct Case {
        const char* name;
        const char* key;
        kx::Value set;
        // Kept apart from set because a key may change what it is given: progress 2.0 reads back
        // as 1.0.
        kx::Value expected;
    } cases[] = {
        {"UILabel", "text", "Hello", "Hello"},
        {"UILabel", "numberOfLines", 0, 0},
        {"UIImageView", "highlighted", true, true},
        {"UIButton", "title", "Go", "Go"},
        {"UITextField", "placeholder", "Name", "Name"},
        {"UITextField", "secureTextEntry", true, true},
        {"UITextView", "editable", false, false},
        {"UIScrollView", "pagingEnabled", true, true},
        {"UISwitch", "on", true, true},
        {"UISlider", "value", 0.25, 0.25},
        {"UISegmentedControl", "momentary", true, true},
        {"UIActivityIndicatorView", "hidesWhenStopped", false, false},
        {"UIProgressView", "progress", 2.0, 1.0},
        {"UIToolbar", "barStyle", 1, 1},
        {"UIBarButtonItem", "title", "Done", "Done"},
    };
    for (const auto& c : cases) {
        // The class is looked up by its registered name, and both steps stop the test on null,
        // since the lines after them use the pointer.
        const kx::Class* cls = kx::Class::named(c.name);
        ASSERT_NE(cls, nullptr) << c.name;
        auto obj = cls->create();
        ASSERT_NE(obj, nullptr) << c.name;
        obj->setValueForKey(c.set, c.key);
        EXPECT_EQ(obj->valueForKey(c.key), c.expected) << c.name << "." << c.key;
    }
    auto label = kx::Class::named("UILabel")->create();
    // The colour key accepts a colour's name and ends up with a Color.
    label->setValueForKey("red", "textColor");
    EXPECT_EQ(std::static_pointer_cast<Label>(label)->textColor(), Color::redColor());
    // A flag must read back as a boolean and not as a number.
    EXPECT_TRUE(label->valueForKey("highlighted").isBoolean());
    try {
        label->setValueForKey(5, "textColor");
        // Reached only if the number was accepted without an exception.
        ADD_FAILURE() << "a number is no colour";
    } catch (const kx::Exception& ex) {
        EXPECT_EQ(ex.name(), kx::kNSInvalidArgumentException);
    }
}

TEST_F(Screen, OneOfEachDrawsAndDumps) {
    // The pixel checks below count on a light ground: dark samples mean text, and an unselected
    // segment must look white.
    window->setBackgroundColor(Color::whiteColor());

    auto label = addView<Label>(window, Rect(20, 20, 200, 24));
    label->setText("Plain label");
    auto field = addView<TextField>(window, Rect(20, 54, 200, 30));
    field->setBorderStyle(TextBorderStyle::RoundedRect);
    field->setPlaceholder("Your name");
    auto secure = addView<TextField>(window, Rect(20, 90, 200, 30));
    secure->setBorderStyle(TextBorderStyle::Bezel);
    secure->setSecureTextEntry(true);
    // Seven characters, which the tree must show as seven bullets.
    secure->setText("hunter2");
    auto button = Button::buttonWithType(ButtonType::RoundedRect);
    button->setFrame(Rect(20, 126, 120, 36));
    button->setTitleForState("Press me", ControlStateNormal);
    window->addSubview(button);
    auto info = Button::buttonWithType(ButtonType::InfoDark);
    info->setFrame(Rect(160, 133, 22, 22));
    window->addSubview(info);
    // A switch sets its own size of 51 by 31, so this one covers x 20 to 71 and the probe at (30,
    // 185) meets the left end of its track.
    auto sw = addView<Switch>(window, Rect(20, 170, 0, 0));
    sw->setOn(true);
    auto off = addView<Switch>(window, Rect(90, 170, 0, 0));
    auto slider = addView<Slider>(window, Rect(20, 210, 280, 23));
    // At 0.3 the thumb's centre is at 20 + 11.5 + 0.3 * 257 = 108.6, so the probe at x 22 lies
    // left of it and the one at 295 right.
    slider->setValue(0.3);
    auto seg = std::make_shared<SegmentedControl>(std::vector<kx::Value>{"Day", "Week", "Month"});
    seg->setFrame(Rect(20, 245, 280, 29));
    // Each segment is 280 / 3 = 93.3 wide, so "Week" spans x 113.3 to 206.7; the probe at 115 is
    // just inside it and the one at 25 is in "Day".
    seg->setSelectedSegmentIndex(1);
    window->addSubview(seg);
    auto spinner = std::make_shared<ActivityIndicator>(ActivityIndicatorStyle::Gray);
    spinner->setFrame(Rect(20, 285, 20, 20));
    spinner->startAnimating();
    window->addSubview(spinner);
    auto stopped = std::make_shared<ActivityIndicator>(ActivityIndicatorStyle::Gray);
    window->addSubview(stopped);
    auto progress = std::make_shared<ProgressView>(ProgressViewStyle::Default);
    progress->setFrame(Rect(60, 294, 200, 2));
    // Fills x 60 to 160 of the bar's 60 to 260, so the probe at 70 is on the done part and the one
    // at 250 is not.
    progress->setProgress(0.5);
    window->addSubview(progress);
    auto image = addView<ImageView>(window, Rect(270, 280, 32, 32));
    // The 16-pixel image fills 32 by 32 points, so its blue quarter reaches from (270, 280) to
    // (286, 296).
    image->setImage(testImage());
    auto text = addView<TextView>(window, Rect(20, 316, 280, 60));
    text->setText("A text view shows several lines of text and wraps them at its width.");
    auto scroll = addView<ScrollView>(window, Rect(20, 380, 280, 50));
    scroll->setBackgroundColor(Color::rgba(1, 0.9, 0.6));
    scroll->setContentSize({280, 200});
    auto inside = addView<Label>(scroll, Rect(10, 60, 200, 20));
    inside->setText("Scrolled into view");
    // The label sits at y 60 in the content, so it shows 10 below the view's top, at window y 390
    // to 410.
    scroll->setContentOffset({0, 50});
    auto toolbar = addView<Toolbar>(window, Rect(0, 436, 320, 44));
    int toolbarTaps = 0;
    auto done = BarButtonItem::withSystemItem(BarButtonSystemItem::Done, [&](BarButtonItem&) { ++toolbarTaps; });
    toolbar->setItems({BarButtonItem::withTitle("Edit", BarButtonItemStyle::Bordered),
                       BarButtonItem::withSystemItem(BarButtonSystemItem::FlexibleSpace), done});
    // Lets pending work such as layout run before the window is drawn.
    turn();

    auto png = ::testing::TempDir() + "controls_screen.png";
    ASSERT_TRUE(window->writePNG(png));
    auto shot = window->renderImage();
    ASSERT_NE(shot, nullptr);
    const double s = shot->scale();
    // Takes points and turns them into the image's pixels, so the probes do not depend on the
    // scale.
    auto at = [&](double x, double y) { return shot->pixelAt(static_cast<int>(x * s), static_cast<int>(y * s)); };
    auto darkPixelsIn = [&](const Rect& r) {
        int n = 0;
        // Steps by half a point, so the count is of samples and not pixels: at scale 1 each pixel
        // is counted four times, at scale 2 once. Only red is looked at, which is high on both the
        // white window and the scroll view's own background.
        for (double y = r.minY(); y < r.maxY(); y += 0.5)
            for (double x = r.minX(); x < r.maxX(); x += 0.5) n += at(x, y).red < 0.4 ? 1 : 0;
        return n;
    };

    EXPECT_GT(darkPixelsIn(Rect(20, 20, 120, 24)), 50) << "the label's text";
    EXPECT_TRUE(near(at(30, 185), sw->onTintColor())) << "an on switch's track is green";
    EXPECT_TRUE(near(at(98, 185), Color::whiteColor())) << "an off switch's track is white";
    EXPECT_TRUE(near(at(70, 295), progress->progressTintColor())) << "progress so far";
    EXPECT_TRUE(near(at(250, 295), progress->trackTintColor())) << "progress still to come";
    EXPECT_TRUE(near(at(115, 249), seg->tintColor())) << "the selected segment is filled";
    EXPECT_TRUE(near(at(25, 249), Color::whiteColor())) << "other segments are not";
    EXPECT_TRUE(near(at(22, 222), slider->minimumTrackTintColor())) << "track left of the thumb";
    EXPECT_TRUE(near(at(295, 222), slider->maximumTrackTintColor())) << "track right of the thumb";
    EXPECT_TRUE(near(at(274, 284), Color::blueColor())) << "image's top-left quarter";
    EXPECT_TRUE(near(at(300, 310), Color::redColor())) << "the rest of the image";
    EXPECT_TRUE(near(at(5, 470), Color::white(0.97))) << "the tool bar";
    EXPECT_GT(darkPixelsIn(Rect(30, 380, 200, 30)), 30) << "scrolled content shows at its offset";

    std::string tree = window->dumpTree();
    for (const char* expected : {"text=\"Plain label\"", "text=\"Your name\"", "text=\"\u2022\u2022\u2022\u2022\u2022\u2022\u2022\"",
                                 "text=\"Press me\"", "text=\"Day|[Week]|Month\"", "text=\"Scrolled into view\"",
                                 "text=\"Edit\"", "text=\"Done\""}) {
        // Matches anywhere in the tree, and prints the whole dump on failure.
        EXPECT_NE(tree.find(expected), std::string::npos) << expected << "\n" << tree;
    }
    EXPECT_EQ(tree.find("hunter2"), std::string::npos) << "secure text never shows";

    // The tool bar's items answer taps.
    ASSERT_NE(done->view(), nullptr);
    // Taps the view made for the item, which has to run the closure that counts in toolbarTaps.
    EXPECT_TRUE(app->tapView(*done->view()));
    EXPECT_EQ(toolbarTaps, 1);
    EXPECT_GT(done->view()->frame().origin.x, 250) << "the flexible space pushes Done to the right";
}

}  // namespace
}  // namespace plat::test
