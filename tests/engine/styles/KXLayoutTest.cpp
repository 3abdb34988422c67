// The layout tree and its algorithm: growing and shrinking splits, automatic heights, labels
// beside, above and below values, roots and panels, clipping, hit tests, and the layout
// manager's built-ins. Rectangles of the larger cases are kept as text goldens in
// tests/fixtures/layouts (KX_UPDATE_GOLDENS=1 rewrites them).
#include "engine/ui/KXLayout.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "engine/config/ConfigTestContext.h"
#include "engine/config/KXConfig.h"
#include "engine/config/KXConfiguredAction.h"
#include "engine/config/KXDisplayDefinition.h"
#include "engine/ui/KXLayoutLeaf.h"
#include "engine/ui/KXLayoutManager.h"
#include "engine/ui/KXLayoutPanel.h"
#include "engine/ui/KXLayoutRoot.h"
#include "engine/ui/KXLayoutSplit.h"
#include "engine/ui/KXStyle.h"
#include "engine/ui/KXStyleManager.h"
#include "engine/ui/KXUserInterface.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/StringDrawing.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "support/ConsoleLogCapture.h"

using kx::KXLayout;
using kx::KXLayoutLeaf;
using kx::KXLayoutSplit;
using kx::Ref;
using kx::Value;
using plat::Rect;

namespace {

// Filled by position in the tests, so the order of the fields matters: uid, preferred size,
// minimum size, the two weights, then the label and its style. A row such as {"a", 100, 20, 0, 0,
// 0, 1} sets verticalWeight, not weight, to 1. Trailing fields that are left out stay 0 or null.
struct LeafSpec {
    std::string uid;
    float pw = 0, ph = 0, mw = 0, mh = 0;
    float weight = 0, verticalWeight = 0;
    const char* label = nullptr;
    const char* labelStyleId = nullptr;
};

// Builds a leaf with a display definition of its own, so a test can change one leaf, for example
// its tap action, without touching another. An empty uid, a null label and a null label style are
// not assigned at all, which leaves the defaults of the layout classes in force.
Ref<KXLayoutLeaf> leaf(const LeafSpec& s) {
    auto d = std::make_shared<kx::KXDisplayDefinition>();
    d->dataType_ = 1;
    d->preferredWidth_ = s.pw;
    d->preferredHeight_ = s.ph;
    d->minimumWidth_ = s.mw;
    d->minimumHeight_ = s.mh;
    if (s.label) d->label_ = s.label;
    if (s.labelStyleId) d->labelStyleId_ = s.labelStyleId;
    auto l = std::make_shared<KXLayoutLeaf>();
    if (!s.uid.empty()) l->uid_ = s.uid;
    l->weight_ = s.weight;
    l->verticalWeight_ = s.verticalWeight;
    l->displayDefinition_ = d;
    return l;
}

// With vertical true the children stand side by side and share the width; with false they are
// stacked and share the height. The two weights are the split's own claim on spare room inside its
// parent and have no bearing on how its children divide theirs.
Ref<KXLayoutSplit> split(bool vertical, std::initializer_list<Ref<kx::KXLayoutNode>> children, float weight = 0,
                         float verticalWeight = 0) {
    auto s = std::make_shared<KXLayoutSplit>();
    s->verticalSplit_ = vertical;
    s->weight_ = weight;
    s->verticalWeight_ = verticalWeight;
    for (const auto& c : children) s->children_->addObject(Value(c));
    return s;
}

// The root is a Value because a layout accepts a single node, an array of roots or, in one test,
// something that is neither. Cell spacing defaults to 0 so that the expected rectangles are plain
// sums of the children's sizes.
Ref<KXLayout> layoutOf(const char* uid, Value root, int cellSpacing = 0) {
    auto l = std::make_shared<KXLayout>();
    l->uid_ = uid;
    l->root_ = std::move(root);
    l->cellSpacing_ = cellSpacing;
    return l;
}

// Every computed rectangle of the last pass, one line per leaf in drawing order.
std::string dump(KXLayout& layout, const Rect& rect) {
    std::ostringstream out;
    out << "layout " << layout.uid().description() << " in " << plat::toString(rect) << " bounds "
        << plat::toString(layout.bounds()) << "\n";
    for (const auto& l : layout.leavesByZOrder()) {
        // The label size is printed next to the label rectangle because the two can differ: for a
        // label beside its value, labelWidth includes the gap of 2 and the rectangle does not.
        out << "  leaf " << l->uid().description() << " bounds " << plat::toString(l->bounds) << " value "
            << plat::toString(l->valueBounds) << " label " << plat::toString(l->labelBounds) << " labelSize {"
            << l->labelWidth << ", " << l->labelHeight << "}\n";
    }
    return out.str();
}

// Compares the text with the stored golden, or, when KX_UPDATE_GOLDENS is set to anything, writes
// the text and returns without comparing. A run with the variable set therefore proves nothing
// about the goldens. The ASSERT leaves only this function, so when a golden cannot be opened the
// caller still goes on to its next case.
void expectGolden(const std::string& name, const std::string& text) {
    const std::string path = std::string(KX_FIXTURES_DIR) + "/layouts/" + name + ".txt";
    if (std::getenv("KX_UPDATE_GOLDENS")) {
        std::ofstream(path) << text;
        return;
    }
    std::ifstream in(path);
    ASSERT_TRUE(in) << "no golden " << path << " (run with KX_UPDATE_GOLDENS=1 to write it)";
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(text, golden.str()) << "golden " << path << " differs (KX_UPDATE_GOLDENS=1 rewrites it)";
}

// The tests call this after a layout step and read the rectangles from the leaf that comes back.
Ref<KXLayoutLeaf> leafNamed(KXLayout& layout, const char* uid) {
    return layout.leaves()->objectForKey(uid).as<KXLayoutLeaf>();
}

// Expected label sizes are measured with the style's own font instead of being written as numbers,
// so the tests do not depend on the metrics of one particular font. The style id must be known to
// the current configuration at the time of the call.
plat::Size measure(const char* text, const char* styleId, double width) {
    auto font = kx::KXUserInterface::getFontFromStyleId(Value(styleId));
    return plat::StringDrawing::sizeWithFontForWidthLineBreakMode(text, *font, width, plat::LineBreakMode::TruncateTail);
}

// gtest builds a new fixture for each test, and with it a new `shown`. No test names that member,
// so whatever it contributes happens when it is constructed and destroyed, around the test body.
class LayoutTest : public ::testing::Test {
protected:
    config_test::ShownConfig shown;
};

}  // namespace

