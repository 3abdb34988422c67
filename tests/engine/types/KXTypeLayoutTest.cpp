/*
 * Checks how the type helpers turn a type number, a format string such as "t[A9@]" and a style
 * into sizes, image rectangles, views and stored photos. A fixture pins the bundle, locale, time
 * zone and style first, so expected numbers can be written out or measured again with the same
 * font. Size and rectangle tests run tables through one helper call, while image tests draw into a
 * bitmap context and read pixels back. View tests create a view, update it from a dictionary at a
 * key path and then ask for its value, in that order.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "engine/config/KXURL.h"
#include "engine/types/KXDataTypeHelper.h"
#include "engine/types/KXTypeImageHelper.h"
#include "engine/types/KXTypeTextHelper.h"
#include "engine/ui/KXStyle.h"
#include "engine/ui/KXStyleManager.h"
#include "engine/ui/KXUserInterface.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Bundle.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/StringDrawing.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextView.h"
#include "support/ConsoleLogCapture.h"
#include "support/ScopedIntlSettings.h"

using kx::Dictionary;
using kx::KXDataTypeHelper;
using kx::KXStyle;
using kx::KXTypeImageHelper;
using kx::Ref;
using kx::Value;
using plat::Rect;
using plat::Size;

namespace {

// gtest builds a new fixture object for each test, so intl_ exists before SetUp changes the locale
// and zone and is destroyed only after TearDown has run.
class TypeLayout : public ::testing::Test {
protected:
    void SetUp() override {
        plat::Bundle::setMainBundlePath(std::string(KX_SOURCE_DIR) + "/examples/demo");
        plat::Locale::setCurrent(plat::Locale("en_US"));
        // The expected date texts below are written in GMT, so the system zone must not come from
        // the machine running the tests.
        plat::TimeZone::setSystem(intl_test::zone("GMT"));
        style_ = std::make_shared<KXStyle>();
        style_->fontName_ = "Helvetica";
        style_->fontSize_ = 20;
        // With this element size the preferred width and the p[std] picture both come to 160
        // points. Changing it shifts the literal 160 and 80 values in the size tests.
        style_->elementSize_ = -4;
    }
    // The bundle path is set through a static call and outlives the fixture object, so it has to
    // be reset by hand.
    void TearDown() override { plat::Bundle::setMainBundlePath("."); }

    // Measures straight through the platform with the style's font, which gives an expected size
    // that does not pass through KXDataTypeHelper. Tail truncation keeps the text on one line,
    // however narrow the width.
    Size oneLine(std::string_view text, double width) const {
        auto font = kx::KXUserInterface::getFontFromStyle(style_);
        return plat::StringDrawing::sizeWithFontForWidthLineBreakMode(text, *font, width,
                                                                       plat::LineBreakMode::TruncateTail);
    }
    double lineHeight() const {
        // One capital and one descender are enough here, as only the height of a single line is
        // used.
        return plat::StringDrawing::sizeWithFont("Yy", *kx::KXUserInterface::getFontFromStyle(style_)).height;
    }

    intl_test::ScopedIntlSettings intl_;
    Ref<KXStyle> style_;
};

TEST_F(TypeLayout, ValueSizesFollowTheTypeFormatAndStyle) {
    auto item = Dictionary::of({{"text", "A long enough line of text to be cut"}, {"html", "<b>x</b>"},
                                {"n", 1234.5}, {"flag", true}, {"list", Value(kx::Array::make())},
                                {"when", Value(intl_test::utc(2024, 1, 2, 3, 4, 5))}});
    // Binds the item and the style so that a table row needs only path, format and width. The
    // helper takes the style before the width.
    auto sizeOf = [&](const char* path, const char* format, double width) {
        return KXDataTypeHelper::getCGSizeForObjectAtKeyPathWithFormatAndStyleDontExceedWidth(Value(item), path, format,
                                                                                              style_, width);
    };
    // The height expected when no style is passed: the lookup asks for the style named "image" and
    // falls back to the global default if there is none.
    const double imageHeight = KXStyle::defaultHeightForSize(
        kx::KXStyleManager::sharedInstance()->getStyleOrGlobalDefault(Value("image"))->elementSize_);
    // One row: the value at path, shown in format, offered width points, must measure exactly
    // expected.
    struct Case {
        const char* path;
        const char* format;
        double width;
        Size expected;
    };
    // Text rows are compared with the string the format should show: "<b>x</b>" measures as "x"
    // and 1234.5 as "1,234.5". The rating row comes to 5 * 20 * 1.8 = 180, so an offer of 300
    // leaves it at 180 and 150 caps it while the height stays 20. The t[yt] row keeps 120x90 even
    // when offered 10. A missing key and a list without a format both take no room.
    const Case cases[] = {
        {"text", "t[A9@]", 120, oneLine("A long enough line of text to be cut", 120)},
        {"text", "t[A9@]", 1000, oneLine("A long enough line of text to be cut", 1000)},
        {"html", "t[A9@+$]", 200, oneLine("x", 200)},
        {"html", "t[yt]", 10, {120, 90}},
        {"html", "t[url]", 77, {77, KXStyle::defaultHeightForSize(-4)}},
        {"n", "n[num]", 300, oneLine("1,234.5", 300)},
        {"n", "n[0-5]", 300, {180, 20}},  // five cells of 20 points, 1.8 cells apart
        {"n", "n[0-5]", 150, {150, 20}},
        {"flag", "b[On/Off]", 300, oneLine("On", 300)},
        {"when", "dt[gmt]", 300, oneLine("2024-01-02 03:04:05", 300)},
        {"missing", "t[A9@]", 300, {0, 0}},
        {"list", "", 300, {0, 0}},
    };
    for (const Case& c : cases) {
        Size got = sizeOf(c.path, c.format, c.width);
        EXPECT_EQ(got, c.expected) << c.path << " " << c.format << " " << got.width << "x" << got.height;
    }
    // The table compares two measurements with each other; this bounds the result by the offered
    // width itself.
    EXPECT_LE(sizeOf("text", "t[A9@]", 120).width, 120);
    // An image has no known size yet, so it takes the full width offered and a height derived from
    // the style's element size.
    EXPECT_EQ(sizeOf("html", "t[img]", 55), (Size{55, KXStyle::defaultHeightForSize(-4)}));
    // Without a style, image formats take the style "image".
    EXPECT_EQ(KXDataTypeHelper::getCGSizeForObjectAtKeyPathWithFormatAndStyleDontExceedWidth(Value(item), "html", "t[img]",
                                                                                            nullptr, 55),
              (Size{55, imageHeight}));
    // Multiple lines wrap inside the width and grow downwards.
    Size wrapped = sizeOf("text", "t[A9@+]", 120);
    EXPECT_LE(wrapped.width, 120);
    // More than one line height proves that the text really wrapped and was not cut to a single
    // line.
    EXPECT_GT(wrapped.height, lineHeight());
}

TEST_F(TypeLayout, DefaultEditPreferredAndMinimumSizes) {
    // Text heights are expressed in measured lines, so the expectations follow the font and not
    // fixed numbers.
    const double h = lineHeight();
    // The style is a parameter here, unlike in edit below, because one case needs to pass none.
    auto def = [&](unsigned type, const char* format, const Ref<KXStyle>& style, double width) {
        return KXDataTypeHelper::getDefaultCGSizeForTypeWithFormatAndStyleDontExceedWidth(type, format, style, width);
    };
    auto edit = [&](unsigned type, const char* format, double width) {
        return KXDataTypeHelper::getEditCGSizeForTypeWithFormatAndStyleDontExceedWidth(type, format, style_, width);
    };
    // A default size has no value to measure, so text and dates take the whole offered width and
    // one line of height.
    EXPECT_EQ(def(1, "t[A9@]", style_, 90), (Size{90, h}));
    // The fixed 120x90 wins over the offered width of 10, as it does when a value is present.
    EXPECT_EQ(def(1, "t[yt]", style_, 10), (Size{120, 90}));
    EXPECT_EQ(def(3, "dt[dt]", style_, 90), (Size{90, h}));
    // A picture larger than the offer is scaled down on both sides, 160x160 to 100x100, whereas
    // the 40x40 one below already fits and is not enlarged.
    EXPECT_EQ(def(10, "p[160x160]", style_, 100), (Size{100, 100}));
    EXPECT_EQ(def(10, "p[40x40]", style_, 100), (Size{40, 40}));
    EXPECT_EQ(def(10, "p[std]", style_, 500), (Size{160, 160}));  // the style's element size (-4)
    EXPECT_EQ(def(10, "p[std]", nullptr, 500), (Size{50, 50}));   // no element size at all
    EXPECT_EQ(def(0, "", style_, 500), (Size{160, 90}));
    // Only the width gives way for type 0: 160 drops to 70 and the height stays 90.
    EXPECT_EQ(def(0, "", style_, 70), (Size{70, 90}));
    // A type number the helper does not know takes no room, whatever the style and width.
    EXPECT_EQ(def(100, "", style_, 70), (Size{0, 0}));
    // A multi-line editor reserves three lines plus 12 points, and the single-line one below one
    // line plus 7.
    EXPECT_EQ(edit(1, "t[A9@+]", 90), (Size{90, 3 * h + 12}));
    EXPECT_EQ(edit(2, "n[num]", 90), (Size{90, h + 7}));
    EXPECT_EQ(edit(1, "t[photo]", 500), (Size{160, 160}));
    // The switch's own size: the wider of its two words plus 70, 27 high.
    EXPECT_EQ(edit(4, "b[Yes/No]", 5),
              KXDataTypeHelper::createEditViewForTypeWithFormatAndStyle(4, "b[Yes/No]", nullptr)->sizeThatFits({}));
    EXPECT_EQ(edit(4, "b[Yes/No]", 5).height, 27);
    EXPECT_GT(edit(4, "b[Yes/No]", 5).width, 70);
    // Type 10 has a default size for display but none for editing.
    EXPECT_EQ(edit(10, "p[std]", 90), (Size{0, 0}));
    // Preferred: the default at the style's element width (-4: 160); minimum at half of it.
    EXPECT_EQ(KXDataTypeHelper::getPreferredCGSizeForTypeWithFormatAndStyle(1, "t[A9@]", style_), (Size{160, h}));
    EXPECT_EQ(KXDataTypeHelper::getMinimumCGSizeForTypeWithFormatAndStyle(1, "t[A9@]", style_), (Size{80, h}));
    // Halving applies to the width alone: 160 becomes 80 while the height of 90 is kept.
    EXPECT_EQ(KXDataTypeHelper::getMinimumCGSizeForTypeWithFormatAndStyle(0, "", style_), (Size{80, 90}));
}

TEST_F(TypeLayout, TextIsCutToAWidthWithAnEllipsis) {
    auto font = plat::Font::systemFontOfSize(14);
    // The width of the ellipsis is the smallest width at which a cut text can show anything.
    const double dots = plat::StringDrawing::sizeWithFont("...", *font).width;
    EXPECT_EQ(kx::KXTypeTextHelper::substringOfStringThatWillFitWidthWithFont("", 100, *font), "");
    EXPECT_EQ(kx::KXTypeTextHelper::substringOfStringThatWillFitWidthWithFont("short", 1000, *font), "short");
    // One point less than the ellipsis needs leaves no room even for the dots, so the result is
    // empty and not a bare piece of the word.
    EXPECT_EQ(kx::KXTypeTextHelper::substringOfStringThatWillFitWidthWithFont("short", dots - 1, *font), "");
    std::string cut = kx::KXTypeTextHelper::substringOfStringThatWillFitWidthWithFont("Wonderful évènements", 80, *font);
    // This has to stop the test on failure, because the prefix check below subtracts 3 from the
    // size and would wrap around on a shorter string.
    ASSERT_TRUE(cut.ends_with("..."));
    // The ellipsis counts towards the 80 points; the tiny allowance only absorbs floating-point
    // rounding.
    EXPECT_LE(plat::StringDrawing::sizeWithFont(cut, *font).width, 80 + 1e-9);
    // Dropping the three dots must leave an unchanged beginning of the source text.
    EXPECT_TRUE(std::string("Wonderful évènements").starts_with(cut.substr(0, cut.size() - 3)));
}

TEST_F(TypeLayout, FittingPlacingAndStaging) {
    // One row: source fitted into the shared target under a numbered scaling mode.
    struct Fit {
        Rect source;
        int mode;
        Rect expected;
    };
    // The origin is away from zero so that a result which forgets to add the target's offset is
    // noticed.
    const Rect target{10, 20, 100, 100};
    // Mode 0 only shrinks: 200x100 becomes 100x50 but 50x50 stays. Mode 1 also enlarges until the
    // first side touches, mode 2 matches the width, mode 3 matches the height and may overflow
    // (50x25 becomes 200x100), mode 4 stretches both sides and mode 5 keeps the size. The unknown
    // mode 42 still shrinks in proportion, 500x25 to 100x5. A source with a zero side gives an
    // empty rectangle at the target's origin, which avoids dividing by that side.
    const Fit fits[] = {
        {{0, 0, 200, 100}, 0, {10, 20, 100, 50}}, {{0, 0, 50, 50}, 0, {10, 20, 50, 50}},
        {{0, 0, 50, 25}, 1, {10, 20, 100, 50}},   {{0, 0, 25, 50}, 1, {10, 20, 50, 100}},
        {{0, 0, 50, 50}, 1, {10, 20, 100, 100}},  {{0, 0, 50, 25}, 2, {10, 20, 100, 50}},
        {{0, 0, 50, 25}, 3, {10, 20, 200, 100}},  {{0, 0, 50, 25}, 4, {10, 20, 100, 100}},
        {{0, 0, 500, 25}, 5, {10, 20, 500, 25}},  {{0, 0, 500, 25}, 42, {10, 20, 100, 5}},
        {{0, 0, 0, 50}, 1, {10, 20, 0, 0}},       {{0, 0, 50, 0}, 2, {10, 20, 0, 0}},
    };
    for (const Fit& f : fits) {
        EXPECT_EQ(KXTypeImageHelper::fitRectIntoRectWithScaling(f.source, target, f.mode), f.expected)
            << plat::toString(f.source) << " mode " << f.mode;
    }
    // Without stretching the result is centred: 200x100 shrinks to 100x50 and y becomes 20 + (100
    // - 50) / 2 = 45. With stretching it is enlarged in proportion and starts at the target's top
    // left corner, so 50x25 ends at y 20 and not 45.
    EXPECT_EQ(KXTypeImageHelper::fitRectIntoRectStretchToFit({0, 0, 200, 100}, target, false), (Rect{10, 45, 100, 50}));
    EXPECT_EQ(KXTypeImageHelper::fitRectIntoRectStretchToFit({0, 0, 50, 50}, target, false), (Rect{35, 45, 50, 50}));
    EXPECT_EQ(KXTypeImageHelper::fitRectIntoRectStretchToFit({0, 0, 50, 50}, target, true), (Rect{10, 20, 100, 100}));
    EXPECT_EQ(KXTypeImageHelper::fitRectIntoRectStretchToFit({0, 0, 50, 25}, target, true), (Rect{10, 20, 100, 50}));

    // Each row is alignment, position and the result for a 20x10 box. Alignment 1 is left, 3 is
    // right, and 0 and 2 centre: 10 + (100 - 20) / 2 = 50. Positions 2 and 4 touch the top and
    // bottom from inside, whereas 1 and 5 put the box wholly above (20 - 10 = 10) or below (20 +
    // 100 = 120) the target.
    const std::tuple<int, int, Rect> places[] = {
        {1, 2, {10, 20, 20, 10}}, {3, 4, {90, 110, 20, 10}}, {0, 0, {50, 65, 20, 10}},
        {2, 1, {50, 10, 20, 10}}, {1, 5, {10, 120, 20, 10}},
    };
    for (const auto& [alignment, position, expected] : places) {
        EXPECT_EQ(KXTypeImageHelper::placeRectInRectWithAlignmentAndPosition({0, 0, 20, 10}, target, alignment, position),
                  expected)
            << alignment << "/" << position;
    }

    const Rect view{30, 40, 20, 10}, outside{0, 0, 320, 480};
    // Transitions 1 and 11 leave the view where it is. Transition 2 shrinks it to 2x2 with its
    // origin at the view's centre, 30 + 10 and 40 + 5. Those from 3 to 6 push it just past the
    // right, left, bottom and top edges, keeping the other coordinate, and 7 to 10 combine two
    // edges into a corner.
    const std::pair<int, Rect> stages[] = {
        {1, view},                {2, {40, 45, 2, 2}},       {3, {320, 40, 20, 10}},   {4, {-20, 40, 20, 10}},
        {5, {30, 480, 20, 10}},   {6, {30, -10, 20, 10}},    {7, {320, 480, 20, 10}},  {8, {-20, 480, 20, 10}},
        {9, {320, -10, 20, 10}},  {10, {-20, -10, 20, 10}},  {11, view},
    };
    for (const auto& [transition, expected] : stages) {
        EXPECT_EQ(KXTypeImageHelper::stageRectOutsideRectForTransition(view, outside, transition), expected) << transition;
    }
    srandom(7);
    // Transition 99 may land on any of the stages 1 to 10, so only membership in the table is
    // asserted, over 20 draws, and not which stage came up.
    for (int i = 0; i < 20; ++i) {
        Rect r = KXTypeImageHelper::stageRectOutsideRectForTransition(view, outside, 99);
        bool known = false;
        for (const auto& [transition, expected] : stages) known = known || (transition <= 10 && r == expected);
        EXPECT_TRUE(known) << plat::toString(r);
    }
}

// A solid image of one colour.
Ref<plat::Image> solid(int w, int h, std::uint32_t argb) {
    // The colour is packed as alpha, red, green, blue from the high byte down. A scale of 1 makes
    // points and pixels the same, which the size checks rely on.
    return std::make_shared<plat::Image>(w, h, 1.0, std::vector<std::uint32_t>(static_cast<std::size_t>(w * h), argb));
}

TEST_F(TypeLayout, FittedAndPlacedImagesLandOnThePixelsTheRectanglesName) {
    const std::uint32_t red = 0xffff0000u;
    // Paints the red picture over white at scale 1 and returns the canvas. The image must be taken
    // before the context ends, and each begin needs its end so that a later draw does not land in
    // this canvas.
    auto draw = [&](const Rect& at, int w, int h) {
        plat::beginImageContext({100, 100}, true, 1);
        plat::currentContext()->setFillColor(plat::Color::whiteColor());
        plat::currentContext()->fillRect({0, 0, 100, 100});
        solid(w, h, red)->drawInRect(at);
        Ref<plat::Image> out = plat::imageFromCurrentImageContext();
        plat::endImageContext();
        return out;
    };
    auto isRed = [](const Ref<plat::Image>& image, int x, int y) {
        plat::Color c = image->pixelAt(x, y);
        // White has full red as well, so the low green is what tells the picture from the
        // background. The margins leave room for blending when the picture is scaled.
        return c.red > 0.9 && c.green < 0.1;
    };
    // A wide picture shrunk into a square and centred: a band across the middle.
    Ref<plat::Image> fitted =
        draw(KXTypeImageHelper::fitRectIntoRectStretchToFit({0, 0, 200, 100}, {0, 0, 100, 100}, false), 200, 100);
    // 200x100 fitted into 100x100 becomes 100x50 at y 25, so the band covers rows 25 to 74. The
    // probes sit on both sides of each edge.
    EXPECT_FALSE(isRed(fitted, 50, 20));
    EXPECT_TRUE(isRed(fitted, 50, 26));
    EXPECT_TRUE(isRed(fitted, 1, 50));
    EXPECT_TRUE(isRed(fitted, 50, 74));
    EXPECT_FALSE(isRed(fitted, 50, 80));
    // A small picture placed at the bottom right corner.
    Ref<plat::Image> placed =
        draw(KXTypeImageHelper::placeRectInRectWithAlignmentAndPosition({0, 0, 20, 10}, {0, 0, 100, 100}, 3, 4), 20, 10);
    // The box starts at 100 - 20 = 80 and 100 - 10 = 90. The first two probes are inside opposite
    // corners, the last two just left of it and just above it.
    EXPECT_TRUE(isRed(placed, 81, 91));
    EXPECT_TRUE(isRed(placed, 99, 99));
    EXPECT_FALSE(isRed(placed, 78, 95));
    EXPECT_FALSE(isRed(placed, 90, 88));
}

TEST_F(TypeLayout, PhotosAreTurnedUprightAndBoundedByPixels) {
    // Six distinct pixels, so that every turn and mirror shows.
    const std::vector<std::uint32_t> pixels{0xffff0000u, 0xff00ff00u, 0xff0000ffu,
                                            0xffffff00u, 0xff00ffffu, 0xffff00ffu};
    auto stored = std::make_shared<plat::Image>(3, 2, 1.0, pixels, true);
    // Runs through the eight orientation values 0 to 7, turns and mirrored turns alike. The limit
    // of 1000 is far above 3 pixels, so no scaling blurs the comparison.
    for (int o = 0; o <= 7; ++o) {
        auto oriented = stored->withOrientation(static_cast<plat::ImageOrientation>(o));
        Ref<plat::Image> upright =
            KXTypeImageHelper::scaleAndRotateImageByOrientationFlagWithMaxResolution(*oriented, o, 1000);
        ASSERT_TRUE(upright) << o;
        // What the platform shows for the oriented image is what the upright copy must hold.
        Size shown = oriented->size();
        // Both sizes must agree before the pixel loop runs, since it reads the expected image at
        // the upright copy's coordinates.
        ASSERT_EQ(upright->pixelWidth(), shown.width) << o;
        ASSERT_EQ(upright->pixelHeight(), shown.height) << o;
        // The reference is the platform's own drawing of the oriented image, so the helper is not
        // checked against a second copy of its own rules.
        plat::beginImageContext(shown, true, 1);
        oriented->drawInRect({0, 0, shown.width, shown.height});
        Ref<plat::Image> expected = plat::imageFromCurrentImageContext();
        plat::endImageContext();
        for (int y = 0; y < upright->pixelHeight(); ++y) {
            for (int x = 0; x < upright->pixelWidth(); ++x) {
                EXPECT_EQ(upright->pixelAt(x, y), expected->pixelAt(x, y)) << "orientation " << o << " at " << x << "," << y;
            }
        }
    }
    // Bounded: the longer side becomes the maximum, the other keeps the proportion.
    Ref<plat::Image> big = solid(300, 200, 0xff808080u);
    // 300x200 with a maximum of 120 scales by 0.4, giving 120x80.
    Ref<plat::Image> bounded = KXTypeImageHelper::scaleAndRotateImageByOrientationFlagWithMaxResolution(*big, 0, 120);
    EXPECT_EQ(bounded->pixelWidth(), 120);
    EXPECT_EQ(bounded->pixelHeight(), 80);
    // The picture itself carries no orientation, so the flag passed in is what swaps the sides.
    // The limit still applies to the longer side, which is now the height.
    Ref<plat::Image> turned = KXTypeImageHelper::scaleAndRotateImageByOrientationFlagWithMaxResolution(*big, 3, 120);
    EXPECT_EQ(turned->pixelWidth(), 80);
    EXPECT_EQ(turned->pixelHeight(), 120);
    // Codes no image should carry draw as stored; empty images give nothing.
    Ref<plat::Image> odd = KXTypeImageHelper::scaleAndRotateImageByOrientationFlagWithMaxResolution(*stored, 12, 1000);
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->pixelAt(0, 0), stored->pixelAt(0, 0));
    EXPECT_FALSE(KXTypeImageHelper::scaleAndRotateImageByOrientationFlagWithMaxResolution(plat::Image(), 0, 100));
    // The picker's result goes through the same turn.
    auto info = Dictionary::of({{"UIImagePickerControllerOriginalImage",
                                 Value(stored->withOrientation(plat::ImageOrientation::Right))}});
    // Cropping is requested although the dictionary holds only the original picture, which must
    // then be used. The stored 3x2 pixels come back turned, hence a width of 2.
    Ref<plat::Image> picked = KXTypeImageHelper::processImageWithInfoWithCroppingAndMaxResolution(Value(info), true, 1000);
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->pixelWidth(), 2);
    EXPECT_FALSE(KXTypeImageHelper::processImageWithInfoWithCroppingAndMaxResolution(Value(Dictionary::make()), false, 10));
    // An unknown element size falls back to 50x50, the same as p[std] without a style. A format of
    // 0x0 yields the size -1 and not an empty picture.
    EXPECT_EQ(KXTypeImageHelper::getCGSizeForSize(-999), (Size{50, 50}));
    EXPECT_EQ(KXTypeImageHelper::getElementSizeForFormat("p[0x0]"), -1);
}

TEST_F(TypeLayout, ViewsShowAndReturnValues) {
    // Must be in place before the refused update near the end, whose console line is counted.
    log_test::ConsoleLogCapture log;
    auto item = Dictionary::of({{"text", "one</p>two"}, {"stars", 4.2}, {"on", true},
                                {"when", Value(intl_test::utc(2024, 1, 2, 3, 4, 5))}, {"list", Value(kx::Array::make())}});
    // Display views take the value in the format.
    auto label = std::dynamic_pointer_cast<plat::Label>(
        KXDataTypeHelper::createDisplayViewForObjectAtKeyPathWithFormatAndStyle(Value(item), "text", "t[A9@+]", style_));
    ASSERT_TRUE(label);
    // A closing paragraph tag turns into a blank line, and zero as the number of lines lets the
    // label grow as needed.
    EXPECT_EQ(label->text(), "one\n\ntwo");
    EXPECT_EQ(label->numberOfLines(), 0);
    auto stars = KXDataTypeHelper::createDisplayViewForTypeWithFormatAndStyle(2, "n[0-5]", style_);
    KXDataTypeHelper::updateDisplayViewWithObjectAtKeyPathWithFormat(stars, Value(item), "stars", "n[0-5]");
    // The text is checked only if the view is a label. 4.2 shows as four full stars and one empty
    // one.
    if (auto* starsLabel = dynamic_cast<plat::Label*>(stars.get())) {
        EXPECT_EQ(starsLabel->text(), "★★★★✩");  // standing in for the rating control
    }
    auto unknown = std::dynamic_pointer_cast<plat::Label>(
        KXDataTypeHelper::createDisplayViewForObjectAtKeyPathWithFormatAndStyle(Value(item), "list", "", style_));
    ASSERT_TRUE(unknown);
    // Without a format the label falls back to the value's own description.
    EXPECT_EQ(unknown->text(), Value(kx::Array::make()).description());
    EXPECT_FALSE(KXDataTypeHelper::createDisplayViewForTypeWithFormatAndStyle(100, "", style_));

    // Edit views give back what they show.
    auto secure = std::dynamic_pointer_cast<plat::TextField>(
        KXDataTypeHelper::createEditViewForTypeWithFormatAndStyle(1, "t[*]", style_));
    ASSERT_TRUE(secure);
    EXPECT_TRUE(secure->isSecureTextEntry());
    // The plus sign selects the multi-line editor, so a text view is expected in place of a text
    // field.
    EXPECT_TRUE(std::dynamic_pointer_cast<plat::TextView>(KXDataTypeHelper::createEditViewForTypeWithFormatAndStyle(1, "t[A9@+]", style_)));
    auto toggle = KXDataTypeHelper::createEditViewForObjectAtKeyPathWithFormatAndStyle(Value(item), "on", "b[On/Off]", style_);
    KXDataTypeHelper::updateEditViewWithObjectAtKeyPathWithFormat(toggle, Value(item), "on", "b[On/Off]");
    EXPECT_EQ(KXDataTypeHelper::getValueFromEditViewForTypeAndFormat(toggle, 4, "b[On/Off]"), Value(true));
    auto number = KXDataTypeHelper::createEditViewForTypeWithFormatAndStyle(2, "n[num]", style_);
    KXDataTypeHelper::updateEditViewWithObjectAtKeyPathWithFormat(number, Value(item), "stars", "n[num]");
    // The number has to survive the way into the field and back as an equal double.
    EXPECT_EQ(KXDataTypeHelper::getValueFromEditViewForTypeAndFormat(number, 2, "n[num]"), Value(4.2));
    auto dateButton = KXDataTypeHelper::createEditViewForTypeWithFormatAndStyle(3, "dt[gmt]", style_);
    KXDataTypeHelper::updateEditViewWithObjectAtKeyPathWithFormat(dateButton, Value(item), "when", "dt[gmt]");
    EXPECT_EQ(std::dynamic_pointer_cast<plat::Button>(dateButton)->titleForState(0), "2024-01-02 03:04:05");
    // The title shows text, yet the value comes back as a date equal to the one put in.
    EXPECT_EQ(KXDataTypeHelper::getValueFromEditViewForTypeAndFormat(dateButton, 3, "dt[gmt]"),
              Value(intl_test::utc(2024, 1, 2, 3, 4, 5)));

    // A modal button keeps its title and value when the new value is missing.
    auto modal = KXDataTypeHelper::createModalEditViewForTypeWithFormatAndStyle(4, "b[Yes/No]", style_);
    KXDataTypeHelper::updateModalEditViewWithObjectAtKeyPathWithFormat(modal, Value(item), "on", "b[Yes/No]");
    // Runs after a successful update on purpose: "Yes" and true must still be there when the key
    // is not found.
    KXDataTypeHelper::updateModalEditViewWithObjectAtKeyPathWithFormat(modal, Value(item), "missing", "b[Yes/No]");
    EXPECT_EQ(std::dynamic_pointer_cast<plat::Button>(modal)->titleForState(0), "Yes");
    EXPECT_EQ(KXDataTypeHelper::getValueFromEditViewForTypeAndFormat(modal, 4, "b[Yes/No]"), Value(true));
    // The label made above is no modal editor, so the update is refused with exactly one console
    // line.
    KXDataTypeHelper::updateModalEditViewWithObjectAtKeyPathWithFormat(label, Value(item), "on", "b[Yes/No]");
    EXPECT_EQ(log.count("Attempt to update modal edit view with a non-modal editor"), 1);

    // Types without an editor are refused without raising.
    EXPECT_FALSE(KXDataTypeHelper::createEditViewControllerForTypeWithFormatAndStyle(7, "", style_));
    EXPECT_FALSE(KXDataTypeHelper::createEditViewControllerForTypeWithFormatAndStyle(100, "", style_));
}

TEST_F(TypeLayout, NewPhotosAreStoredUnderNamesOfTheirOwn) {
    // The process id keeps test processes running at the same time out of each other's folder.
    const std::string home = std::filesystem::temp_directory_path() / ("kxtypes-" + std::to_string(::getpid()));
    plat::ApplicationHome::setRoot(home);
    auto holder = KXDataTypeHelper::createEditViewForTypeWithFormatAndStyle(1, "t[photo]", style_);
    std::vector<std::string> urls;
    for (int i = 0; i < 2; ++i) {
        // Each pass builds a new image object with identical pixels, so the two names must differ
        // even though the contents do not.
        auto item = Dictionary::of({{"photo", Value(solid(4, 4, 0xff336699u))}});
        KXDataTypeHelper::updateEditViewWithObjectAtKeyPathWithFormat(holder, Value(item), "photo", "t[photo]");
        urls.push_back(KXDataTypeHelper::getValueFromEditViewForTypeAndFormat(holder, 1, "t[photo]").str());
    }
    ASSERT_EQ(urls.size(), 2u);
    EXPECT_NE(urls[0], urls[1]);  // two photos in the same second do not overwrite each other
    for (const std::string& url : urls) {
        // Read back as the engine reads a file's URL: the very file written, not one relative
        // to the working folder.
        const std::string path = kx::KXURL::pathForFileUrlString(url);
        // The trailing slash rules out a sibling folder whose name merely begins with the same
        // text.
        ASSERT_TRUE(path.starts_with(home + "/")) << url;
        auto image = plat::Image::fromFile(path);
        ASSERT_TRUE(image) << url;
        EXPECT_EQ(image->pixelWidth(), 4);
    }

    // One picture shown again (its field made anew, refreshed) is the file written for it: each
    // refresh wrote another copy before, and the cache filled with them.
    const std::string folder = std::filesystem::path(kx::KXURL::pathForFileUrlString(urls[0])).parent_path();
    // Counts only names beginning with "photo-", so other files in the folder do not disturb the
    // comparison.
    auto photos = [&] {
        std::size_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) n += entry.path().filename().string().starts_with("photo-");
        return n;
    };
    // Taken after the first two photos were written, so only what the refreshes below add is
    // measured.
    const std::size_t before = photos();
    // Built once outside the loop: the same image object is shown each time, unlike in the first
    // loop, and that is why one file is expected.
    auto item = Dictionary::of({{"photo", Value(solid(4, 4, 0xff336699u))}});
    std::set<std::string> shown;
    for (int i = 0; i < 3; ++i) {
        // The first pass reuses the old holder and the later ones start from a fresh field, so the
        // link between picture and file cannot live in the view alone.
        auto field = i == 0 ? holder : KXDataTypeHelper::createEditViewForTypeWithFormatAndStyle(1, "t[photo]", style_);
        KXDataTypeHelper::updateEditViewWithObjectAtKeyPathWithFormat(field, Value(item), "photo", "t[photo]");
        shown.insert(KXDataTypeHelper::getValueFromEditViewForTypeAndFormat(field, 1, "t[photo]").str());
    }
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_EQ(photos(), before + 1);
    // Taken from the cache meanwhile, the file is written again.
    std::filesystem::remove(kx::KXURL::pathForFileUrlString(*shown.begin()));
    // The holder already showed this picture, so the refresh must notice that the file is gone.
    // The name may be the old one or a new one; only a readable file is required.
    KXDataTypeHelper::updateEditViewWithObjectAtKeyPathWithFormat(holder, Value(item), "photo", "t[photo]");
    const std::string again = KXDataTypeHelper::getValueFromEditViewForTypeAndFormat(holder, 1, "t[photo]").str();
    EXPECT_TRUE(plat::Image::fromFile(kx::KXURL::pathForFileUrlString(again))) << again;
    std::filesystem::remove_all(home);
}

}  // namespace
