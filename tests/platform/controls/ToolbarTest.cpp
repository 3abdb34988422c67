// Tool bar layout: margins, gaps and flexible spaces, and the items' views coming and going.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/UiFixture.h"

namespace plat::test {
namespace {

using Toolbars = UiTest;

kx::Ref<BarButtonItem> flex() { return BarButtonItem::withSystemItem(BarButtonSystemItem::FlexibleSpace); }
kx::Ref<BarButtonItem> text(const char* t) { return BarButtonItem::withTitle(t, BarButtonItemStyle::Bordered); }

TEST_F(Toolbars, FlexibleSpacesShareTheRest) {
    // The bar is 320 wide and 44 high, which gives the centres checked below: 160 across and 22
    // down, in the bar's own coordinates.
    auto bar = addView<Toolbar>(window, Rect(0, 436, 320, 44));
    auto a = text("Left");
    auto b = text("Right");
    struct Case {
        const char* name;
        std::vector<kx::Ref<BarButtonItem>> items;
        double aMinX, bMaxX;  // -1: not checked
    } cases[] = {
        {"packed left", {a, b, flex()}, Toolbar::kMargin, -1},
        {"packed right", {flex(), a, b}, -1, 320 - Toolbar::kMargin},
        {"spread", {a, flex(), b}, Toolbar::kMargin, 320 - Toolbar::kMargin},
    };
    // The rows share one bar and the same two items, so each setItems after the first also has to
    // undo the arrangement before it.
    for (const auto& c : cases) {
        bar->setItems(c.items);
        turn();
        Rect fa = a->view()->frame(), fb = b->view()->frame();
        // A button's width depends on its title, so a position is known beforehand just for an
        // edge that is pushed against a margin.
        if (c.aMinX >= 0) {
            EXPECT_DOUBLE_EQ(fa.minX(), c.aMinX) << c.name;
        }
        if (c.bMaxX >= 0) {
            EXPECT_DOUBLE_EQ(fb.maxX(), c.bMaxX) << c.name;
        }
        // In "spread" the flexible space lies between the buttons and takes up the rest; in the
        // other rows they are neighbours, one fixed gap apart. The name is made a std::string
        // because comparing two character pointers would compare addresses.
        if (std::string(c.name) != "spread") {
            EXPECT_DOUBLE_EQ(fb.minX() - fa.maxX(), Toolbar::kGap) << c.name;
        }
        EXPECT_DOUBLE_EQ(fa.midY(), 22) << c.name << ": centred in the bar";
    }
    // Centred between two flexible spaces.
    bar->setItems({flex(), a, flex()});
    turn();
    EXPECT_NEAR(a->view()->frame().midX(), 160, 0.01);
    EXPECT_EQ(b->view()->superview(), nullptr) << "an item that left takes its view along";
}

TEST_F(Toolbars, ItemsRunTheirActionsWhileEnabled) {
    auto bar = addView<Toolbar>(window, Rect(0, 436, 320, 44));
    int runs = 0;
    // The tag is set after the action is handed over, and the action must still see 7: it gets the
    // live item as its sender when it runs.
    auto item = BarButtonItem::withSystemItem(BarButtonSystemItem::Add, [&](BarButtonItem& sender) {
        EXPECT_EQ(sender.tag(), 7);
        ++runs;
    });
    item->setTag(7);
    bar->setItems({item});
    turn();
    ASSERT_TRUE(app->tapView(*item->view()));
    EXPECT_EQ(runs, 1);
    item->setEnabled(false);
    clock->advance(1);
    // The result of this tap is left aside; what counts is that the disabled item's action does
    // not run.
    app->tapView(*item->view());
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(item->view()->dumpText(), "+");
    // A flexible space takes part in layout but has no view, so code that walks over a bar's items
    // must allow for null.
    EXPECT_EQ(BarButtonItem::withSystemItem(BarButtonSystemItem::FlexibleSpace)->view(), nullptr);
}

}  // namespace
}  // namespace plat::test
