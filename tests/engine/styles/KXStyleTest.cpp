// The style record: colour and gradient strings, overlay and completion, sizes, and the
// colour fallbacks through "global".
#include "engine/ui/KXStyle.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/config/ConfigTestContext.h"
#include "engine/config/KXConfig.h"
#include "engine/ui/KXGradient.h"
#include "engine/ui/KXStyleManager.h"
#include "support/ConsoleLogCapture.h"

using kx::KXStyle;
using kx::Value;
using plat::Color;

namespace {

// Channels are 0 to 255 in red, green, blue, alpha order, while the strings put alpha first, so
// "#80ff0000" is expected as (255, 0, 0, 128). Dividing by 255.0 keeps the fractions; an integer
// division would turn every channel below 255 into 0.
Color rgba255(int r, int g, int b, int a) { return Color::rgba(r / 255.0, g / 255.0, b / 255.0, a / 255.0); }

// A null uid leaves uid_ unset, which is not the same as an empty uid.
kx::Ref<KXStyle> style(const char* uid) {
    auto s = std::make_shared<KXStyle>();
    if (uid) s->uid_ = uid;
    return s;
}

}  // namespace

// Eight digits are read as alpha, red, green, blue, and six digits get alpha 255. A wrong length
// and an empty string end differently: the first is transparent black, the second the platform's
// black colour.
TEST(KXStyleColors, ColorStringsReadEveryFormAndClampBadOnes) {
    struct Case {
        Value text;
        Color expected;
        const char* log;  // expected log line, or null for none
    };
    const Case cases[] = {
        {Value("#80ff0000"), rgba255(255, 0, 0, 128), nullptr},
        {Value("ff0000"), rgba255(255, 0, 0, 255), nullptr},
        {Value("#00ff00"), rgba255(0, 255, 0, 255), nullptr},
        {Value("0000ff80"), rgba255(0, 255, 128, 0), nullptr},  // no "#": still alpha first
        // Wrong lengths read as -1 everywhere and clamp to transparent black.
        {Value("#12345"), rgba255(0, 0, 0, 0), "[C] Invalid color string: #12345"},
        {Value("#1234567890"), rgba255(0, 0, 0, 0), "[C] Invalid color string: #1234567890"},
        // strtol stops at the first non-digit: "zz" is 0, "1z" is 1.
        {Value("#zz1z0010"), rgba255(1, 0, 16, 0), nullptr},
        {Value(""), Color::blackColor(), "[W] Empty color string specified, substituting black."},
        {Value(), Color::blackColor(), nullptr},
        {Value("%(90,#cc94a3ae,0.0,#ccb3bcc4,1.0)"), rgba255(0x94, 0xa3, 0xae, 0xcc), nullptr},
    };
    for (const Case& c : cases) {
        // Opened anew for each row, so the counts below see only what this row logged.
        log_test::ConsoleLogCapture log;
        Color got = KXStyle::colorFromColorString(c.text);
        EXPECT_EQ(got, c.expected) << c.text.description() << " gave " << got.description();
        if (c.log) {
            // Exactly one line, although a colour has four components: a reader that complained
            // once per component would fail here.
            EXPECT_EQ(log.count(c.log), 1) << log.all();
        } else {
            // The rows without a log line must stay silent. That includes "#zz1z0010", whose
            // digits are bad but whose length is right.
            EXPECT_EQ(log.all(), "") << c.text.description();
        }
    }
}

