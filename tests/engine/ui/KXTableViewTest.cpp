// The styled table, its cells, the item cell that draws items through a layout and the
// labelled cell: style resolution, badges, grouped backgrounds, reuse, and a styled list of
// items in a window, by tree and by pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <vector>

#include "ViewKitFixture.h"
#include "engine/config/KXConfig.h"
#include "engine/config/KXDisplayDefinition.h"
#include "engine/config/KXSerialize.h"
#include "engine/app/KXConfigManager.h"
#include "engine/ui/KXUserInterface.h"
#include "engine/ui/KXBadgeView.h"
#include "engine/ui/KXCellMetric.h"
#include "engine/ui/KXImageHolder.h"
#include "engine/ui/KXItemCell.h"
#include "engine/ui/KXLabeledCell.h"
#include "engine/ui/KXLayout.h"
#include "engine/ui/KXLayoutLeaf.h"
#include "engine/ui/KXLayoutManager.h"
#include "engine/ui/KXLayoutSplit.h"
#include "engine/ui/KXStyleManager.h"
#include "engine/ui/KXTableView.h"
#include "engine/ui/KXTableViewCell.h"
#include "platform/foundation/FileManager.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/ui/Label.h"
#include "support/ReferenceImage.h"

namespace kxtest {
namespace {

using kx::KXTableView;
using kx::KXTableViewCell;
using kx::Ref;
using kx::Value;
using plat::Color;
using plat::Rect;

// Builds a dictionary from a braced list of key and value pairs. Note the argument order of
// setObjectForKey: the value comes first, the key second. Nested data is made by wrapping an inner
// call, as in {"address", Value(dict({{"city", ...}}))}, which a leaf then reaches with the key
// path "address.city".
Ref<kx::Dictionary> dict(std::initializer_list<std::pair<const char*, Value>> entries) {
    auto d = kx::Dictionary::make();
    for (const auto& [k, v] : entries) d->setObjectForKey(v, Value(k));
    return d;
}

// Rows of item cells drawn through one layout; each row lays the layout out for itself right
// before its cell lays out, as the list screens do.
class ItemRows : public plat::TableViewDataSource, public plat::TableViewDelegate {
public:
    // One entry per section, so its size is the section count: {1, 3} means two sections, the
    // first with one row and the second with three.
    std::vector<long> rowsPerSection{3};
    // Picked by row number modulo the size, ignoring the section: with two sections, row 0 of both
    // shows items[0]. One item can serve a table of many rows. Left empty, each cell gets a null
    // Value.
    std::vector<Value> items;
    // Shared by all the rows. It may stay null, as in the grouped background test; the cells are
    // then given no layout and the layout pass is skipped.
    Ref<kx::KXLayout> layout;
    // Cycled over the rows like the items. An empty list hands each cell no badge text; an empty
    // string inside the list means that one row goes without a badge, since setBadgeText treats it
    // as removal.
    std::vector<std::string> badges;

