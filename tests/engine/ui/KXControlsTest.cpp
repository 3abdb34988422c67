// The engine's styled controls: a label placed by its position, a button drawn from a style
// with a placeholder, a text view with a placeholder and its own border, and what the style
// manager and the data types do with them.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/types/KXTypeViews.h"
#include "engine/ui/KXBadgeView.h"
#include "engine/ui/KXButton.h"
#include "engine/ui/KXLabel.h"
#include "engine/ui/KXStyle.h"
#include "engine/ui/KXStyleManager.h"
#include "engine/ui/KXTextView.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/StringDrawing.h"
#include "engine/ui/KXUserInterface.h"
#include "platform/ui/KeyInput.h"
#include "platform/ui/UiFixture.h"

namespace kx {
namespace {

using Controls = plat::test::UiTest;

TEST_F(Controls, LabelPutsItsTextByPosition) {
    KXLabel label(plat::Rect(0, 0, 200, 100));
    label.setText("One line");
    // The qualified call skips KXLabel's own placing and gives the plain height of one line, from
    // which the expected positions are worked out.
    const double h = label.plat::Label::textRectForBoundsLimitedToNumberOfLines(label.bounds(), 1).size.height;
    ASSERT_GT(h, 10);
    struct Case {
        unsigned position;
        double y;
    };
    const Case cases[] = {{2, 0}, {4, 100 - h}, {3, (100 - h) / 2}, {5, (100 - h) / 2}, {0, (100 - h) / 2}};
    for (const auto& c : cases) {
        label.setPosition(c.position);
        plat::Rect r = label.textRectForBoundsLimitedToNumberOfLines(label.bounds(), 1);
        EXPECT_DOUBLE_EQ(r.origin.y, c.y) << "position " << c.position;
        EXPECT_EQ(r.size.width, 200);
    }
    // Drawn where it is placed: at the bottom, the top half stays empty.
    auto shown = addView<KXLabel>(window, plat::Rect(0, 0, 200, 100));
    shown->setText("WWWW");
    shown->setPosition(4);
    shown->setBackgroundColor(plat::Color::whiteColor());
    turn();
    auto image = window->renderImage();
    // Counts dark pixels on the white label. The image has two pixels to a point, so the 100-point
    // label fills rows 0 to 199 and row 100 is its middle.
    auto darkRows = [&](int y0, int y1) {
        int dark = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < 200; ++x) dark += image->pixelAt(x, y).red < 0.5;
        return dark;
    };
    EXPECT_EQ(darkRows(0, 100), 0);
    EXPECT_GT(darkRows(100, 200), 0);
}

TEST_F(Controls, ButtonShowsItsPlaceholderUntilItHasATitle) {
    auto button = addView<KXButton>(window, plat::Rect(10, 10, 200, 44));
    button->setPlaceholder("Choose");
    turn();
    auto placeholder = button->placeholderLabel();
    ASSERT_EQ(placeholder->superview(), button);
    EXPECT_FALSE(placeholder->isHidden());
    EXPECT_EQ(placeholder->text(), "Choose");
    EXPECT_EQ(placeholder->textColor(), plat::Color::lightGrayColor());
    plat::Rect f = placeholder->frame();
    EXPECT_NEAR(f.midY(), 22, 0.5) << "centred vertically";
    EXPECT_GT(f.size.width, 0);
    // The placeholder may take at most 180 of the button's 200 points, which leaves 20 for the
    // sides.
    EXPECT_LE(f.size.width, 180);

    button->setTitleForState("Monday", plat::ControlStateNormal);
    turn();
    EXPECT_TRUE(placeholder->isHidden());
    EXPECT_EQ(button->titleLabel()->text(), "Monday");
}

TEST_F(Controls, ButtonDrawsFromItsStyleOrChrome) {
    auto button = addView<KXButton>(window, plat::Rect(10, 10, 200, 44));
    // An id that names no style falls back to chrome, so the button still has colours to draw
    // with.
    button->setStyleId("no such style");
    button->setTitleForState("Go", plat::ControlStateNormal);
    turn();
    Ref<KXStyle> chrome = KXStyleManager::sharedInstance()->getStyle(Value(kKXStyleChrome));
    EXPECT_EQ(button->drawingStyle(), chrome);
    EXPECT_EQ(button->backgroundColor(), chrome->backUIColor());
    EXPECT_EQ(button->titleLabel()->textColor(), chrome->foreUIColor());
    EXPECT_EQ(button->layer().cornerRadius(), 6);
    EXPECT_TRUE(button->clipsToBounds());
    // The title sits in the middle of the height, inside the border.
    EXPECT_NEAR(button->titleLabel()->frame().midY(), 22, 0.5);

    // The style manager hands a button its style by id and nothing more.
    auto styled = std::make_shared<KXButton>();
    KXStyleManager::setupViewWithStyle(styled, KXStyleManager::sharedInstance()->getStyle(Value("value")));
    EXPECT_EQ(styled->styleId(), std::optional<std::string>("value"));
    // A null style clears the id and does not leave the previous one in place.
    KXStyleManager::setupViewWithStyle(styled, nullptr);
    EXPECT_FALSE(styled->styleId().has_value());
}

TEST_F(Controls, TextViewPlaceholderFollowsTheText) {
    auto tv = addView<KXTextView>(window, plat::Rect(0, 0, 300, 120));
    tv->setPlaceholder("Notes");
    turn();
    auto label = tv->placeholderLabel();
    ASSERT_TRUE(label);
    EXPECT_EQ(label->tag(), KXTextView::kPlaceholderTag);
    EXPECT_EQ(label->frame().origin, (plat::Point{8, 8}));
    EXPECT_EQ(label->textColor(), plat::Color::lightGrayColor());
    // The label is shown and hidden through its alpha, 1 or 0, and not through isHidden() as the
    // button's placeholder is, so checking the hidden flag would prove nothing here.
    EXPECT_EQ(label->alpha(), 1);

    // Typing hides it, deleting shows it again.
    ASSERT_TRUE(tv->becomeFirstResponder());
    // Typed keys take a different route into the view than setText does, and both have to update
    // the placeholder.
    plat::typeText(*tv, "a");
    EXPECT_EQ(label->alpha(), 0);
    tv->deleteBackward();
    EXPECT_EQ(label->alpha(), 1);
    // Text set from code does the same.
    tv->setText("from code");
    EXPECT_EQ(label->alpha(), 0);
    tv->setText("");
    EXPECT_EQ(label->alpha(), 1);

    // Laying out and redrawing again keeps one placeholder.
    tv->setNeedsLayout();
    tv->setNeedsDisplay();
    turn();
    // A second pass that built a new label instead of reusing the old one would leave two subviews
    // with this tag.
    int count = 0;
    for (auto& v : tv->subviews()) count += v->tag() == KXTextView::kPlaceholderTag;
    EXPECT_EQ(count, 1);

    // No placeholder, no label.
    auto plain = addView<KXTextView>(window, plat::Rect(0, 200, 300, 120));
    turn();
    EXPECT_FALSE(plain->placeholderLabel());
}

TEST_F(Controls, TextViewDrawsItsBorderAroundTheBounds) {
    auto tv = addView<KXTextView>(window, plat::Rect(20, 20, 200, 100));
    tv->setBorderWidth(4);
    tv->setBorderColor(plat::Color::redColor());
    tv->setFillColor(plat::Color::blueColor());
    window->setBackgroundColor(plat::Color::whiteColor());
    turn();
    auto image = window->renderImage();
    // Takes window points and doubles them, since the image has two pixels to a point: (120, 21)
    // reads pixel (240, 42).
    auto at = [&](double x, double y) { return image->pixelAt(int(x * 2), int(y * 2)); };
    // The view's top edge is at y 20, so 21 falls within the 4-point border, while (120, 70) is
    // the view's centre.
    EXPECT_GT(at(120, 21).red, 0.9) << "border at the top edge";
    EXPECT_LT(at(120, 21).blue, 0.1);
    EXPECT_GT(at(120, 70).blue, 0.9) << "fill inside";
    // This lies one point in from the corner both ways, so a square corner would show red there.
    // Green alone is enough to prove white, because neither the red border nor the blue fill has
    // any.
    EXPECT_GT(at(21, 21).green, 0.9) << "rounded corner leaves the window's white";
}

TEST_F(Controls, StyleManagerAndDataTypesUseTheEngineControls) {
    Ref<KXStyle> style = std::make_shared<KXStyle>();
    // Colour strings put alpha first, so this is a half transparent red. Setting it by key takes
    // the string form, while the numbers go straight into their fields.
    style->setValueForKey(Value("#80ff0000"), "backColor");
    style->elementPosition_ = 4;
    style->borderSize_ = 2;

    auto label = std::make_shared<KXLabel>();
    KXStyleManager::setupViewWithStyle(label, style);
    EXPECT_EQ(label->position(), 4u);

    auto tv = std::make_shared<KXTextView>();
    KXStyleManager::setupViewWithStyle(tv, style);
    // The style's colour goes to the fill, and the background itself gets alpha 0. That leaves the
    // area outside the rounded corners clear, so the view must not claim to be opaque.
    EXPECT_FALSE(tv->isOpaque());
    EXPECT_EQ(tv->fillColor(), style->backUIColor());
    EXPECT_EQ(tv->borderWidth(), style->actualBorderSize());
    EXPECT_EQ(tv->backgroundColor(), plat::Color::white(1, 0));

    // The data types make these by class name.
    EXPECT_TRUE(std::dynamic_pointer_cast<KXLabel>(KXTypeViews::makeLabel(style)));
    // The casts succeed only for the engine's own classes; a plain platform control would give
    // null.
    EXPECT_TRUE(std::dynamic_pointer_cast<KXButton>(KXTypeViews::makeButton(style)));
    EXPECT_TRUE(std::dynamic_pointer_cast<KXTextView>(KXTypeViews::makeTextView(style)));
}

TEST_F(Controls, BadgeSizesForItsText) {
    Ref<KXStyle> badgeStyle = KXStyleManager::sharedInstance()->getStyle(Value(kKXStyleBadge));
    plat::TextLayoutOptions one;
    one.singleLine = true;
    plat::Size wide = plat::measureText("12345", *KXUserInterface::getFontFromStyle(badgeStyle), one);
    struct Case {
        const char* text;
        plat::Size size;
    };
    // Both sides are at least 22. Longer text adds 15 to its measured width but nothing to its
    // height, so text measured at 40 by 14 would give 55 by 22. The accented letter is one
    // character in two UTF-8 bytes and must not be sized as two.
    const Case cases[] = {
        {"", {22, 22}},
        {"7", {22, 22}},
        {"é", {22, 22}},
        {"12345", {std::max(22.0, wide.width + 15), std::max(22.0, wide.height)}},
    };
    for (const auto& c : cases) {
        auto badge = KXBadgeView::badgeWithText("x");
        // The odd starting frame shows that resizing replaces the size but keeps the origin at
        // (30, 40).
        badge->setFrame(plat::Rect(30, 40, 5, 5));
        badge->resizeWithText(c.text);
        EXPECT_EQ(badge->frame(), (plat::Rect{{30, 40}, c.size})) << c.text;
        EXPECT_EQ(badge->text(), c.text);
    }
    EXPECT_EQ(KXBadgeView::badgeWithText("7")->style(), badgeStyle) << "the style \"badge\" by default";
    EXPECT_EQ(KXBadgeView::badgeWithText("7")->roundness(), 0.4);
}

TEST_F(Controls, BadgeDrawsGradientInsideItsBorder) {
    window->setBackgroundColor(plat::Color::blackColor());
    // The built-in badge: a red gradient inside a white border of 2.
    auto red = KXBadgeView::badgeWithText("42");
    red->setFrame(plat::Rect{{20, 20}, red->frame().size});
    window->addSubview(red);
    // A flat blue badge without a border.
    Ref<KXStyle> flat = std::make_shared<KXStyle>();
    flat->setValueForKey(Value("#ff0000ff"), "backColor");
    // The border colour is white although the width is 0, so a border drawn by mistake would show
    // up as green in the last check.
    flat->setValueForKey(Value("#ffffffff"), "borderColor");
    flat->borderSize_ = 0;
    auto blue = KXBadgeView::badgeWithTextWithStyle("42", flat);
    blue->setFrame(plat::Rect{{120, 20}, blue->frame().size});
    window->addSubview(blue);
    turn();
    auto image = window->renderImage();
    // Takes a point inside the badge, adds the badge's origin in the window and doubles the sum
    // for the image's two pixels per point.
    auto at = [&](const KXBadgeView& b, double x, double y) {
        return image->pixelAt(int((b.frame().minX() + x) * 2), int((b.frame().minY() + y) * 2));
    };
    const double redMid = red->bounds().width() / 2 - 4;  // left of the text
    plat::Color border = at(*red, redMid, 2);
    EXPECT_GT(border.green, 0.9) << "white border";
    plat::Color inside = at(*red, 4.5, 8);
    EXPECT_GT(inside.red, 0.8);
    EXPECT_LT(inside.green, 0.8) << "the gradient's red, not the border";
    plat::Color edge = at(*blue, blue->bounds().width() / 2 - 4, 2);
    EXPECT_GT(edge.blue, 0.9);
    EXPECT_LT(edge.green, 0.1) << "no border drawn at width 0";
}

}  // namespace
}  // namespace kx