// The readers give 0 to 255, or -1 when the string cannot be read. A gradient string is read
// through its first colour.
TEST(KXStyleColors, ComponentReadersAndWriters) {
    const Value gradient("%(90,#cc94a3ae,0.0,#ccb3bcc4,1.0)");
    // The first stop is #cc94a3ae, and 0xcc is 12 * 16 + 12 = 204.
    EXPECT_EQ(KXStyle::alphaComponentFromColorString(gradient), 204);
    EXPECT_EQ(KXStyle::colorStringWithoutAlphaFromColorString(gradient), "#94a3ae");
    EXPECT_EQ(KXStyle::colorStringWithoutAlphaFromColorString(Value("abcdef")), "#abcdef");
    // Four digits are a wrong length, so the result is an empty string and not a partly read
    // colour.
    EXPECT_EQ(KXStyle::colorStringWithoutAlphaFromColorString(Value("#1234")), "");
    EXPECT_EQ(KXStyle::alphaComponentFromColorString(Value("#abcdef")), 255);
    // Alpha is 1, red 2, green 3 and blue 4, so a reader that took red from the first pair would
    // give 1.
    EXPECT_EQ(KXStyle::redComponentFromColorString(Value("#01020304")), 2);
    EXPECT_EQ(KXStyle::blueComponentFromColorString(Value("#01020304")), 4);
    // The component reader reports -1 for an empty string, though colorFromColorString substitutes
    // black for the same input.
    EXPECT_EQ(KXStyle::alphaComponentFromColorString(Value("")), -1);
    // An absent string reads as opaque black.
    EXPECT_EQ(KXStyle::alphaComponentFromColorString(Value()), 255);
    EXPECT_EQ(KXStyle::redComponentFromColorString(Value()), 0);

    // Values are clamped before they are written: 300 becomes ff, -5 becomes 00, 16 is 10 and 255
    // is ff.
    EXPECT_EQ(KXStyle::colorStringFromAlphaRedGreenBlue(300, -5, 16, 255), "#ff0010ff");
    EXPECT_EQ(KXStyle::colorStringFromRedGreenBlue(1, 2, 3), "#ff010203");

    EXPECT_TRUE(KXStyle::isColorStringDark(Value("#ff000000")));
    EXPECT_FALSE(KXStyle::isColorStringDark(Value("#ffffffff")));
    // sqrt(0.691) * 156 = 129.7 is dark, 157 gives 130.5 which is not.
    EXPECT_TRUE(KXStyle::isColorStringDark(Value("#009c00")));
    // 0x9c is 156 and 0x9d is 157, so these two neighbours pin the limit between 129.7 and 130.5
    // for pure green.
    EXPECT_FALSE(KXStyle::isColorStringDark(Value("#009d00")));
    // The first stop decides: it is a dark blue, and the white last stop does not count.
    EXPECT_TRUE(KXStyle::isColorStringDark(Value("%(0,#ff000080,0.0,#ffffffff,1.0)")));
}