    long numberOfSectionsInTableView(plat::TableView&) override { return long(rowsPerSection.size()); }
    // The section is not checked against the vector, so it must come from a table that asked
    // numberOfSectionsInTableView first.
    long tableViewNumberOfRowsInSection(plat::TableView&, long section) override { return rowsPerSection[section]; }
    // Makes or reuses a cell and fills it in a fixed order: place and styles, layout and item,
    // then the layout pass, then reset() and applyStyles(), and the badge last. The order matters
    // because the layout pass reads the style just set on the cell, and reset() builds the leaf
    // views from what that pass left in the shared leaves.
    Ref<plat::TableViewCell> tableViewCellForRowAtIndexPath(plat::TableView& table,
                                                            const plat::IndexPath& ip) override {
        // An unchecked cast: this data source may be attached to a KXTableView and nothing else,
        // since the styles are read straight from its fields below.
        auto& kxTable = static_cast<KXTableView&>(table);
        // Null when the queue has nothing to offer or holds a cell of another class; both end in a
        // new cell on the next line.
        auto cell = std::dynamic_pointer_cast<kx::KXItemCell>(table.dequeueReusableCellWithIdentifier("item"));
        if (!cell) cell = std::make_shared<kx::KXItemCell>(plat::TableViewCellStyle::Default, "item");
        // Counted within the section, so each section starts with the plain item style at row 0
        // and takes the alternating one at rows 1, 3 and so on.
        const bool alternating = ip.row % 2 == 1;
        // shared_from_this() needs the table to be owned by a shared_ptr, which the fixture's
        // table() sees to; a table on the stack would throw here.
        cell->setHostTableView(std::static_pointer_cast<KXTableView>(table.shared_from_this()));
        cell->setSection(std::uint32_t(ip.section));
        cell->setRow(std::uint32_t(ip.row));
        // The table must have resolved its styles by now, either by synthesizeStyles() or by its
        // first load; the cell takes the very style object the table holds, which the first load
        // test checks by pointer.
        cell->setStyle(alternating ? kxTable.alternatingItemStyle : kxTable.itemStyle);
        cell->setBadgeStyle(kxTable.badgeStyle);
        cell->setLayout(layout);
        cell->setItem(items.empty() ? Value() : items[std::size_t(ip.row) % items.size()]);
        if (layout) {
            // The leaves hold a single set of bounds and styles for whichever row was laid out
            // last. Without this pass an odd row would pick up the styles left by the even row
            // before it. The height is the same rowHeight the delegate reports, so the leaves fit
            // the cell.
            layout->layoutInRectWithBaseStyleAndBaseLabelStyle(Rect(0, 0, table.bounds().width(), rowHeight),
                                                               cell->style(), kxTable.labelStyle);
        }
        // Asks the cell to place its leaf views again. The cell drops this flag once it has laid
        // them out, so a reused cell would otherwise keep the frames of its former row.
        cell->setLayoutLeaves(true);
        cell->reset();
        cell->applyStyles();
        // Passed on every call, even when there is nothing to show, so that a reused cell loses
        // the badge of its former row.
        cell->setBadgeText(badges.empty() ? std::nullopt
                                          : std::optional<std::string>(badges[std::size_t(ip.row) % badges.size()]));
        return cell;
    }
    double tableViewHeightForRowAtIndexPath(plat::TableView&, const plat::IndexPath&) override { return rowHeight; }
    // Feeds both the delegate's answer and the rect the layout is run in; changing one without the
    // other would leave the leaves too tall or too short for the row.
    double rowHeight = 54;
};

// Fixture for the table, cell and layout tests. Tests register styles with applyStyles, take a
// table from table(), set its style ids, and then resolve them with synthesizeStyles() or a load.
// The ids have no effect on the resolved styles until that second step.
class StyledTable : public ViewKitTest {
protected:
    // The table goes into the window at once but has no data source and no resolved styles yet. It
    // stays there until the test removes it, so a test that loops over tables and looks at pixels
    // has to mind what lies on top.
    Ref<KXTableView> table(plat::TableViewStyle style, Rect frame = Rect(0, 0, 320, 480)) {
        auto t = std::make_shared<KXTableView>(frame, style);
        window->addSubview(t);
        return t;
    }
};

// ---- the table

TEST_F(StyledTable, StylesResolveFromTheIdsOverTheTablesDefaults) {
    // The first two entries are the defaults for a table's rows, found by the table's kind: a
    // plain table reads the KXTableView name and a grouped one the KXGroupedTableView name. The
    // entries "row", "alt" and "hdr" count only where a table names them by id.
    applyStyles({makeStyle("KXTableView.itemStyle", {{"fontSize", Value(17)}}),
                 makeStyle("KXGroupedTableView.itemStyle", {{"fontSize", Value(15)}}),
                 makeStyle("KXTableView.alternatingItemStyle", {{"backColor", Value("#ffeeeeee")}}),
                 makeStyle("row", {{"foreColor", Value("#ff112233")}}),
                 makeStyle("alt", {{"foreColor", Value("#ff445566")}}),
                 makeStyle("hdr", {{"fontSize", Value(20)}})});
    auto m = kx::KXStyleManager::sharedInstance();
    struct Case {
        plat::TableViewStyle style;
        const char* itemId;
        float rowFont;
        const char* rowFore;
        const char* altFore;
    };
    // The third case shows the layering: "row" sets just a fore colour, so the font size 17 still
    // comes from the plain table's default, while the alternating rows take their fore colour from
    // "alt". The first two cases name no ids and differ only in the default size, 17 against 15.
    const Case cases[] = {
        {plat::TableViewStyle::Plain, nullptr, 17, "#ff000000", "#ff000000"},
        {plat::TableViewStyle::Grouped, nullptr, 15, "#ff000000", "#ff000000"},
        {plat::TableViewStyle::Plain, "row", 17, "#ff112233", "#ff445566"},
    };
    for (const Case& c : cases) {
        auto t = table(c.style);
        if (c.itemId) {
            t->itemStyleId = c.itemId;
            t->alternatingItemStyleId = "alt";
            t->headerStyleId = "hdr";
        }
        // Must follow the ids above: it reads them and fills itemStyle, alternatingItemStyle,
        // labelStyle, badgeStyle and, given a header id, headerStyle.
        t->synthesizeStyles();
        EXPECT_EQ(t->itemStyle->fontSize_, c.rowFont);
        EXPECT_EQ(t->itemStyle->uiColor(kx::KXStyle::kFore), kx::KXStyle::colorFromColorString(Value(c.rowFore)));
        EXPECT_EQ(t->alternatingItemStyle->fontSize_, c.rowFont) << "alternating rows inherit the row style";
        EXPECT_EQ(t->alternatingItemStyle->uiColor(kx::KXStyle::kFore),
                  kx::KXStyle::colorFromColorString(Value(c.altFore)));
        // Just the plain table has a default for alternating rows among the styles registered
        // here, so the back colour is left unchecked for the grouped one.
        if (c.style == plat::TableViewStyle::Plain) {
            EXPECT_EQ(t->alternatingItemStyle->colorText(kx::KXStyle::kBack), "#ffeeeeee");
        }
        EXPECT_EQ(t->labelStyle->fontSize_, 11) << "the built-in \"label\"";
        EXPECT_EQ(t->labelStyle->colorText(kx::KXStyle::kFore), "#ff404040");
        EXPECT_EQ(t->badgeStyle->colorText(kx::KXStyle::kBack),
                  m->getStyle(Value("badge"))->colorText(kx::KXStyle::kBack));
        if (c.itemId) {
            ASSERT_TRUE(t->headerStyle);
            EXPECT_EQ(t->headerStyle->fontSize_, 20);
            // "hdr" sets nothing but the size, so a bold font name can only have come from the
            // style beneath it.
            EXPECT_EQ(t->headerStyle->fontNameText(), "Helvetica-Bold") << "over \"tableHeaderFooter\"";
        } else {
            // Without a header id there is no header style at all, not a default one; code that
            // reads headerStyle has to allow for null.
            EXPECT_FALSE(t->headerStyle);
        }
        t->removeFromSuperview();
    }
}

TEST_F(StyledTable, SeparatorsAndBackgroundFollowTheStyles) {
    applyStyles({makeStyle("none", {{"borderSize", Value(-1)}}), makeStyle("zero", {{"borderSize", Value(0)}}),
                 makeStyle("red", {{"borderColor", Value("#ffff0000")}, {"borderSize", Value(2)}}),
                 makeStyle("shade", {{"backColor", Value("%(90,#ff000080,0.0,#ff8080ff,1.0)")}})});
    struct Case {
        const char* id;
        plat::TableViewCellSeparatorStyle separators;
    };
    // The border size decides whether separators show: -1 turns them off and makes their colour
    // clear, while 0 still leaves single lines. Only the "red" case gives the separator a colour
    // of its own to compare.
    const Case cases[] = {{"none", plat::TableViewCellSeparatorStyle::None},
                          {"zero", plat::TableViewCellSeparatorStyle::SingleLine},
                          {"red", plat::TableViewCellSeparatorStyle::SingleLine}};
    for (const Case& c : cases) {
        auto t = table(plat::TableViewStyle::Plain);
        t->itemStyleId = c.id;
        t->synthesizeStyles();
        EXPECT_EQ(t->separatorStyle(), c.separators) << c.id;
        if (std::string(c.id) == "red") {
            EXPECT_EQ(t->separatorColor(), Color::redColor());
        }
        if (std::string(c.id) == "none") {
            EXPECT_EQ(t->separatorColor(), Color::clearColor());
        }
    }
    // A gradient background: a grouped table turns clear; a plain one paints the gradient.
    auto grouped = table(plat::TableViewStyle::Grouped);
    // "shade" is a gradient, which cannot serve as a single background colour, so the grouped
    // table must end up clear and not with one of the gradient's end colours.
    grouped->backgroundStyleId = "shade";
    grouped->synthesizeStyles();
    EXPECT_EQ(grouped->backgroundColor(), Color::clearColor());
    // Plain here means without a background style, not the table's kind: it is a grouped table
    // that must keep the platform's grouped background.
    auto plainGrouped = table(plat::TableViewStyle::Grouped);
    plainGrouped->synthesizeStyles();
    EXPECT_EQ(plainGrouped->backgroundColor(), plat::TableView::groupedBackgroundColor());

    auto plain = table(plat::TableViewStyle::Plain, Rect(0, 0, 100, 100));
    plain->backgroundStyleId = "shade";
    plain->reloadData();  // resolves the styles itself the first time
    ASSERT_TRUE(plain->backgroundStyle);
    turn();
    auto image = window->renderImage();
    // The table is 100 points high, so rows 1 and 99 lie at the two ends of the gradient. It
    // starts at #000080, where blue is about 0.5 and so under 0.6, and ends at #8080ff, where blue
    // is 1 and red about 0.5, above the 0.4 asked for below.
    Color top = pixel(image, 50, 1), bottom = pixel(image, 50, 99);
    EXPECT_LT(top.blue, 0.6);
    EXPECT_GT(bottom.blue, 0.9);
    EXPECT_GT(bottom.red, 0.4) << "the gradient runs from top to bottom";
}

TEST_F(StyledTable, RowBackgroundImagesAndTheirStyles) {
    const char* star = "file://#/Images/RatingOn.png";
    struct Case {
        const char* itemUrl;
        const char* alternatingUrl;
        bool itemImage, alternatingImage;
    };
    // The fallback goes one way: an alternating image alone leaves the ordinary rows without one,
    // as the first case shows.
    const Case cases[] = {
        {nullptr, star, false, true},
        {star, nullptr, true, true},  // the alternating rows fall back to the row image
        {nullptr, nullptr, false, false},
    };
    for (const Case& c : cases) {
        auto t = table(plat::TableViewStyle::Plain);
        if (c.itemUrl) t->itemBackgroundImageUrl = kx::KXTemplateText::ownText(c.itemUrl);
        if (c.alternatingUrl) t->alternatingItemBackgroundImageUrl = kx::KXTemplateText::ownText(c.alternatingUrl);
        t->synthesizeStyles();
        EXPECT_EQ(bool(t->itemBackgroundImage), c.itemImage);
        EXPECT_EQ(bool(t->alternatingItemBackgroundImage), c.alternatingImage);
        if (c.alternatingImage) {
            // No image style id was set, so a loaded image must have brought in "back_image".
            // value_or turns an unset id into an empty text, which makes the check fail with a
            // readable message instead of reading an empty optional.
            EXPECT_EQ(t->alternatingItemBackgroundImageStyleId.value_or(""), "back_image");
        }
        if (c.itemImage) {
            EXPECT_EQ(t->itemBackgroundImageStyleId.value_or(""), "back_image");
        }
    }
    // An image that no longer loads is not kept from the last synthesis.
    auto t = table(plat::TableViewStyle::Plain);
    t->alternatingItemBackgroundImageUrl = kx::KXTemplateText::ownText(star);
    t->synthesizeStyles();
    // Proves that the first image did load. Without it the last check would also pass if nothing
    // had ever been there to drop.
    ASSERT_TRUE(t->alternatingItemBackgroundImage);
    t->alternatingItemBackgroundImageUrl = "file://#/Images/Gone.png";
    t->synthesizeStyles();
    EXPECT_FALSE(t->alternatingItemBackgroundImage);
}

TEST_F(StyledTable, ContentWidthEstimatesAndTheLastTouch) {
    struct Case {
        bool grouped;
        int accessory;
        double index;
        bool editing;
        double width;
    };
    // Each width is what remains of the 320 point frame. The second case loses 10 points with no
    // accessory, index or editing; the first loses 45, with an accessory and a 15 point index; the
    // third, editing with another accessory, loses 70.
    const Case cases[] = {{false, 1, 15, false, 275}, {false, 0, 0, false, 310}, {false, 2, 0, true, 250},
                          {true, 3, 15, false, 280},  {true, 0, 15, true, 275}};
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(KXTableView::estimateContentWidthWithFrameGroupedWithAccessoryWithIndexWidthWithEditing(
                             Rect(0, 0, 320, 480), c.grouped, c.accessory, c.index, c.editing),
                         c.width)
            << c.grouped << c.accessory << c.index << c.editing;
    }
    // The holder is offset by 100 and the table in it by 20, so that a point in table coordinates
    // differs from the same point in the window. The touch at y 40 in the table must be stored as
    // 40 + 20 + 100 = 160, which shows that lastTapPoint is kept in window coordinates.
    auto holder = addView(window, Rect(0, 100, 320, 300));
    auto t = std::make_shared<KXTableView>(Rect(0, 20, 320, 200), plat::TableViewStyle::Plain);
    holder->addSubview(t);
    EXPECT_TRUE(t->pointInsideWithEvent({30, 40}, nullptr));
    EXPECT_EQ(t->lastTapPoint, (plat::Point{30, 160}));
    // y 400 lies below the table's 200 points of height, so the hit test fails and the stored
    // point must not move.
    EXPECT_FALSE(t->pointInsideWithEvent({30, 400}, nullptr));
    EXPECT_EQ(t->lastTapPoint, (plat::Point{30, 160})) << "a miss leaves it";
}

// ---- the cell

TEST_F(StyledTable, ABadgeComesGoesAndKeepsItsView) {
    // Follows one badge through its life: made with the first text, untouched by the same text,
    // resized for a longer one, and dropped for an empty one. The local reference keeps the view
    // alive past its removal, so that its missing superview can be checked at the end.
    auto cell = addView<KXTableViewCell>(window, Rect(0, 0, 320, 44));
    auto badgeStyle = kx::KXStyleManager::sharedInstance()->getStyle(Value("badge"));
    cell->setBadgeStyle(badgeStyle);
    cell->setBadgeText(std::string("7"));
    auto badge = cell->badgeView();
    ASSERT_TRUE(badge);
    EXPECT_EQ(badge->style(), badgeStyle);
    EXPECT_EQ(badge->superview(), cell);
    // Clears the mark left by the first text, so the check below shows what the second call alone
    // does.
    cell->setNeedsReset(false);
    cell->setBadgeText(std::string("7"));
    EXPECT_FALSE(cell->needsReset()) << "the same text changes nothing";
    cell->setBadgeText(std::string("123"));
    // The view is kept and changed in place; a cell that made a new badge for each text would fail
    // here.
    EXPECT_EQ(cell->badgeView(), badge);
    EXPECT_GT(badge->frame().width(), 22);
    // The frame is placed during the cell's layout, so its position can be read only after this
    // turn.
    turn();
    // "badge" is right-aligned at the top.
    EXPECT_DOUBLE_EQ(badge->frame().maxX(), cell->contentView()->bounds().maxX());
    EXPECT_DOUBLE_EQ(badge->frame().minY(), 0);
    // An empty text counts as no badge: the view is let go and badgeText() turns to unset, not to
    // an empty string.
    cell->setBadgeText(std::string());
    EXPECT_FALSE(cell->badgeView());
    EXPECT_FALSE(badge->superview());
    EXPECT_FALSE(cell->badgeText());
}

TEST_F(StyledTable, LabelsAreOpaqueOnlyOverAnOpaqueBackColour) {
    struct Case {
        const char* back;
        bool opaque;
    };
    // The second colour has alpha fe, one step short of opaque, and must already count as
    // translucent. The third is a gradient whose stops are both opaque; it too leaves the labels
    // clear, because no single label colour could match what is painted behind the text.
    const Case cases[] = {{"#ffff0000", true}, {"#feff0000", false}, {"%(90,#ffff0000,0,#ff0000ff,1)", false}};
    for (const Case& c : cases) {
        // The subtitle kind gives the cell a detail label, which the colour checks below need.
        auto cell = std::make_shared<KXTableViewCell>(plat::TableViewCellStyle::Subtitle, "x");
        cell->setStyle(makeStyle(nullptr, {{"backColor", Value(c.back)}, {"foreColor", Value("#ff00ff00")}}));
        cell->applyStyles();
        EXPECT_EQ(cell->textLabel()->backgroundColor(),
                  c.opaque ? std::optional<Color>(Color::redColor()) : std::optional<Color>(Color::clearColor()))
            << c.back;
        EXPECT_EQ(cell->textLabel()->textColor(), Color::greenColor());
        EXPECT_EQ(cell->detailTextLabel()->textColor(), Color::greenColor()) << "the row style without a detail style";
        // A leading percent sign marks the gradient case among these texts, so the table of cases
        // needs no extra column for it.
        EXPECT_EQ(bool(cell->gradient()), c.back[0] == '%') << c.back;
    }
}

TEST_F(StyledTable, GroupedRowsGetRoundedBackgroundsByTheirPlace) {
    auto rows = std::make_shared<ItemRows>();
    // One section with a single row and one with three, so that the four places a row can have in
    // its section each occur once.
    rows->rowsPerSection = {1, 3};
    auto t = table(plat::TableViewStyle::Grouped);
    t->setDataSource(rows);
    t->setDelegate(rows);
    struct Case {
        const char* back;
        const char* border;
        int borderSize;
        bool custom;
    };
    // Against the first case the second changes only the border size and the third only the back
    // colour; either change alone is enough to replace the platform's background with the custom
    // one.
    const Case cases[] = {
        {"#ffffffff", "#ffa8abad", -2, false},  // the defaults keep the platform's look
        {"#ffffffff", "#ffa8abad", 2, true},
        {"#ffffc0c0", "#ffa8abad", -2, true},
    };
    for (const Case& c : cases) {
        applyStyles({makeStyle("row", {{"backColor", Value(c.back)},
                                       {"borderColor", Value(c.border)},
                                       {"borderSize", Value(c.borderSize)}})});
        t->itemStyleId = "row";
        // Called again for each case because the same table is used throughout: reloadData()
        // resolves the styles by itself only the first time, so without this the rows would keep
        // the former case's look.
        t->synthesizeStyles();
        t->reloadData();
        turn();
        struct Place {
            long section, row;
            int position;
        };
        // The expected positions: 3 for a row alone in its section, 0 for the first of several, 1
        // for one in between and 2 for the last.
        const Place places[] = {{0, 0, 3}, {1, 0, 0}, {1, 1, 1}, {1, 2, 2}};
        for (const Place& p : places) {
            auto cell = std::dynamic_pointer_cast<KXTableViewCell>(t->cellForRowAtIndexPath({p.section, p.row}));
            ASSERT_TRUE(cell);
            // The cast gives null both for a cell without a background view and for one with a
            // background of another class, so a null here means that the custom drawing is not in
            // use.
            auto background = std::dynamic_pointer_cast<kx::CustomCellBackgroundView>(cell->backgroundView());
            EXPECT_EQ(bool(background), c.custom) << c.back << c.borderSize;
            if (background) {
                EXPECT_EQ(background->position, p.position) << p.section << "," << p.row;
                EXPECT_EQ(cell->textLabel()->backgroundColor(), Color::clearColor());
            }
        }
    }
    // The last style (pink rows): the top row of the second section is rounded at the top
    // only, the middle row not at all.
    auto image = window->renderImage();
    // Takes the pixel one point inside the row's left edge, at its top or bottom. In a rounded
    // corner that point lies outside the curve and shows what is behind the row; in a square one
    // it shows the row's own colour. The null view converts the frame to window coordinates, which
    // match the rendered image.
    auto cornerOf = [&](long section, long row, bool bottom) {
        auto cell = t->cellForRowAtIndexPath({section, row});
        Rect f = cell->convertRectToView(cell->bounds(), nullptr);
        return pixel(image, f.minX() + 1, bottom ? f.maxY() - 1 : f.minY() + 1);
    };
    const Color pink = kx::KXStyle::colorFromColorString(Value("#ffffc0c0"));
    EXPECT_NE(cornerOf(1, 0, false), pink) << "rounded top corner";
    EXPECT_NEAR(cornerOf(1, 0, true).green, pink.green, 0.02) << "square bottom corner";
    EXPECT_NEAR(cornerOf(1, 1, false).green, pink.green, 0.02) << "a middle row is square";
    EXPECT_NE(cornerOf(1, 2, true), pink) << "rounded bottom corner";
    EXPECT_NE(cornerOf(0, 0, true), pink) << "a single row is rounded all round";
}

TEST_F(StyledTable, APlainRowFillsItsRectAndDrawsItsBottomLine) {
    window->setBackgroundColor(Color::whiteColor());
    struct Case {
        int borderSize;
        bool line;
    };
    // A size of -2 draws a line as 1 does, so the sign alone does not switch the line off.
    const Case cases[] = {{0, false}, {1, true}, {-2, true}};
    for (const Case& c : cases) {
        auto cell = addView<KXTableViewCell>(window, Rect(0, 0, 100, 40));
        cell->setStyle(makeStyle(nullptr, {{"backColor", Value("#ff00ff00")},
                                           {"borderColor", Value("#ffff0000")},
                                           {"borderSize", Value(c.borderSize)}}));
        cell->applyStyles();
        turn();
        auto image = window->renderImage();
        // The row is 40 points high, so 39.5 falls in its last half point, where the bottom line
        // is drawn. The row is pure green and the border pure red, so the red part tells whether
        // the line is there.
        Color bottom = pixel(image, 50, 39.5);
        EXPECT_EQ(bottom.red > 0.9, c.line) << c.borderSize;
        EXPECT_GT(pixel(image, 50, 20).green, 0.9);
        // Taken out so that the next case's row is drawn over the bare window and not over this
        // one.
        cell->removeFromSuperview();
    }
}

// A row that paints every pixel of its bounds opaquely lets the window leave out its own
// background and that of the view it lies in; one that may not must leave them be. Each case
// draws over a red picture and must match the same tree drawn into a fresh one, where nothing
// is left out.
TEST_F(StyledTable, WhatARowHidesIsLeftOutOnlyWhereItPaintsOpaquely) {
    struct Case {
        const char* name;
        const char* backColor;
        const char* borderColor;
        int borderSize;
        bool image = false;
    };
    // The first two cases are opaque throughout and may hide what is behind them. The others bring
    // in alpha through the colour, the line, a gradient stop or an image, or turn the gradient
    // across the row or to a slant. A wrong decision to leave something out shows up as a
    // difference from the fresh drawing.
    const Case cases[] = {
        {"a plain colour with a bottom line", "#fff4f7fb", "#ffc8d0da", 1},
        {"a plain colour without a line", "#fff4f7fb", "#00000000", 0},
        {"a translucent colour", "#80ff8000", "#ffc8d0da", 1},
        {"a translucent bottom line", "#fff4f7fb", "#40000000", 1},
        {"a gradient down the row", "%(90,#ffffffff,0.0,#ffdde6f0,1.0)", "#ffc8d0da", 1},
        {"a gradient across the row", "%(0,#ffffffff,0.0,#ff203040,1.0)", "#ffc8d0da", 1},
        {"a slanted gradient", "%(30,#ffffffff,0.0,#ff203040,1.0)", "#ffc8d0da", 1},
        {"a gradient through a translucent colour", "%(90,#ffffffff,0.0,#20203040,1.0)", "#ffc8d0da", 1},
        {"a background image", "#fff4f7fb", "#ffc8d0da", 1, true},
    };
    const Rect whole = window->bounds();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts a wholly red picture into the window first. Any area that the next drawing wrongly
        // leaves out then keeps its red and cannot pass for the blue holder or the row.
        auto red = addView(window, whole);
        red->setBackgroundColor(Color::redColor());
        turn();
        window->renderImage();
        red->removeFromSuperview();

        auto holder = addView(window, whole);
        holder->setBackgroundColor(Color::blueColor());
        // An opaque row that stays the same in each case, lying above the row under test. The
        // holder behind them is therefore hidden in one part for certain, while the other part
        // depends on the case.
        auto steady = addView<KXTableViewCell>(holder, Rect(0, 0, 320, 240));
        steady->setStyle(makeStyle(nullptr, {{"backColor", Value("#fff4f7fb")}, {"borderSize", Value(0)}}));
        steady->applyStyles();
        auto row = addView<KXTableViewCell>(holder, Rect(0, 240, 320, 240));
        row->setStyle(makeStyle(nullptr, {{"backColor", Value(c.backColor)},
                                          {"borderColor", Value(c.borderColor)},
                                          {"borderSize", Value(c.borderSize)}}));
        if (c.image) {
            // A round dot at alpha 0.7 on a transparent ground: neither its corners nor its middle
            // cover what is behind, so a row carrying it may not be taken as opaque on the
            // strength of its solid back colour.
            plat::GraphicsContext dot(plat::Size{20, 20}, 2, false);
            dot.setFillColor(Color(0.2, 0.6, 0.2, 0.7));
            dot.fillEllipseInRect(Rect(0, 0, 20, 20));
            row->setBackgroundImage(dot.takeImage());
        }
        row->applyStyles();
        turn();
        auto shown = window->renderImage();
        // Same size as the window and drawn at scale 2, so that the two pictures can be compared
        // pixel by pixel.
        plat::GraphicsContext fresh(whole.size, 2, true, nullptr, true);
        window->renderInContext(fresh);
        auto want = fresh.takeImage();

        EXPECT_TRUE(kxtest::samePixels(*shown, *want));
        // Removes the holder with both of its rows, so the next case starts again from the red
        // picture alone.
        holder->removeFromSuperview();
    }
}