// Three leaves of height 20 leave 40 of the 100 spare. A weighted child gets its own height plus
// weight * 40, and the last weighted child gets whatever remains; without any weight the last
// child takes it all.
TEST_F(LayoutTest, GrowingShareByWeightAndTheLastTakesTheRest) {
    struct Case {
        float w1, w2, w3;
        double h1, h2, h3;  // heights after growing by 40 from 20 each
    };
    // In the fourth row a gets 20 + 0.25 * 40 = 30, b as the last weighted child gets 20 + 30 =
    // 50, and c, without a weight, stays at 20. The heights of each row add up to 100.
    const Case cases[] = {
        {0, 0.5f, 0.5f, 20, 40, 40},
        {1, 0, 0, 60, 20, 20},
        {0, 0, 0, 20, 20, 60},
        {0.25f, 0.25f, 0, 30, 50, 20},  // the last weighted child takes what is left
    };
    for (const Case& c : cases) {
        auto root = split(false, {leaf({"a", 100, 20, 0, 0, 0, c.w1}), leaf({"b", 100, 20, 0, 0, 0, c.w2}),
                                  leaf({"c", 100, 20, 0, 0, 0, c.w3})});
        auto layout = layoutOf("grow", Value(root));
        layout->layoutInRectWithBaseStyleAndBaseLabelStyle({0, 0, 200, 100}, nullptr, nullptr);
        // Slots (before the content takes the preferred height) are read back from the
        // rectangles the leaves were given in pass 2: pass 3 keeps the top of each.
        auto a = leafNamed(*layout, "a"), b = leafNamed(*layout, "b"), cc = leafNamed(*layout, "c");
        // With no cell spacing a slot ends where the next one starts, so the distance between two
        // tops is the slot's height. The leaf's own height would not show it, since content keeps
        // its preferred 20.
        EXPECT_EQ(b->bounds.origin.y - a->bounds.origin.y, c.h1) << c.w1 << "," << c.w2 << "," << c.w3;
        EXPECT_EQ(cc->bounds.origin.y - b->bounds.origin.y, c.h2) << c.w1 << "," << c.w2 << "," << c.w3;
        // The last slot has no successor and is measured to the bottom of the rectangle, at 100.
        EXPECT_EQ(100 - cc->bounds.origin.y, c.h3) << c.w1 << "," << c.w2 << "," << c.w3;
    }
}