// A gradient string is an angle followed by pairs of colour and location, so a valid one has an
// odd number of items, at least three: 1 + 2 for one stop, 1 + 4 for two. The "%(" and the closing
// bracket are both required.
TEST(KXStyleColors, GradientStrings) {
    struct Case {
        const char* text;
        bool gradient;
    };
    const Case cases[] = {
        {"%(90,#ff000000)", false},            // two items
        {"%(90,#ff000000,0.0)", true},         // three
        {"%(90,#ff000000,0.0,#ffffffff)", false},  // four
        {"%(270,#ffff0000,0.3,#ffff9f9f,1.0)", true},
        {"%()", false},
        {"(90,#ff000000,0.0)", false},
        {"%(90,#ff000000,0.0", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(KXStyle::isColorStringGradient(Value(c.text)), c.gradient) << c.text;
    EXPECT_FALSE(KXStyle::isColorStringGradient(Value()));

    {
        log_test::ConsoleLogCapture log;
        // The trailing comma makes a fifth, empty item. The count is then valid, which is why
        // nothing is logged here, unlike in the next block.
        auto g = KXStyle::gradientFromColorString(Value("%(45,#ff000000,0.0,#ffffffff,)"));
        ASSERT_TRUE(g);
        ASSERT_EQ(g->numberOfColorStops(), 2u);
        // Starts at -1 so that the 0.0 expected below can only come from the call. The colour
        // pointer is null because only the location is asked for.
        double location = -1;
        g->getColorLocationAtIndex(nullptr, &location, 1);
        EXPECT_EQ(location, 0.0);  // the empty last stop reads as 0
        EXPECT_EQ(log.count("Invalid gradient color string"), 0);
    }
    {
        log_test::ConsoleLogCapture log;
        const Value text("%(45,#ff000000,0.0,#ffffffff)");
        // Four items fail isColorStringGradient, yet a gradient is still built: the stop without a
        // location lands at 1.0 and the string is logged as invalid.
        auto g = KXStyle::gradientFromColorString(text);
        ASSERT_TRUE(g);
        ASSERT_EQ(g->numberOfColorStops(), 2u);
        Color second;
        double location = -1;
        g->getColorLocationAtIndex(&second, &location, 1);
        EXPECT_EQ(location, 1.0);
        EXPECT_EQ(second, Color::whiteColor());
        EXPECT_EQ(log.count("[C] Invalid gradient color string: %(45,#ff000000,0.0,#ffffffff)"), 1);
        EXPECT_DOUBLE_EQ(KXStyle::gradientAngleFromColorString(text), 45.0);
    }
    // With no angle to read, the result is 90.
    EXPECT_DOUBLE_EQ(KXStyle::gradientAngleFromColorString(Value("%()")), 90.0);
    {
        log_test::ConsoleLogCapture log;
        // An angle without a colour gives a fixed black string, so the caller still gets a colour,
        // and the problem shows only in the log.
        EXPECT_EQ(KXStyle::firstColorStringFromGradientColorString(Value("%(90)")), "#000000");
        EXPECT_EQ(log.count("[C] Invalid gradient color string: %(90)"), 1);
    }
}

// addStyle lets the values set in its argument win, while completeFromStyle lets the receiver's
// own values win. A generation counts the overlays since a colour slot was last set, and an
// overlay that sets the slot puts it back to 0.
TEST(KXStyleRecord, OverlayAgesUnsetColoursAndTakesWhatIsSet) {
    auto base = style("base");
    base->fontName_ = "Helvetica";
    base->fontSize_ = 12;
    base->setForeColor("#ff111111");
    base->setBackColor("#ff222222");
    base->elementAlignment_ = 2;
    base->borderSize_ = 3;

    auto empty = style("empty");
    base->addStyle(*empty);
    EXPECT_EQ(base->uidText(), "base");
    EXPECT_EQ(*base->fontName_, "Helvetica");
    EXPECT_EQ(base->fontSize_, 12);
    EXPECT_EQ(base->elementAlignment_, 2u);
    EXPECT_EQ(base->borderSize_, 3);
    EXPECT_EQ(*base->foreColor(), "#ff111111");
    // The slots base never set age as well, not just fore and back.
    for (int i = 0; i < KXStyle::kColorSlots; ++i) EXPECT_EQ(base->generation(KXStyle::ColorSlot(i)), 1) << i;

    auto over = style("over");
    over->setForeColor("#ff333333");
    over->fontName_ = "";  // empty counts as unset
    over->fontSize_ = 0;   // 0 is a value ("default"), not unset
    over->elementPosition_ = 4;
    over->elementSize_ = -5;
    base->addStyle(*over);
    EXPECT_EQ(*base->fontName_, "Helvetica");
    EXPECT_EQ(base->fontSize_, 0);
    EXPECT_EQ(base->elementPosition_, 4u);
    EXPECT_EQ(base->elementSize_, -5);
    EXPECT_EQ(base->foreUIColor(), rgba255(0x33, 0x33, 0x33, 255));
    // Fore went to 1 with the empty overlay and returned to 0 when the second one set it.
    EXPECT_EQ(base->generation(KXStyle::kFore), 0);
    // Neither overlay set the back colour, so it aged twice: 0, 1, 2.
    EXPECT_EQ(base->generation(KXStyle::kBack), 2);

    // Completion fills only what is unset and leaves the uid and generations.
    auto partial = style("partial");
    partial->setForeColor("#ff444444");
    partial->completeFromStyle(*base);
    EXPECT_EQ(partial->uidText(), "partial");
    EXPECT_EQ(*partial->foreColor(), "#ff444444");
    EXPECT_EQ(*partial->backColor(), "#ff222222");
    EXPECT_EQ(*partial->fontName_, "Helvetica");
    EXPECT_EQ(partial->elementAlignment_, 2u);
    // The back colour came from base, where its generation is 2, but that number is not carried
    // over.
    EXPECT_EQ(partial->generation(KXStyle::kBack), 0);

    // Copies: styleWithStyle drops the uid and generations, copy keeps them; equality of
    // values ignores both.
    auto plain = KXStyle::styleWithStyle(*base);
    EXPECT_FALSE(plain->uid_);
    EXPECT_EQ(plain->generation(KXStyle::kBack), 0);
    EXPECT_TRUE(plain->isEqualToStyle(base.get()));
    EXPECT_FALSE(plain->isEqual(*base));  // the record equality compares the uid too
    auto copy = base->copy();
    EXPECT_EQ(copy->uidText(), "base");
    EXPECT_EQ(copy->generation(KXStyle::kBack), 2);
    EXPECT_TRUE(copy->isEqual(*base));
    // Changes the copy alone, so one differing colour is enough to break the equality of values
    // with base.
    copy->setBorderColor("#ff000000");
    EXPECT_FALSE(copy->isEqualToStyle(base.get()));
    EXPECT_FALSE(copy->isEqualToStyle(nullptr));
}

TEST(KXStyleRecord, SizesAndCodes) {
    struct Border {
        int size;
        unsigned actual;
    };
    // Negative sizes are codes: -1 means no border, -2 gives 1 and -3 gives 2. From 0 up the size
    // is taken as it is, and -999, an unset size, draws 1.
    for (Border b : {Border{-999, 1}, Border{-2, 1}, Border{-1, 0}, Border{3, 3}, Border{-3, 2}, Border{0, 0}}) {
        KXStyle s;
        s.borderSize_ = b.size;
        EXPECT_EQ(s.actualBorderSize(), b.actual) << b.size;
    }
    struct Font {
        float size;
        float actual;
    };
    // Both 0 and the unset -999 give 18. A fraction is cut off and not rounded, so 13.7 becomes
    // 13.
    for (Font f : {Font{0, 18}, Font{-3, 14}, Font{-999, 18}, Font{-6, 28}, Font{13.7f, 13}, Font{-1, 0}}) {
        KXStyle s;
        s.fontSize_ = f.size;
        EXPECT_EQ(s.actualFontSize(), f.actual) << f.size;
    }
    struct Size {
        int code;
        double width, height;
    };
    // Codes outside -1 to -6 get 100 by 30, even a positive number such as 50. The minimum halves
    // the width but keeps the full height: code -4 gives 80 by 90.
    for (Size s : {Size{-1, 0, 0}, Size{-2, 60, 30}, Size{-3, 100, 60}, Size{-4, 160, 90}, Size{-5, 240, 120},
                   Size{-6, 240, 120}, Size{-7, 100, 30}, Size{-999, 100, 30}, Size{0, 100, 30}, Size{50, 100, 30}}) {
        EXPECT_EQ(KXStyle::defaultWidthForSize(s.code), s.width) << s.code;
        EXPECT_EQ(KXStyle::defaultHeightForSize(s.code), s.height) << s.code;
        EXPECT_EQ(KXStyle::minimumWidthForSize(s.code), s.width / 2) << s.code;
        EXPECT_EQ(KXStyle::minimumHeightForSize(s.code), s.height) << s.code;
    }
    EXPECT_EQ(KXStyle::widthForSize(0), 0);
    // Here a positive number is the width itself, unlike in defaultWidthForSize; only negative
    // codes go through the table.
    EXPECT_EQ(KXStyle::widthForSize(77), 77);
    EXPECT_EQ(KXStyle::widthForSize(-4), 160);
    EXPECT_EQ(KXStyle::heightForSize(-4), 90);
}

TEST(KXStyleRecord, SerializesItsKeysAndColoursThroughTheSetters) {
    auto s = style("s");
    s->setValueForKey(Value("#ff0000ff"), "foreColor");
    // The UI colour follows a value assigned by key, so the key path must not bypass what
    // setForeColor does.
    EXPECT_EQ(s->foreUIColor(), Color::blueColor());
    EXPECT_EQ(s->valueForKey("foreColor"), Value("#ff0000ff"));
    EXPECT_TRUE(s->valueForKey("backColor").isAbsent());
    // An unset size is serialized as the number -999, whereas an unset colour is absent.
    EXPECT_EQ(s->valueForKey("fontSize").doubleValue(), -999);
    // Adding or dropping a serialized property changes this count.
    EXPECT_EQ(s->serializableProperties().size(), 14u);
}

// A colour that neither the style nor anything it was completed from sets falls back to
// "global" and then to the default constant, and follows "global" when a configuration with
// another "global" is applied.
TEST(KXStyleRecord, UnsetColoursFallBackToGlobalThenToTheDefaults) {
    config_test::ShownConfig shown;
    auto manager = kx::KXStyleManager::sharedInstance();

    auto s = style("custom");
    s->completeFromStyle(*style("other"));  // completes from nothing: must not pin black
    EXPECT_EQ(s->actionUIColor(), rgba255(0, 0x7a, 0xff, 255));
    EXPECT_EQ(s->foreUIColor(), Color::blackColor());
    EXPECT_EQ(s->backHighlightUIColor(), rgba255(0, 0, 0xee, 255));

    // Setting an empty colour after a real one falls back again instead of caching black.
    s->setBackColor("#ff123456");
    EXPECT_EQ(s->backUIColor(), rgba255(0x12, 0x34, 0x56, 255));
    // Clearing must also discard the colour resolved from "#ff123456"; otherwise the old value
    // would still be returned below.
    s->setBackColor(std::nullopt);
    EXPECT_EQ(s->backUIColor(), Color::whiteColor());  // "global" from the built-in default

    auto config = std::make_shared<kx::KXConfig>();
    auto global = style("global");
    global->setForeColor("#ff00ff00");
    config->addStyle(global);
    kx::KXConfig::apply(config);
    // Nothing was set on s since it last gave black, so the fallback has to be resolved again
    // after a configuration is applied.
    EXPECT_EQ(s->foreUIColor(), Color::greenColor());
    EXPECT_EQ(s->actionUIColor(), rgba255(0, 0x7a, 0xff, 255));  // global completed from kxdefault

    // With no "global" left in the manager, the lookup ends at the default constant and green goes
    // back to black.
    manager->removeAllObjects();
    EXPECT_EQ(s->foreUIColor(), Color::blackColor());
}