// ---- the item cell

Ref<kx::KXLayoutLeaf> textLeaf(const char* uid, const char* keyPath, bool markOnEmpty = false,
                               const char* format = nullptr) {
    // Makes a leaf that reads its value from the item by key path. With a format the data type is
    // 2, otherwise 1; a test that needs another type overwrites it on the returned leaf. Each leaf
    // gets its own display definition, so changing one does not touch its neighbours.
    auto d = std::make_shared<kx::KXDisplayDefinition>();
    d->dataType_ = format ? 2 : 1;
    d->dataSourceKeyPath_ = keyPath;
    d->markOnEmpty_ = markOnEmpty;
    if (format) d->dataTypeFormat_ = format;
    d->preferredHeight_ = 20;
    auto leaf = std::make_shared<kx::KXLayoutLeaf>();
    leaf->uid_ = uid;
    // Equal weights by default, so that sibling leaves have the same claim on the space; tests
    // that want another division set the weight afterwards.
    leaf->weight_ = 1;
    leaf->displayDefinition_ = d;
    return leaf;
}

// Two leaves side by side, the second reading a nested value through "address.city". Each call
// makes new objects but the same uid "two", so a test holding two of these layouts can tell
// whether a cell goes by the layout object or merely by its name.
Ref<kx::KXLayout> twoLeafLayout(bool markOnEmpty = false) {
    auto split = std::make_shared<kx::KXLayoutSplit>();
    split->verticalSplit_ = true;
    split->children_->addObject(Value(textLeaf("name", "name", markOnEmpty)));
    split->children_->addObject(Value(textLeaf("place", "address.city", markOnEmpty)));
    auto layout = std::make_shared<kx::KXLayout>();
    layout->uid_ = "two";
    layout->root_ = Value(split);
    return layout;
}