TEST_F(LayoutTest, NoLeafEverGetsANegativeSize) {
    // Weights adding up to more than 1, margins wider than the slot, a row measured in a width
    // smaller than the cell spacing: each once gave a leaf a negative width or height.
    struct Case {
        const char* label;
        Ref<KXLayout> layout;
        Rect rect;
    };
    // The widths add up to 60, leaving 40 of the 100 spare. Weight 2 gives a 20 + 2 * 40 = 100,
    // the whole row, so b starts at the right edge and c has nothing left.
    auto overWeighted = split(true, {leaf({"a", 20, 20, 0, 0, 2}), leaf({"b", 20, 20, 0, 0, 1}),
                                     leaf({"c", 20, 20})});
    auto wideMargins = leaf({"m", 10, 20});
    // The two margins take 60 from a slot that is 40 wide, so a plain subtraction would give -20.
    wideMargins->marginLeft_ = wideMargins->marginRight_ = 30;
    const Case cases[] = {
        {"weights over 1", layoutOf("heavy", Value(overWeighted)), {0, 0, 100, 30}},
        {"margins wider than the slot", layoutOf("margins", Value(split(true, {wideMargins}))), {0, 0, 40, 30}},
        {"no width to measure in", layoutOf("narrow", Value(split(false, {leaf({"n", 0, 20, 0, 10})})), 1),
         {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        c.layout->layoutInRectWithBaseStyleAndBaseLabelStyle(c.rect, nullptr, nullptr);
        // Without this check a layout that produced no leaves would pass the loop below without
        // testing anything.
        ASSERT_FALSE(c.layout->leavesByZOrder().empty()) << c.label;
        for (const auto& l : c.layout->leavesByZOrder()) {
            for (const Rect& r : {l->bounds, l->valueBounds}) {
                EXPECT_GE(r.size.width, 0) << c.label << " " << plat::toString(r);
                EXPECT_GE(r.size.height, 0) << c.label << " " << plat::toString(r);
            }
        }
    }
    // The over-weighted first child still takes its share; the last one is left empty, not negative.
    EXPECT_EQ(leafNamed(*cases[0].layout, "b")->bounds.origin.x, 100);
    // The width is exactly 0: the overrun caused by the first child must not reach the last one as
    // a negative rest.
    EXPECT_EQ(leafNamed(*cases[0].layout, "c")->bounds.size.width, 0);
}

// The preferred heights 60 and 40 exceed the offered 80 by 20. The rows show how that excess is
// divided with and without weights, and what happens when the minimum heights do not allow it to
// be removed in full.
TEST_F(LayoutTest, ShrinkingTowardsMinimumSizes) {
    struct Case {
        float w1, w2;
        float mh1, mh2;
        double h;
        double first, second;
    };
    // Without weights a gives up 20 * 60 / 100 = 12 and ends at 48, and b gives up the other 8. In
    // the second row a stops at 55 and b at 30, so together they take 85, more than the 80
    // offered. With weights 0 and 1 b alone gives up 20, and with 0.5 each both give up 10.
    const Case cases[] = {
        // No weights: each gives up in proportion to its height, the last takes the rest.
        {0, 0, 30, 30, 80, 48, 32},
        // Never below the minimum.
        {0, 0, 55, 30, 80, 55, 30},
        // The weighted children can absorb the excess: the weights are the factors.
        {0, 1, 30, 10, 80, 60, 20},
        {0.5f, 0.5f, 10, 10, 80, 50, 30},
    };
    for (const Case& c : cases) {
        auto root = split(false, {leaf({"a", 100, 60, 100, c.mh1, 0, c.w1}), leaf({"b", 100, 40, 100, c.mh2, 0, c.w2})});
        auto layout = layoutOf("shrink", Value(root));
        layout->layoutInRectWithBaseStyleAndBaseLabelStyle({0, 0, 100, c.h}, nullptr, nullptr);
        auto a = leafNamed(*layout, "a"), b = leafNamed(*layout, "b");
        // Both slots are below the preferred heights, so the content keeps the slot's height.
        EXPECT_EQ(a->bounds.size.height, c.first) << c.mh1 << " " << c.w1 << "/" << c.w2;
        // The second child starts where the first one really ends, so a child held at its minimum
        // pushes the next one down instead of being overlapped.
        EXPECT_EQ(b->bounds.origin.y, c.first) << c.mh1 << " " << c.w1 << "/" << c.w2;
        EXPECT_EQ(b->bounds.size.height, c.second) << c.mh1 << " " << c.w1 << "/" << c.w2;
        // The split spans what its children took.
        EXPECT_EQ(root->bounds, Rect(0, 0, 100, c.first + c.second));
    }
    // Children with no height at all: no 0/0 factor.
    auto root = split(false, {leaf({"a", 100, -1, 100, -1}), leaf({"b", 100, -1, 100, -1})});
    auto layout = layoutOf("zero", Value(root));
    // The two steps are called directly, pass 1 first because it gives the children the sizes that
    // shrinking works on. The target height of -10 forces a shrink although the children have
    // nothing to give up, and both must end with height 0 at the top.
    layout->layoutPass1InRect(*root, {0, 0, 100, 0});
    layout->shrinkSplitInsideBounds(*root, {0, 0, 100, -10});
    EXPECT_EQ(leafNamed(*layout, "a")->bounds, Rect(0, 0, 100, 0));
    EXPECT_EQ(leafNamed(*layout, "b")->bounds, Rect(0, 0, 100, 0));
}

// A height of 0 in the rectangle asks the layout to find its own height, which here comes from the
// minimum sizes of the two leaves.
TEST_F(LayoutTest, TheBuiltInNameDescriptionTakesItsHeightFromItsLeaves) {
    auto layout = kx::KXLayoutManager::sharedInstance()->getLayout(Value("Name_Description"));
    ASSERT_EQ(layout->uid().str(), "Name_Description");
    layout->layoutInRectWithBaseStyleAndBaseLabelStyle({0, 0, 320, 0}, nullptr, nullptr);
    auto name = leafNamed(*layout, "Name_Description_0");
    auto description = leafNamed(*layout, "Name_Description_1");
    ASSERT_TRUE(name && description);
    // Each minimum height already includes one cell spacing, hence the -1 in the content heights
    // below. If h0 were 18 and h1 15, the name would cover 1 to 18, the description would start at
    // 19 and end at 33, and the layout would be 34 tall.
    const double h0 = layout->minimumNodeSize(*name).height, h1 = layout->minimumNodeSize(*description).height;
    // A height of 1 would be the spacing alone, with no room for text.
    EXPECT_GT(h0, 1);
    // Each leaf sits one cell spacing in, in a width of 319.
    EXPECT_EQ(name->bounds, Rect(1, 1, 318, h0 - 1));
    EXPECT_EQ(description->bounds, Rect(1, h0 + 1, 318, h1 - 1));
    EXPECT_EQ(name->valueBounds, name->bounds);
    EXPECT_EQ(layout->bounds(), Rect(0, 0, 319, h0 + h1 + 1));
    EXPECT_EQ(name->valStyle->fontSize_, 14);  // "value"
    EXPECT_EQ(description->valStyle->fontSize_, 11);  // "label"
}

// The vertical weight stretches the slot to the full 50, and the slot is 200 wide, but the content
// stays at its preferred 80 by 20 in the top left corner. Growing hands out room; it does not
// stretch what is drawn.
TEST_F(LayoutTest, ContentRectanglesTakeThePreferredSizeAtTheTop) {
    auto root = split(false, {leaf({"a", 80, 20, 0, 0, 0, 1})});
    auto layout = layoutOf("pref", Value(root));
    layout->layoutInRectWithBaseStyleAndBaseLabelStyle({0, 0, 200, 50}, nullptr, nullptr);
    EXPECT_EQ(leafNamed(*layout, "a")->bounds, Rect(0, 0, 80, 20));
    EXPECT_EQ(leafNamed(*layout, "a")->valueBounds, Rect(0, 0, 80, 20));
}

// Positions 2, 3 and 4 put the label beside the value, 1 above it and 5 below it, while 6 shows
// none. The side positions are checked by the same formulas, so they may not differ in the sizes
// they give.
TEST_F(LayoutTest, LabelsBesideAboveBelowAndHidden) {
    auto m = kx::KXStyleManager::sharedInstance();
    struct Case {
        int position;
        const char* label;
    };
    const char* longLabel = "A label much too long to fit in the widest label share";
    const Case cases[] = {{2, "Name"}, {3, "Name"}, {4, "Name"}, {2, longLabel}, {2, "$ITEM(name)"},
                          {2, ""},     {1, "Name"}, {5, "Name"}, {6, "Name"}};
    for (const Case& c : cases) {
        auto config = std::make_shared<kx::KXConfig>();
        auto labelStyle = std::make_shared<kx::KXStyle>();
        labelStyle->uid_ = "lbl";
        labelStyle->elementPosition_ = static_cast<unsigned>(c.position);
        config->addStyle(labelStyle);
        // The style must be applied before the layout runs and before the text is measured, since
        // both look it up by the id "lbl". Each case applies a new configuration, which keeps the
        // position of the previous case from carrying over.
        kx::KXConfig::apply(config);

        auto layout = layoutOf("labels", Value(split(false, {leaf({"a", 200, 30, 0, 0, 0, 0, c.label, "lbl"})})));
        layout->displayLabels_ = true;
        layout->layoutInRectWithBaseStyleAndBaseLabelStyle({0, 0, 320, 0}, nullptr, nullptr);
        auto a = leafNamed(*layout, "a");
        auto measured = measure(*c.label ? c.label : "Yy", "lbl", c.position == 1 || c.position == 5 ? 100 : 100);
        std::string what = std::to_string(c.position) + " " + c.label;
        if (c.position >= 2 && c.position <= 4) {
            // An empty label counts as 0 wide, and a label with a "$" takes the full share of 100
            // whatever its own text measures. The result is then held between 40 and 100, so an
            // empty label still reserves 40 and keeps the values of a column in line.
            double w = *c.label ? measured.width : 0;
            if (std::string(c.label).find('$') != std::string::npos) w = 100;
            w = std::clamp(w, 40.0, 100.0);
            // labelWidth includes the gap of 2 between label and value, but the label's rectangle
            // does not. With w = 40 the leaf reports 42, the rectangle is 40 wide and the value
            // starts 42 to the right of the leaf's edge.
            EXPECT_EQ(a->labelWidth, static_cast<float>(w + 2)) << what;
            EXPECT_EQ(a->labelHeight, *c.label ? static_cast<float>(measured.height) : 0) << what;
            EXPECT_EQ(a->labelBounds.size.width, w) << what;
            EXPECT_EQ(a->valueBounds.origin.x, a->bounds.origin.x + w + 2) << what;
            // The value pays for both label and gap, so the two parts together never reach past
            // the leaf's width.
            EXPECT_EQ(a->valueBounds.size.width, a->bounds.size.width - w - 2) << what;
        } else if (c.position == 1 || c.position == 5) {
            // The leaf grows by the label's height, but its content keeps the preferred
            // height, so the label takes its share of that.
            EXPECT_EQ(a->labelHeight, static_cast<float>(measured.height)) << what;
            EXPECT_EQ(a->labelBounds.size.height, measured.height) << what;
            // The preferred width of 200 less the same gap of 2, here with the label above or
            // below.
            EXPECT_EQ(a->labelBounds.size.width, 198) << what;
            // With a label 13 tall the value keeps 17 of the 30. Above, the label covers 0 to 13
            // and the value 13 to 30; below, the value comes first and the label starts at 17.
            EXPECT_EQ(a->valueBounds.size.height, 30 - measured.height) << what;
            EXPECT_EQ(a->labelBounds.origin.y, c.position == 1 ? 0 : 30 - measured.height) << what;
            EXPECT_EQ(a->valueBounds.origin.y, c.position == 1 ? measured.height : 0) << what;
            // The layout does reserve the extra height, so it is taller than the content of its
            // only leaf.
            EXPECT_EQ(layout->bounds().size.height, 30 + measured.height) << what;
        } else {
            // A hidden label takes no room at all, not even the gap: the value fills the leaf.
            EXPECT_EQ(a->labelBounds, Rect()) << what;
            EXPECT_EQ(a->valueBounds, a->bounds) << what;
        }
    }
    (void)m;
}

// Here the root is the leaf itself, with no split around it, and the height is given instead of
// computed. The label must be measured on this path too, or labelHeight would stay 0 and the label
// would not be seen.
TEST_F(LayoutTest, ALoneLeafAtAFixedHeightStillShowsItsLabel) {
    auto layout = layoutOf("lone", Value(leaf({"a", 200, 30, 0, 0, 0, 0, "Name"})));
    layout->displayLabels_ = true;
    layout->layoutInRectWithBaseStyleAndBaseLabelStyle({0, 0, 320, 44}, nullptr, nullptr);
    auto a = leafNamed(*layout, "a");
    // The leaf names no label style, so the one called "label" applies.
    auto measured = measure("Name", "label", 100);
    EXPECT_EQ(a->labelHeight, static_cast<float>(measured.height));
    EXPECT_EQ(a->labelBounds.size.width, std::clamp(measured.width, 40.0, 100.0));
}

// One layout object is passed over again with changing base styles, as happens when rows
// alternate. The leaf's styles must be replaced when the base changes and kept when it does not.
TEST_F(LayoutTest, LeafStylesFollowTheBaseStyles) {
    auto layout = layoutOf("rows", Value(split(false, {leaf({"a", 100, 20})})));
    auto even = std::make_shared<kx::KXStyle>();
    even->uid_ = "even";
    even->setBackColor("#ffffffff");
    auto odd = std::make_shared<kx::KXStyle>();
    odd->uid_ = "odd";
    odd->setBackColor("#ffeeeeee");
    layout->layoutInRectWithBaseStyleAndBaseLabelStyle({0, 0, 320, 0}, even, nullptr);
    auto a = leafNamed(*layout, "a");
    EXPECT_EQ(*a->valStyle->backColor(), "#ffffffff");
    auto kept = a->valStyle;
    layout->layoutInRectWithBaseStyleAndBaseLabelStyle({0, 0, 320, 0}, even, nullptr);
    EXPECT_EQ(a->valStyle, kept);  // same base: the styles are kept
    layout->layoutInRectWithBaseStyleAndBaseLabelStyle({0, 0, 320, 0}, odd, nullptr);
    EXPECT_EQ(*a->valStyle->backColor(), "#ffeeeeee");
    // The uid of the derived style contains the uid of its base, so styles made from different
    // bases do not share a name.
    EXPECT_EQ(a->valStyle->uid().str(), "$>[odd]+[*]+");
    // Without a base the leaf's own style (here none: "global") and "label".
    layout->layoutInRectWithBaseStyleAndBaseLabelStyle({0, 0, 320, 0}, nullptr, nullptr);
    // Passing no base after "odd" must also undo the earlier result: a leaf that simply kept its
    // last style would still show the odd row's colour.
    EXPECT_EQ(a->valStyle->uid().str(), "global");
    EXPECT_EQ(a->lblStyle->uid().str(), "label");
}

TEST_F(LayoutTest, ClippingAndMisplacedPanelsAreLogged) {
    // The capture has to exist before the layout runs, since it counts the warnings of both
    // passes.
    log_test::ConsoleLogCapture log;
    auto panel = std::make_shared<kx::KXLayoutPanel>();
    panel->uid_ = "inner";
    panel->displayDefinition_ = std::make_shared<kx::KXDisplayDefinition>();
    panel->displayDefinition_->preferredWidth_ = 10;
    panel->displayDefinition_->preferredHeight_ = 10;
    // The panel stands inside a split, where it is handled as an ordinary leaf. The stacked rows
    // need at least 30 + 30 = 60 and are given 40, so the second row crosses the bottom edge.
    auto layout = layoutOf("clip", Value(split(false, {split(true, {leaf({"top", 100, 30, 100, 30}), panel}),
                                                       leaf({"bottom", 100, 30, 100, 30})})));
    layout->layoutInRectWithBaseStyleAndBaseLabelStyle({0, 0, 300, 40}, nullptr, nullptr);
    layout->layoutInRectWithBaseStyleAndBaseLabelStyle({0, 0, 300, 40}, nullptr, nullptr);
    // Two passes give two warnings: the message comes back with every pass and is not limited to
    // the first.
    EXPECT_EQ(log.count("[W] KXLayoutPanels can only be used at the root level. Treating panel 'inner' as an KXLayoutLeaf."),
              2);
    EXPECT_EQ(log.count("[W] Value (bottom) exceeds bounds and will be clipped"), 2) << log.all();
    // The upper row ends at 30, inside the 40, so it must not be reported.
    EXPECT_EQ(log.count("[W] Value (top)"), 0);
    auto bottom = leafNamed(*layout, "bottom");
    // The value is cut at the rectangle's edge, 40 - 30 = 10, although the leaf's minimum height
    // is 30. Clipping comes after the minimum sizes have been honoured.
    EXPECT_EQ(bottom->valueBounds, Rect(0, 30, 100, 10));
}

// Two roots overlap from x = 0: one holds two leaves of width 100, and the other, listed later,
// covers 300 by 40. A point can therefore hit a leaf in each of them.
TEST_F(LayoutTest, HitTestsAnswerForTheLastPass) {
    auto left = leaf({"left", 100, 20, 100, 20});
    auto tapAction = std::make_shared<kx::KXConfiguredAction>();
    tapAction->actionId_ = "open";
    auto right = leaf({"right", 100, 20, 100, 20});
    right->displayDefinition_->tapAction_ = tapAction;
    auto rootA = std::make_shared<kx::KXLayoutRoot>();
    rootA->root_ = split(true, {left, right});
    rootA->width_ = 220;
    rootA->height_ = 40;
    // With the margins set to 0 the leaves start at the root's own corner, which makes the
    // coordinates tested below exact.
    rootA->marginLeft_ = rootA->marginRight_ = rootA->marginTop_ = rootA->marginBottom_ = 0;
    auto over = std::make_shared<kx::KXLayoutRoot>();
    over->root_ = leaf({"over", 300, 40});
    over->width_ = 300;
    over->height_ = 40;
    over->marginLeft_ = over->marginRight_ = over->marginTop_ = over->marginBottom_ = 0;
    auto layout = layoutOf("hits", Value(kx::Array::make({Value(rootA), Value(over)})));
    layout->layoutInRectWithBaseStyleAndBaseLabelStyle({0, 0, 320, 40}, nullptr, nullptr);
    // Roots without a uid are named after the layout and their index in the array.
    EXPECT_EQ(*rootA->uid_, "hits_root_0");
    EXPECT_EQ(*over->uid_, "hits_root_1");

    // The shared edge x = 100 belongs to the first leaf; the later root comes first.
    auto hits = layout->leavesContainingPoint({100, 10});
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0]->uid().str(), "over");
    EXPECT_EQ(hits[1]->uid().str(), "left");
    EXPECT_EQ(layout->displayDefinitionsForPoint({150, 10}).size(), 2u);
    // The leaf with the action lies under "over", which has none. The answer covers all the leaves
    // at the point, not just the topmost.
    EXPECT_TRUE(layout->tapActionDefinedForPoint({150, 10}));
    EXPECT_FALSE(layout->tapActionDefinedForPoint({50, 10}));
    // The point is inside the layout's rectangle but past the right edge of both roots, at 300 and
    // 220.
    EXPECT_TRUE(layout->leavesContainingPoint({310, 10}).empty());
    // Counts the definitions of the whole layout, wherever its leaves lie: left, right and over.
    EXPECT_EQ(layout->displayDefinitions()->count(), 3u);

    // Roots that are neither a node nor an array give empty answers.
    auto odd = layoutOf("odd", Value("text"));
    EXPECT_EQ(odd->rootArray()->count(), 0u);
    // Laying out such a root must do nothing, without failing, and leave no leaves to hit.
    odd->layoutInRectWithBaseStyleAndBaseLabelStyle({0, 0, 320, 0}, nullptr, nullptr);
    EXPECT_TRUE(odd->leavesContainingPoint({1, 1}).empty());
    // A layout that has had no pass yet has empty bounds.
    EXPECT_EQ(layoutOf("none", Value())->bounds(), Rect());
}