// One layout serves rows of two alternating styles, switching its leaves' styles back and forth;
// each pass must leave the leaves the styles a layout never used before makes for that base, also
// after a base style was changed in place.
TEST_F(StyledTable, ALayoutServingAlternatingRowStylesGivesEachPassTheStylesOfItsBase) {
    auto even = makeStyle("even", {{"backColor", Value("#ffffffff")}, {"fontSize", Value(15)}});
    auto odd = makeStyle("odd", {{"backColor", Value("%(90,#ffffffff,0.0,#ffdde6f0,1.0)")}, {"fontSize", Value(12)}});
    auto label = makeStyle("lbl", {{"foreColor", Value("#ff102030")}});
    const Rect row(0, 0, 320, 54);
    // Takes the two styles of the "name" leaf as they stand at this moment; the next layout pass
    // may put others in their place, so it is called right after the pass it is to judge.
    auto stylesOf = [](kx::KXLayout& layout) {
        auto leaf = layout.leaves()->objectForKey(Value("name")).as<kx::KXLayoutLeaf>();
        return std::make_pair(leaf->valStyle, leaf->lblStyle);
    };
    struct Step {
        const char* name;
        Ref<kx::KXStyle> base;
        Ref<kx::KXStyle> labelBase;
        std::function<void()> before;
    };
    // The order is part of the test, since each step starts from whatever the earlier ones left in
    // the one reused layout. A change in "before" alters a base style in place, behind the same
    // pointer, so a layout that recognised its base by address alone would hand out old styles.
    // The step that changes odd's size lays out even first, so the stale styles of odd come up one
    // step later.
    const Step steps[] = {
        {"even", even, label, nullptr},
        {"odd", odd, label, nullptr},
        {"even again", even, label, nullptr},
        {"odd again", odd, label, nullptr},
        {"even after a change to it", even, label, [&] { even->setValueForKey(Value("#ff000000"), "backColor"); }},
        {"odd after even changed", odd, label, nullptr},
        {"even before odd without a label base", even, label, nullptr},
        {"odd without a label base", odd, nullptr, nullptr},
        {"odd with its label base back", odd, label, nullptr},
        {"even after odd's size changed", even, label, [&] { odd->setValueForKey(Value(20), "fontSize"); }},
        {"odd after its size changed", odd, label, nullptr},
        {"no base", nullptr, nullptr, nullptr},
        {"even once more", even, label, nullptr},
    };
    auto layout = twoLeafLayout();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Must run ahead of both passes, so that the reused and the fresh layout see the base in
        // the same state. Most steps leave it null, which makes an empty function.
        if (step.before) step.before();
        layout->layoutInRectWithBaseStyleAndBaseLabelStyle(row, step.base, step.labelBase);
        // A layout with nothing remembered serves as the measure: whatever it makes of this base
        // is right by definition, and no expected styles need to be written out by hand.
        auto fresh = twoLeafLayout();
        fresh->layoutInRectWithBaseStyleAndBaseLabelStyle(row, step.base, step.labelBase);
        auto [value, labelStyle] = stylesOf(*layout);
        auto [wantValue, wantLabel] = stylesOf(*fresh);
        // Stops before the comparisons, which follow these pointers.
        ASSERT_TRUE(value && wantValue && labelStyle && wantLabel);
        EXPECT_TRUE(value->isEqualToStyle(wantValue.get())) << value->descriptionText();
        EXPECT_EQ(value->uid(), wantValue->uid());
        EXPECT_TRUE(labelStyle->isEqualToStyle(wantLabel.get())) << labelStyle->descriptionText();
        EXPECT_EQ(labelStyle->uid(), wantLabel->uid());
    }
}

TEST_F(StyledTable, AnItemCellMakesOneViewPerLeafAndRefreshesThemOnReuse) {
    auto layout = twoLeafLayout();
    auto cell = addView<kx::KXItemCell>(window, Rect(0, 0, 320, 50));
    cell->setStyle(kx::KXStyleManager::sharedInstance()->getStyle(Value("global")));
    cell->setLayout(layout);
    cell->setItem(Value(dict({{"name", Value("Ada")}, {"address", Value(dict({{"city", Value("London")}}))}})));
    // The cell does not run the layout itself, so this has to come before reset(): the views take
    // their frames and styles from the leaves.
    layout->layoutInRectWithBaseStyleAndBaseLabelStyle(Rect(0, 0, 320, 50), cell->style(), nullptr);
    cell->reset();
    turn();
    ASSERT_EQ(cell->views().size(), 2u);
    auto name = cell->views().at("name");
    auto place = cell->views().at("place");
    EXPECT_EQ(plat::Window::dumpTree(*name).find("Ada") != std::string::npos, true);
    EXPECT_NE(plat::Window::dumpTree(*place).find("London"), std::string::npos);
    auto& order = cell->contentView()->subviews();
    // Finds a view's place among its siblings, where a higher index is drawn further in front. A
    // view that is missing gives the number of subviews, so it would rank behind none of them.
    auto at = [&](const Ref<plat::View>& v) { return std::find(order.begin(), order.end(), v) - order.begin(); };
    EXPECT_LT(at(name), at(place)) << "later leaves in front";
    auto leaves = layout->leavesByZOrder();
    EXPECT_EQ(name->frame(), leaves[0]->bounds);
    EXPECT_EQ(place->frame(), leaves[1]->bounds);
    // The turn has used up the request to place the leaves; whoever needs it done again must set
    // the flag anew.
    EXPECT_FALSE(cell->layoutLeaves());

    // Only the item changes here. The leaves keep the bounds of the earlier pass, so the existing
    // views can be filled with the new texts without another layout.
    cell->setItem(Value(dict({{"name", Value("Grace")}, {"address", Value(dict({{"city", Value("Arlington")}}))}})));
    cell->reset();
    EXPECT_EQ(cell->views().at("name"), name) << "the same views";
    EXPECT_NE(plat::Window::dumpTree(*name).find("Grace"), std::string::npos);
    EXPECT_NE(plat::Window::dumpTree(*place).find("Arlington"), std::string::npos);

    // A new style rebuilds; the same label style twice does not mark the cell.
    auto labels = makeStyle("lbl");
    cell->setLabelStyle(labels);
    cell->reset();
    // The views were made for the old label style, so a new one must replace them instead of
    // refreshing them. That is the difference from a new item, where the same views stay.
    EXPECT_NE(cell->views().at("name"), name);
    cell->setLabelStyle(labels);
    EXPECT_FALSE(cell->needsReset());
}