// Lays out six cases, compares the dump with the stored text and then checks rules that hold
// whatever the goldens say. This second part still protects a run that rewrites the goldens, where
// the comparison is skipped.
TEST_F(LayoutTest, Goldens) {
    // Three levels, twelve leaves with side labels, cell spacing 1, margins and weights.
    auto threeLevel = [] {
        // The row's weight is passed on as its vertical weight, so it decides how spare height is
        // shared between rows, while the weights of 1 on the outer leaves share spare width inside
        // the row.
        auto row = [](int n, float weight) {
            std::string base = "r" + std::to_string(n);
            std::string a = base + "a", b = base + "b", c = base + "c";
            auto la = leaf({a, 90, 20, 60, 16, 1, 0, "Title"});
            la->marginLeft_ = 2;
            auto lb = leaf({b, 60, 20, 40, 16, 0, 0, "Qty"});
            auto lc = leaf({c, 70, 24, 50, 18, 1, 0, "A long label name"});
            lc->marginBottom_ = 3;
            return split(true, {la, lb, lc}, 0, weight);
        };
        // Only the first half has a vertical weight, and inside it only row 1, so all the spare
        // height of a tall rectangle ends up in row 1. The weight of row 4 matters only if its
        // half receives more than it needs.
        auto top = split(false, {split(false, {row(1, 1), row(2, 0)}, 0, 1), split(false, {row(3, 0), row(4, 1)})});
        auto layout = layoutOf("three", Value(top), 1);
        layout->displayLabels_ = true;
        return layout;
    };
    // `make` builds a new layout for each case, so the three cases that use threeLevel do not
    // share leaves or rectangles.
    struct Case {
        const char* name;
        std::function<Ref<KXLayout>()> make;
        Rect rect;
    };
    // The first three cases run the same tree with automatic height, with height to spare and with
    // too little: four rows whose tallest leaf prefers 24 need at least 96, and 90 is offered.
    const Case cases[] = {
        {"three_level_auto_320", threeLevel, {0, 0, 320, 0}},
        {"three_level_tall_320", threeLevel, {0, 0, 320, 300}},
        {"three_level_short_240", threeLevel, {0, 0, 240, 90}},
        {"grow_weights",
         [] {
             // The same weights as the first row of the growing test: slots of 20, 40 and 40.
             return layoutOf("grow", Value(split(false, {leaf({"a", 100, 20, 0, 0, 0, 0}), leaf({"b", 100, 20, 0, 0, 0, 0.5f}),
                                                          leaf({"c", 100, 20, 0, 0, 0, 0.5f})})));
         },
         {0, 0, 200, 100}},
        {"shrink_proportional",
         [] {
             // The same sizes as the first row of the shrinking test, which end at 48 and 32.
             return layoutOf("shrink", Value(split(false, {leaf({"a", 100, 60, 100, 30}), leaf({"b", 100, 40, 100, 30})})));
         },
         {0, 0, 100, 80}},
        {"roots_and_panels",
         [] {
             auto root = std::make_shared<kx::KXLayoutRoot>();
             // These leaves have no uid of their own, so the dump also records the names they get.
             root->root_ = split(true, {leaf({"", 80, 20, 40, 20, 1}), leaf({"", 80, 20, 40, 20, 1})});
             root->xOrigin_ = 10;
             root->yOrigin_ = 5;
             root->width_ = 200;
             root->height_ = 0;  // as tall as its content, even at a fixed height
             auto panel = std::make_shared<kx::KXLayoutPanel>();
             panel->displayDefinition_ = std::make_shared<kx::KXDisplayDefinition>();
             panel->displayDefinition_->preferredWidth_ = 40;
             // The minimum width is larger than the preferred 40, so the two disagree and the
             // golden records which size results. This panel may also expand to the right and
             // down, unlike `fixed` below.
             panel->displayDefinition_->minimumWidth_ = 60;
             panel->displayDefinition_->preferredHeight_ = 30;
             panel->xOrigin_ = 220;
             panel->expandRight_ = true;
             panel->expandDown_ = true;
             auto fixed = std::make_shared<kx::KXLayoutPanel>();
             fixed->displayDefinition_ = std::make_shared<kx::KXDisplayDefinition>();
             fixed->displayDefinition_->preferredWidth_ = 30;
             fixed->displayDefinition_->preferredHeight_ = 30;
             fixed->xOrigin_ = 0;
             fixed->yOrigin_ = 60;
             // Roots and panels can stand side by side in the array, and at this level a panel is
             // in its proper place.
             auto layout = layoutOf("mixed", Value(kx::Array::make({Value(root), Value(panel), Value(fixed)})), 1);
             return layout;
         },
         {0, 0, 320, 120}},
    };
    for (const Case& c : cases) {
        auto layout = c.make();
        layout->layoutInRectWithBaseStyleAndBaseLabelStyle(c.rect, nullptr, nullptr);
        // The text has to be taken before the second pass, which writes its rectangles into the
        // same leaves.
        std::string text = dump(*layout, c.rect);
        // A second pass over the same objects gives the same rectangles.
        layout->layoutInRectWithBaseStyleAndBaseLabelStyle(c.rect, nullptr, nullptr);
        EXPECT_EQ(dump(*layout, c.rect), text) << c.name;
        expectGolden(c.name, text);
        // Leaves come out in drawing order, top to bottom, and no value has a negative size.
        double lastY = -1;
        for (const auto& l : layout->leavesByZOrder()) {
            EXPECT_GE(l->valueBounds.size.width, 0) << c.name << " " << l->uid().description();
            EXPECT_GE(l->valueBounds.size.height, 0) << c.name << " " << l->uid().description();
            // Only these cases are a single stack of rows; roots and panels have free positions
            // and need not follow each other downwards. Equal values are allowed because the
            // leaves of a row stand side by side.
            if (std::string(c.name).starts_with("three")) {
                EXPECT_GE(l->bounds.origin.y, lastY) << c.name << " " << l->uid().description();
                lastY = l->bounds.origin.y;
            }
        }
    }
}