// A picture in a leaf keeps its shape, fitted into the leaf, whatever scaling the row's style
// brings (the engine's default stretches); the leaf's own style may ask for another scaling.
TEST_F(StyledTable, APictureInALeafKeepsItsShapeUnlessItsOwnStyleScalesIt) {
    applyStyles({makeStyle("thumb", {{"foreColor", Value("#ff102030")}}), makeStyle("stretched", {{"imageScale", Value(4)}})});
    struct Case {
        unsigned type;
        const char* format;
        const char* ownStyle;
        // 1 stands for fitted with the shape kept, 4 for stretched. "thumb" sets only a colour and
        // so must still give 1; just "stretched", which names a scale itself, may bring 4 through.
        std::uint32_t scale;
    } cases[] = {
        {1, "t[img]", nullptr, 1},
        {1, "t[photo]", nullptr, 1},
        {10, "p[std]", nullptr, 1},
        {1, "t[img]", "thumb", 1},
        {1, "t[img]", "stretched", 4},
    };
    for (const Case& c : cases) {
        auto leaf = textLeaf("pic", "photo", false, c.format);
        // Replaces the type 2 that textLeaf sets whenever it is given a format.
        leaf->displayDefinition_->dataType_ = c.type;
        if (c.ownStyle) leaf->displayDefinition_->styleId_ = c.ownStyle;
        auto layout = std::make_shared<kx::KXLayout>();
        layout->uid_ = "pics";
        layout->root_ = Value(leaf);
        auto cell = addView<kx::KXItemCell>(window, Rect(0, 0, 320, 50));
        cell->setStyle(kx::KXStyleManager::sharedInstance()->getStyle(Value("global")));
        // The precondition of the whole test: if the row's style did not stretch, a result of 1
        // would prove nothing about the leaf holding it back.
        ASSERT_EQ(cell->style()->imageScale_, 4u) << "the row's style stretches";
        cell->setLayout(layout);
        cell->setItem(Value(dict({{"photo", Value("")}})));
        layout->layoutInRectWithBaseStyleAndBaseLabelStyle(Rect(0, 0, 320, 50), cell->style(), nullptr);
        cell->reset();
        turn();
        ASSERT_EQ(cell->views().count("pic"), 1u) << c.format;
        auto holder = std::dynamic_pointer_cast<kx::KXImageHolder>(cell->views().at("pic"));
        ASSERT_TRUE(holder) << c.format;
        EXPECT_EQ(holder->style()->imageScale_, c.scale) << c.format << " " << (c.ownStyle ? c.ownStyle : "");
    }
}

TEST_F(StyledTable, AReusedItemCellSwitchingBetweenTwoRowStylesKeepsTheViewsOfEach) {
    auto layout = twoLeafLayout();
    auto plain = makeStyle("plain");
    auto shaded = makeStyle("shaded");
    auto cell = addView<kx::KXItemCell>(window, Rect(0, 0, 320, 50));
    cell->setLayout(layout);
    std::vector<Ref<plat::View>> before;  // the views shown last
    // Takes the cell through one complete reuse: style, item, layout pass, reset and turn, then
    // checks texts and views, and returns the view of the "name" leaf so that callers can compare
    // identities. The layout variable is captured by reference, so giving it another layout
    // changes what the next call lays out.
    auto show = [&](const Ref<kx::KXStyle>& style, const char* name, const char* city) {
        cell->setStyle(style);
        cell->setItem(Value(dict({{"name", Value(name)}, {"address", Value(dict({{"city", Value(city)}}))}})));
        layout->layoutInRectWithBaseStyleAndBaseLabelStyle(Rect(0, 0, 320, 50), cell->style(), nullptr);
        // The former call's turn cleared this flag, so it is raised again for the views that now
        // come into the cell.
        cell->setLayoutLeaves(true);
        cell->reset();
        turn();
        EXPECT_FALSE(cell->needsReset());
        EXPECT_NE(plat::Window::dumpTree(*cell->views().at("name")).find(name), std::string::npos);
        EXPECT_NE(plat::Window::dumpTree(*cell->views().at("place")).find(city), std::string::npos);
        const auto& shown = cell->contentView()->subviews();
        auto inCell = [&](const Ref<plat::View>& v) { return std::find(shown.begin(), shown.end(), v) != shown.end(); };
        for (const auto& [uid, view] : cell->views()) EXPECT_TRUE(inCell(view)) << uid << " is in the cell";
        // This expects that none of the views shown last are shown now. Two calls in a row with
        // the same style and layout would reuse the views and fail here, so the calls have to
        // alternate.
        for (const auto& view : before) EXPECT_FALSE(inCell(view)) << "the other style's views are out of the cell";
        before.clear();
        for (const auto& [uid, view] : cell->views()) before.push_back(view);
        return cell->views().at("name");
    };
    auto plainName = show(plain, "Ada", "London");
    auto shadedName = show(shaded, "Grace", "Arlington");
    EXPECT_NE(shadedName, plainName) << "another style makes views of its own";
    EXPECT_EQ(show(plain, "Edsger", "Nuenen"), plainName) << "back to the first style: its views, showing the new item";
    EXPECT_EQ(show(shaded, "Barbara", "Boston"), shadedName);
    // Another layout forgets what was kept for the old one.
    auto other = twoLeafLayout();
    // The cell and the variable that the lambda lays out must be switched together; otherwise the
    // cell would show leaves that no pass has given bounds or styles. The new layout has the same
    // uid as the old one, so the cell must go by the object.
    cell->setLayout(other);
    layout = other;
    auto fresh = show(plain, "Alan", "Wilmslow");
    EXPECT_NE(fresh, plainName);
    // Checked for the second style too: the views kept for the style not on show at the time of
    // the switch must be forgotten along with the visible ones.
    EXPECT_NE(show(shaded, "Kathleen", "Dublin"), shadedName);
}