TEST_F(LayoutTest, ManagerBuiltInsAndFallback) {
    auto m = kx::KXLayoutManager::sharedInstance();
    // Emptying the manager first shows that the built-in layouts come back by themselves when the
    // active layouts are asked for.
    m->removeAllObjects();
    auto layouts = m->activeLayouts();
    EXPECT_TRUE(layouts->objectForKey("Name_Description").as<KXLayout>());
    EXPECT_TRUE(layouts->objectForKey("Description").as<KXLayout>());

    auto mine = layoutOf("mine", Value(leaf({"x", 10, 10})));
    // Has the same uid as a built-in layout. While its configuration is applied it must win over
    // the built-in one, which is checked by identity because the uids are equal.
    auto replaced = layoutOf("Name_Description", Value(leaf({"y", 10, 10})));
    auto config = std::make_shared<kx::KXConfig>();
    config->addLayout(mine);
    config->addLayout(replaced);
    kx::KXConfig::apply(config);
    EXPECT_EQ(m->getLayout(Value("mine")), mine);
    EXPECT_EQ(m->getLayout(Value("Name_Description")), replaced);
    EXPECT_TRUE(m->layoutExists(Value("mine")));

    {
        log_test::ConsoleLogCapture log;
        // An unknown uid gives the "Description" layout and one warning instead of null, so
        // callers can go on to lay out something.
        auto fallback = m->getLayout(Value("missing"));
        ASSERT_TRUE(fallback);
        EXPECT_EQ(fallback->uid().str(), "Description");
        EXPECT_EQ(log.count("[W] KXLayout not found: missing. Using default 'Description' layout"), 1);
    }

    // Applying an empty configuration withdraws both layouts of the previous one. "mine" is gone,
    // and the built-in that had been replaced is visible again.
    kx::KXConfig::apply(std::make_shared<kx::KXConfig>());
    EXPECT_FALSE(m->layoutExists(Value("mine")));
    auto builtIn = m->getLayout(Value("Name_Description"));
    EXPECT_NE(builtIn, replaced);
    EXPECT_EQ(builtIn->uid().str(), "Name_Description");
    EXPECT_EQ(m->getLayout(Value("Description"))->uid().str(), "Description");

    // A configuration made current without being applied, or none at all: still a layout.
    kx::KXConfigManager::sharedInstance()->setMasterConfigUid(Value("fresh"));
    // From here on the current uid is "fresh", for which this test has applied nothing, so the
    // lookups have to find the built-in layouts without the work that applying does.
    kx::KXConfigManager::sharedInstance()->setCurrentConfigUid(Value("fresh"));
    EXPECT_EQ(m->getLayout(Value("Name_Description"))->uid().str(), "Name_Description");
    EXPECT_EQ(m->getLayout(Value("nothing"))->uid().str(), "Description");
    // With the configurations removed as well, the fallback layout must still be found, since
    // lookups of unknown uids end there.
    kx::KXConfigManager::sharedInstance()->removeAllObjects();
    EXPECT_TRUE(m->getLayout(Value("Description")));
}

// These limits are the 40 and 100 used for label widths in the tests above; on a tablet both
// double.
TEST_F(LayoutTest, TabletsGetWiderLabelShares) {
    EXPECT_EQ(KXLayout().minLabelWidth_, 40);
    EXPECT_EQ(KXLayout().maxLabelWidth_, 100);
    // The idiom is read when a KXLayout is constructed, so the flag must be set before `tablet` is
    // created. The objects checked above were built before the change and show the narrower
    // limits.
    kx::KXAppDelegate::appDelegate()->iPadIdiom = true;
    KXLayout tablet;
    EXPECT_EQ(tablet.minLabelWidth_, 80);
    EXPECT_EQ(tablet.maxLabelWidth_, 200);
}