TEST_F(StyledTable, EmptyValuesShowTheirPlaceholders) {
    auto layout = twoLeafLayout(true);
    // One pass is enough for all the cases, because leaf bounds and styles depend on the rect and
    // the base styles and not on the item. Both base styles may be null.
    layout->layoutInRectWithBaseStyleAndBaseLabelStyle(Rect(0, 0, 320, 50), nullptr, nullptr);
    auto bundle = plat::Bundle::mainBundle();
    struct Case {
        Value item;
        const char* nameKey;
        const char* placeKey;
    };
    // The name is present but holds a null object, which has its own placeholder, apart from that
    // of a key that is not there.
    auto nested = dict({{"name", Value(kx::Null{})}, {"address", Value(dict({{"city", Value("")}}))}});
    // The first case has no "address" key at all, so the path "address.city" ends early and the
    // place shows "plcNil". In the third the address is a text and has no "city" to look up, which
    // must come out the same way.
    const Case cases[] = {
        {Value(dict({{"name", Value("")}})), "plcEmpty", "plcNil"},
        {Value(nested), "plcNull", "plcEmpty"},  // a nested empty text is empty, not missing
        // A path through a text: read safely as missing.
        {Value(dict({{"name", Value("")}, {"address", Value("Main Street")}})), "plcEmpty", "plcNil"},
    };
    for (const Case& c : cases) {
        // A new cell for each case, so a placeholder cannot be left over from the case before.
        auto cell = std::make_shared<kx::KXItemCell>(plat::TableViewCellStyle::Default, "item");
        cell->setLayout(layout);
        cell->setItem(c.item);
        cell->reset();
        ASSERT_EQ(cell->views().size(), 2u);
        const std::string nameText = plat::Window::dumpTree(*cell->views().at("name"));
        const std::string placeText = plat::Window::dumpTree(*cell->views().at("place"));
        EXPECT_NE(nameText.find(bundle->localizedString(c.nameKey, "")), std::string::npos) << c.nameKey << " " << nameText;
        EXPECT_NE(placeText.find(bundle->localizedString(c.placeKey, "")), std::string::npos) << placeText;
    }
    // Guards the checks above: if these two placeholders read the same in the bundle, mixing them
    // up would go unnoticed.
    EXPECT_NE(bundle->localizedString("plcNil", ""), bundle->localizedString("plcEmpty", ""));
}

// ---- the labelled cell

TEST_F(StyledTable, ALabeledCellForgetsItsRowOnReuse) {
    // Walks a labelled cell through filling, swapping its value view and reset. The value view
    // joins the content view at a layout and not when it is set, but it leaves as soon as another
    // replaces it.
    auto cell = addView<kx::KXLabeledCell>(window, Rect(0, 0, 320, 44));
    auto metric = std::make_shared<kx::KXCellMetric>();
    metric->labelText = "Name";
    metric->labelCGSize = {40, 16};
    metric->valueCGSize = {100, 20};
    metric->labelWidth = 80;
    cell->setCellMetric(metric);
    auto value = std::make_shared<plat::Label>(Rect::zero());
    value->setText("Ada");
    cell->setValueView(value);
    EXPECT_FALSE(value->superview()) << "joins at the next layout";
    cell->setBadgeText(std::string("3"));
    cell->setIndexPath(plat::IndexPath{0, 4});
    turn();
    EXPECT_EQ(value->superview(), cell->contentView());
    EXPECT_EQ(cell->labelLabel()->text(), "Name");
    EXPECT_GT(value->frame().minX(), cell->labelLabel()->frame().minX()) << "the value beside its label";
    // Setting the view that is already there must not take it out and wait for the next layout, or
    // it would be missing until then.
    cell->setValueView(value);
    EXPECT_EQ(value->superview(), cell->contentView()) << "the same view stays";

    auto other = std::make_shared<plat::Label>(Rect::zero());
    cell->setValueView(other);
    EXPECT_FALSE(value->superview()) << "the old view leaves at once";
    EXPECT_FALSE(other->superview());

    // Clears what belonged to the row: value view, badge, index path and label text, and the
    // metric is exchanged for another. The caller must therefore set these after reset() and not
    // before it.
    cell->reset();
    EXPECT_FALSE(cell->valueView());
    EXPECT_FALSE(cell->badgeView());
    EXPECT_FALSE(cell->indexPath());
    EXPECT_FALSE(cell->labelText());
    EXPECT_NE(cell->cellMetric(), metric);
    // The label is brought up to date during layout, so the old name may be checked for only after
    // this turn.
    turn();
    EXPECT_EQ(cell->labelLabel()->text(), "");
}

// ---- a styled list of items, as a list screen shows it

TEST_F(StyledTable, AStyledListOfItemsDrawnThroughALayout) {
    // "altRows" gives nothing but a back colour; border and font size come to it from "rows",
    // since alternating rows inherit the row style. "names" and "places" are not table styles but
    // are named by the leaves below.
    applyStyles({makeStyle("rows", {{"backColor", Value("#fff4f7fb")},
                                    {"borderColor", Value("#ffc8d0da")},
                                    {"borderSize", Value(1)},
                                    {"fontSize", Value(15)}}),
                 makeStyle("altRows", {{"backColor", Value("%(90,#ffffffff,0.0,#ffdde6f0,1.0)")}}),
                 makeStyle("names", {{"foreColor", Value("#ff1a3350")}, {"fontName", Value("Helvetica-Bold")}}),
                 makeStyle("places", {{"foreColor", Value("#ff5a6a7a")}, {"fontSize", Value(12)}})});
    // Name and place stacked on the left, a star rating on the right.
    auto left = std::make_shared<kx::KXLayoutSplit>();
    left->verticalSplit_ = false;
    left->weight_ = 2;
    auto name = textLeaf("name", "name");
    name->displayDefinition_->styleId_ = "names";
    auto place = textLeaf("place", "address.city");
    place->displayDefinition_->styleId_ = "places";
    left->children_->addObject(Value(name));
    left->children_->addObject(Value(place));
    name->displayDefinition_->preferredWidth_ = 190;
    place->displayDefinition_->preferredWidth_ = 190;
    auto stars = textLeaf("stars", "rating", false, "n[0-5]");
    stars->displayDefinition_->preferredWidth_ = 110;
    stars->displayDefinition_->minimumWidth_ = 90;
    stars->weight_ = 1;
    auto row = std::make_shared<kx::KXLayoutSplit>();
    row->verticalSplit_ = true;
    row->children_->addObject(Value(left));
    row->children_->addObject(Value(stars));
    auto layout = std::make_shared<kx::KXLayout>();
    layout->uid_ = "person";
    layout->root_ = Value(row);
    layout->cellSpacing_ = 4;

    auto rows = std::make_shared<ItemRows>();
    rows->rowsPerSection = {6};
    rows->layout = layout;
    const char* names[] = {"Ada Lovelace", "Grace Hopper", "Alan Turing", "Edsger Dijkstra", "Barbara Liskov",
                           "Donald Knuth"};
    const char* cities[] = {"London", "Arlington", "Wilmslow", "Nuenen", "Boston", "Stanford"};
    for (int i = 0; i < 6; ++i) {
        // The rating runs 5, 4, 3, 2, 1 and then 5 again for the sixth row, since i % 5 starts
        // over, so it stays within the leaf's range of 0 to 5.
        rows->items.push_back(Value(dict({{"name", Value(names[i])},
                                          {"address", Value(dict({{"city", Value(cities[i])}}))},
                                          {"rating", Value(5 - i % 5)}})));
    }
    // One entry per row, so the cycling does not come into play: rows 1 and 4 carry badges and the
    // others none.
    rows->badges = {"", "2", "", "", "12", ""};
    // Six rows of 54 points make 324, which fits into 330; this is why all six cells can be
    // expected among the visible ones below.
    auto t = table(plat::TableViewStyle::Plain, Rect(0, 0, 320, 330));
    t->itemStyleId = "rows";
    t->alternatingItemStyleId = "altRows";
    t->setDataSource(rows);
    t->setDelegate(rows);
    t->reloadData();
    turn();

    const std::string tree = plat::Window::dumpTree(*t);
    // Set the variable to print the view tree when looking into a failure; it does not change the
    // outcome of the test.
    if (std::getenv("KX_SHOW_TREE")) std::cout << tree;
    EXPECT_NE(tree.find("KXItemCell"), std::string::npos) << tree;
    EXPECT_NE(tree.find("text=\"Ada Lovelace\""), std::string::npos) << tree;
    EXPECT_NE(tree.find("text=\"Wilmslow\""), std::string::npos) << tree;
    EXPECT_NE(tree.find("KXRating"), std::string::npos) << tree;
    EXPECT_NE(tree.find("KXBadgeView"), std::string::npos) << tree;
    ASSERT_EQ(t->visibleCells().size(), 6u);
    auto second = std::dynamic_pointer_cast<kx::KXItemCell>(t->cellForRowAtIndexPath({0, 1}));
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->gradient()) << "alternating rows take the gradient";
    EXPECT_EQ(second->badgeView()->text(), "2");

    // Draws the table alone into a context of its own at scale 2, so neither the window's
    // background nor its other views reach the reference picture.
    plat::GraphicsContext ctx(t->bounds().size, 2);
    t->renderInContext(ctx);
    // With a directory given, the picture is also written there for viewing. A failed write fails
    // the test, so the directory has to exist.
    if (const char* dir = std::getenv("KX_SHOTS_DIR")) {
        EXPECT_TRUE(plat::FileManager::writeData(ctx.pngData(), std::string(dir) + "/styled_table.png", true));
    }
    // Compares the drawing with the stored picture of this name; a deliberate change to row
    // drawing, fonts or badges means renewing that picture as well.
    EXPECT_TRUE(matchesReference(ctx, "styledtable"));
}

// A table shown without an explicit reload makes its first rows with resolved styles: the
// row colour fills the row and the separator takes the row's border colour.
TEST_F(StyledTable, TheFirstLoadResolvesTheStylesBeforeMakingRows) {
    applyStyles({makeStyle("rows", {{"backColor", Value("#ff00ff00")},
                                    {"borderColor", Value("#ffff0000")},
                                    {"borderSize", Value(1)}})});
    auto rows = std::make_shared<ItemRows>();
    rows->rowsPerSection = {2};
    rows->layout = twoLeafLayout();
    // One item for two rows, repeated by the modulo in ItemRows. It has no address, so the second
    // leaf finds no value, and as its markOnEmpty_ is off it asks for no placeholder.
    rows->items.push_back(Value(dict({{"name", Value("Ada")}})));
    auto t = table(plat::TableViewStyle::Plain, Rect(0, 0, 320, 200));
    t->itemStyleId = "rows";
    t->setDataSource(rows);
    t->setDelegate(rows);
    // The first load happens in this turn; neither reloadData() nor synthesizeStyles() has been
    // called.
    turn();

    ASSERT_TRUE(t->itemStyle);
    auto first = std::dynamic_pointer_cast<kx::KXItemCell>(t->cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(first);
    // Compares pointers: the cell was given the table's own resolved style, so the styles existed
    // before the row was made and were not replaced afterwards.
    EXPECT_EQ(first->style(), t->itemStyle);
    EXPECT_EQ(t->separatorColor(), Color::rgba(1, 0, 0));
    auto image = window->renderImage();
    // y 20 lies within the first row, which reaches from 0 to 54, well above its bottom line, and
    // x 300 lies far to the right of the short name.
    Color row = pixel(image, 300, 20);
    EXPECT_GT(row.green, 0.9);
    EXPECT_LT(row.red, 0.1);
}

// The demo's headline rows: the text stands in from the row's edges and each box is one line of
// its font high, so no empty band trails a row.
TEST_F(StyledTable, TheDemosHeadlineRowsInsetTheirTextAndLeaveNoBand) {
    Value loaded = kx::KXSerialize::objectFromDataAtPath(std::string(KX_SOURCE_DIR) + "/examples/demo/masterConfig.plist");
    auto config = loaded.as<kx::KXConfig>();
    ASSERT_TRUE(config);
    Ref<kx::KXLayout> layout;
    // Picks the layout by uid from the loaded configuration. Entries of another class are passed
    // over, and if two had the same uid the later one would be used.
    for (const Value& v : config->layouts_->items()) {
        auto l = v.as<kx::KXLayout>();
        if (l && l->uid_ == "headline") layout = l;
    }
    ASSERT_TRUE(layout);
    auto manager = kx::KXConfigManager::sharedInstance();
    manager->setMasterConfigUid(Value("viewkit"));
    manager->setCurrentConfigUid(Value("viewkit"));
    // Applied before the table resolves its styles, so that itemStyle and labelStyle are made with
    // the demo's own definitions in place.
    kx::KXConfig::apply(config);
    auto t = table(plat::TableViewStyle::Plain);
    t->synthesizeStyles();
    const double width = KXTableView::estimateContentWidthWithFrameGroupedWithAccessoryWithIndexWidthWithEditing(
        t->frame(), false, 1, 0, false);
    // The height passed is 0, so the height read from bounds() at the end is what the layout
    // itself needed and not one it was told to fill.
    layout->layoutInRectWithBaseStyleAndBaseLabelStyle(Rect(0, 0, width, 0), t->itemStyle, t->labelStyle);
    double lines = 0;
    for (const char* uid : {"title", "summary"}) {
        auto leaf = layout->leaves()->objectForKey(Value(uid)).as<kx::KXLayoutLeaf>();
        ASSERT_TRUE(leaf) << uid;
        EXPECT_GE(leaf->valueBounds.minX(), 8) << uid << ": text inset from the left edge";
        EXPECT_LE(leaf->valueBounds.maxX(), width - 8) << uid;
        // Rounded up to whole points, then given half a line of tolerance: a line height of 19.2
        // counts as 20 and allows a box of up to 30, while a box two lines high, 40, would fail.
        const double line = std::ceil(kx::KXUserInterface::getFontFromStyle(leaf->valStyle)->lineHeight());
        EXPECT_LE(leaf->valueBounds.height(), line * 1.5) << uid << ": one line, no band";
        lines += line;
    }
    // With line heights of 20 and 17, say, the sum is 37, so the row may be at most 66 points
    // high: 37 + 30 less the 1 added on the left.
    EXPECT_LE(layout->bounds().height() + 1, lines + 30) << "the row is its two lines and their margins";
}

}  // namespace
}  // namespace kxtest
