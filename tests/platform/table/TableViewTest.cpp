// The table view stand-in: only visible rows have cells, scrolled-off cells are reused by
// identifier, geometry follows the delegate's heights, selection by tap and by code, accessory
// taps, headers and the index, and what the window draws and dumps.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/Image.h"
#include "platform/runtime/Exception.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/UiFixture.h"

namespace plat::test {
namespace {

// Sections of rows named "s.r"; cells made here are counted.
struct Source : TableViewDataSource {
    std::vector<long> rows{3};
    std::vector<std::optional<std::string>> headers;
    std::vector<std::string> index;
    TableViewCellStyle style = TableViewCellStyle::Default;
    TableViewCellAccessoryType accessory = TableViewCellAccessoryType::None;
    bool giveNull = false;
    // Grows only when a cell is constructed, not when one is dequeued, so tests can tell reuse
    // from creation.
    int made = 0;

    long numberOfSectionsInTableView(TableView&) override { return static_cast<long>(rows.size()); }
    long tableViewNumberOfRowsInSection(TableView&, long s) override { return rows[static_cast<std::size_t>(s)]; }
    kx::Ref<TableViewCell> tableViewCellForRowAtIndexPath(TableView& table, const IndexPath& ip) override {
        if (giveNull) return nullptr;
        // The identifier here must match the one given to the constructor below; otherwise nothing
        // would be found for reuse and made would grow with each row shown.
        auto cell = table.dequeueReusableCellWithIdentifier("row");
        if (!cell) {
            cell = std::make_shared<TableViewCell>(style, "row");
            ++made;
        }
        // A dequeued cell may have shown another row before, so text, detail and accessory are set
        // on each call, whether the cell is new or reused.
        cell->textLabel()->setText(std::to_string(ip.section) + "." + std::to_string(ip.row));
        if (cell->detailTextLabel()) cell->detailTextLabel()->setText("detail");
        cell->setAccessoryType(accessory);
        return cell;
    }
    // A headers list shorter than rows leaves the remaining sections without a title, and the
    // default empty list leaves the whole table without headers.
    std::optional<std::string> tableViewTitleForHeaderInSection(TableView&, long s) override {
        return static_cast<std::size_t>(s) < headers.size() ? headers[static_cast<std::size_t>(s)] : std::nullopt;
    }
    std::vector<std::string> sectionIndexTitlesForTableView(TableView&) override { return index; }
};

// Records the table's callbacks as text in the order they arrive. The two optional functions let a
// test change row heights or veto and redirect a selection; left empty, they keep the standard
// height and accept the row that was tapped.
struct Delegate : TableViewDelegate {
    std::function<double(const IndexPath&)> height;
    std::function<std::optional<IndexPath>(const IndexPath&)> willSelect;
    std::vector<std::string> heard;
    double tableViewHeightForRowAtIndexPath(TableView&, const IndexPath& ip) override {
        // A negative height asks the table for its own row height, which is 44 points in these
        // tests.
        return height ? height(ip) : -1;
    }
    std::optional<IndexPath> tableViewWillSelectRowAtIndexPath(TableView&, const IndexPath& ip) override {
        return willSelect ? willSelect(ip) : ip;
    }
    static std::string text(const char* what, const IndexPath& ip) {
        return std::string(what) + " " + std::to_string(ip.section) + "." + std::to_string(ip.row);
    }
    void tableViewDidSelectRowAtIndexPath(TableView&, const IndexPath& ip) override { heard.push_back(text("select", ip)); }
    void tableViewDidDeselectRowAtIndexPath(TableView&, const IndexPath& ip) override {
        heard.push_back(text("deselect", ip));
    }
    void tableViewAccessoryButtonTappedForRowWithIndexPath(TableView&, const IndexPath& ip) override {
        heard.push_back(text("accessory", ip));
    }
};

class Tables : public UiTest {
protected:
    // The table starts 20 points down the window, so a tap at window y lands at y - 20 in an
    // unscrolled table. Tests change the source after this point and then call reload to make the
    // table read it again.
    void SetUp() override {
        UiTest::SetUp();
        source = std::make_shared<Source>();
        delegate = std::make_shared<Delegate>();
        table = std::make_shared<TableView>(Rect(0, 20, 320, 440));
        table->setDataSource(source);
        table->setDelegate(delegate);
        window->addSubview(table);
    }
    void reload() { table->reloadData(); }
    // The tests take front and back as the topmost and bottommost rows, so this relies on
    // visibleCells being in row order.
    std::vector<std::string> visibleTexts() {
        std::vector<std::string> out;
        for (auto& c : table->visibleCells()) out.push_back(c->textLabel()->text());
        return out;
    }

    std::shared_ptr<Source> source;
    std::shared_ptr<Delegate> delegate;
    kx::Ref<TableView> table;
};

TEST_F(Tables, TenThousandRowsCostOnlyTheVisibleCells) {
    source->rows = {10000};
    reload();
    // 440 points of 44-point rows.
    EXPECT_EQ(table->visibleCells().size(), 10u);
    // There are no headers, so the height is 10000 * 44.
    EXPECT_EQ(table->contentSize().height, 440000);
    EXPECT_EQ(source->made, 10);
    // Scrolling page by page reuses what scrolled away: no new cells after the first page.
    for (int page = 1; page <= 20; ++page) {
        // The extra 22 points stop half-way into a row, so eleven rows show in part. On page 20
        // the offset is 8822: 8822 / 44 = 200.5 and 9262 / 44 = 210.5, which gives rows 200 to
        // 210.
        table->setContentOffset(Point{0, 440.0 * page + 22});
        table->layoutIfNeeded();
        ASSERT_LE(table->visibleCells().size(), 11u);
    }
    // The first page made ten cells, and the half-row offset needs one more at the same time;
    // everything after that has to come from reuse.
    EXPECT_LE(source->made, 11);
    // Page 1 shows rows 10 to 20, none of them on screen before, and takes ten reused cells and
    // one new one. Each of the 19 later pages shares one row with the page before it and needs ten
    // more: 10 + 19 * 10 = 200.
    EXPECT_GE(table->cellsReused(), 200);
    EXPECT_EQ(visibleTexts().front(), "0.200");
    EXPECT_EQ(visibleTexts().back(), "0.210");
    // Cells in the view are exactly the visible ones.
    long cellsInView = 0;
    // The table may hold other subviews, such as headers, so only those that are cells are
    // counted. Cells waiting for reuse must not remain among the subviews, or the count would pass
    // eleven.
    for (auto& v : table->subviews()) cellsInView += dynamic_cast<TableViewCell*>(v.get()) != nullptr;
    EXPECT_EQ(cellsInView, 11);
}

TEST_F(Tables, GeometryFollowsDelegateHeightsAndHeaders) {
    source->rows = {2, 0, 3};
    source->headers = {"First", std::nullopt, "Third"};
    // Only row 2.1 gets a height of its own; -1 keeps the others at 44. Section 1 has neither rows
    // nor a header and so takes up no space.
    delegate->height = [](const IndexPath& ip) { return ip.section == 2 && ip.row == 1 ? 100.0 : -1.0; };
    reload();
    struct Case {
        IndexPath ip;
        Rect rect;
    };
    // Headers are 22 points high. Section 0 has its header at 0 and rows at 22 and 66, ending at
    // 110. Section 2 has its header at 110 and rows at 132, 176 (100 high) and 276, which end at
    // 320, the content height checked below.
    const Case cases[] = {
        {{0, 0}, Rect(0, 22, 320, 44)},   {{0, 1}, Rect(0, 66, 320, 44)},  {{2, 0}, Rect(0, 132, 320, 44)},
        {{2, 1}, Rect(0, 176, 320, 100)}, {{2, 2}, Rect(0, 276, 320, 44)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(table->rectForRowAtIndexPath(c.ip), c.rect) << c.ip.section << "." << c.ip.row;
        // The middle of the row is used so that the lookup does not depend on which of two
        // adjoining rows owns their common edge.
        EXPECT_EQ(table->indexPathForRowAtPoint(Point{5, c.rect.midY()}), c.ip);
    }
    EXPECT_TRUE(table->rectForRowAtIndexPath({1, 0}).isNull());
    EXPECT_EQ(table->rectForHeaderInSection(2), Rect(0, 110, 320, 22));
    EXPECT_FALSE(table->indexPathForRowAtPoint(Point{5, 115}).has_value()) << "a header is no row";
    // The content ends at 320, so this point is inside the 440-point table but below its last row.
    EXPECT_FALSE(table->indexPathForRowAtPoint(Point{5, 330}).has_value());
    EXPECT_EQ(table->contentSize().height, 320);
    EXPECT_EQ(table->numberOfRowsInSection(2), 3);
    EXPECT_THROW(table->numberOfRowsInSection(3), kx::Exception);

    // A height change shows at endUpdates; cells of rows that stay are kept.
    auto kept = table->cellForRowAtIndexPath({0, 0});
    // With each row at 30, section 0 ends at 22 + 60 = 82 and section 2's header at 104, so row
    // 2.2 starts at 104 + 60 = 164.
    delegate->height = [](const IndexPath&) { return 30.0; };
    table->beginUpdates();
    table->endUpdates();
    // The same cell object must come back, with only its frame changed. Asking the data source for
    // a replacement would lose whatever state the cell holds.
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 0}), kept);
    EXPECT_EQ(table->rectForRowAtIndexPath({2, 2}), Rect(0, 164, 320, 30));
    EXPECT_EQ(kept->frame(), Rect(0, 22, 320, 30));
}

TEST_F(Tables, TreeShowsHeadersCellsAndAccessories) {
    source->rows = {1, 1};
    source->headers = {"Fruit", "Veg"};
    source->style = TableViewCellStyle::Subtitle;
    source->accessory = TableViewCellAccessoryType::DisclosureIndicator;
    reload();
    // The whole text is compared, so the order of subviews counts too: cell 1.0 comes before 0.0,
    // and both come before the headers. Row 1.0 starts at 88 because a 22-point header, a 44-point
    // row and the second header lie above it. The accessory narrows the content from 320 to 295,
    // and the labels keep 10 points free on either side of that.
    EXPECT_EQ(Window::dumpTree(*table),
              "UITableView frame={{0, 20}, {320, 440}}\n"
              "  UITableViewCell frame={{0, 88}, {320, 44}}\n"
              "    UIView frame={{0, 0}, {295, 44}}\n"
              "      UIImageView frame={{0, 0}, {0, 0}} hidden\n"
              "      UILabel frame={{10, 3}, {275, 20}} text=\"1.0\"\n"
              "      UILabel frame={{10, 23}, {275, 17}} text=\"detail\"\n"
              "    UIView frame={{300, 14}, {10, 15}}\n"
              "  UITableViewCell frame={{0, 22}, {320, 44}}\n"
              "    UIView frame={{0, 0}, {295, 44}}\n"
              "      UIImageView frame={{0, 0}, {0, 0}} hidden\n"
              "      UILabel frame={{10, 3}, {275, 20}} text=\"0.0\"\n"
              "      UILabel frame={{10, 23}, {275, 17}} text=\"detail\"\n"
              "    UIView frame={{300, 14}, {10, 15}}\n"
              "  UIView frame={{0, 0}, {320, 22}}\n"
              "    UILabel frame={{12, 0}, {296, 22}} text=\"Fruit\"\n"
              "  UIView frame={{0, 66}, {320, 22}}\n"
              "    UILabel frame={{12, 0}, {296, 22}} text=\"Veg\"\n");
}

TEST_F(Tables, TapsSelectThroughTheDelegate) {
    source->rows = {5};
    reload();
    turn();
    // The 20 is the table's top in the window, 44 skips row 0, and 10 lands inside row 1.
    app->tap(Point{100, 20 + 44 + 10});  // row 1
    ASSERT_EQ(table->indexPathForSelectedRow(), (IndexPath{0, 1}));
    EXPECT_TRUE(table->cellForRowAtIndexPath({0, 1})->isSelected());
    app->tap(Point{100, 20 + 3 * 44 + 10});  // row 3
    EXPECT_FALSE(table->cellForRowAtIndexPath({0, 1})->isSelected());
    // The old row's deselection is reported before the new row's selection.
    EXPECT_EQ(delegate->heard, (std::vector<std::string>{"select 0.1", "deselect 0.1", "select 0.3"}));

    // The delegate may redirect or refuse.
    delegate->heard.clear();
    // Row 0 is refused, and a tap on any other row selects row 4 instead.
    delegate->willSelect = [](const IndexPath& ip) -> std::optional<IndexPath> {
        if (ip.row == 0) return std::nullopt;
        return IndexPath{0, 4};
    };
    // Window y 30 is 10 points into row 0, which is refused: row 3 stays selected and neither
    // callback runs.
    app->tap(Point{100, 30});
    EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath{0, 3}));
    // Row 2 is tapped, but the selection and the callbacks name row 4, the path the delegate
    // returned.
    app->tap(Point{100, 20 + 2 * 44 + 10});
    EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath{0, 4}));
    EXPECT_EQ(delegate->heard, (std::vector<std::string>{"deselect 0.3", "select 0.4"}));

    // A drag scrolls and selects nothing.
    delegate->heard.clear();
    app->touchDown(Point{100, 300});
    app->touchMove(Point{100, 200});
    app->touchUp(Point{100, 200});
    EXPECT_TRUE(delegate->heard.empty());

    // From code: no delegate calls; a scrolled-off selected row is selected again when it
    // comes back with a reused cell.
    table->deselectRowAtIndexPathAnimated({0, 4}, false);
    EXPECT_FALSE(table->indexPathForSelectedRow().has_value());
    source->rows = {100};
    reload();
    table->selectRowAtIndexPathAnimatedScrollPosition(IndexPath{0, 50}, false, TableViewScrollPosition::Top);
    // Row 50 can reach the top, since 2200 is well short of the largest offset, 100 * 44 - 440 =
    // 3960.
    EXPECT_EQ(table->contentOffset().y, 50 * 44);
    EXPECT_TRUE(table->cellForRowAtIndexPath({0, 50})->isSelected());
    table->setContentOffset(Point{0, 0});
    table->layoutIfNeeded();
    // Rows near the top may now use the cell that showed row 50, so a reused cell must not bring
    // its selected state along.
    for (auto& c : table->visibleCells()) EXPECT_FALSE(c->isSelected()) << c->textLabel()->text();
    // Row 50 comes back one row below the top. The selection belongs to the index path and not to
    // the cell, so whichever cell now shows the row must be lit.
    table->setContentOffset(Point{0, 49 * 44});
    table->layoutIfNeeded();
    EXPECT_TRUE(table->cellForRowAtIndexPath({0, 50})->isSelected());
    EXPECT_TRUE(delegate->heard.empty());
}

TEST_F(Tables, DetailButtonTapReachesTheDelegateWithoutSelecting) {
    source->rows = {3};
    source->accessory = TableViewCellAccessoryType::DetailDisclosureButton;
    reload();
    turn();
    auto cell = table->cellForRowAtIndexPath({0, 2});
    // For this accessory type the cell supplies a real button. The button takes the touch, so the
    // delegate hears of the accessory alone and the row beneath stays unselected.
    auto button = std::dynamic_pointer_cast<Button>(cell->shownAccessoryView());
    ASSERT_TRUE(button);
    EXPECT_TRUE(app->tapView(*button));
    EXPECT_EQ(delegate->heard, (std::vector<std::string>{"accessory 0.2"}));
    EXPECT_FALSE(table->indexPathForSelectedRow().has_value());
}

TEST_F(Tables, IndexTapScrollsToItsSection) {
    source->rows = {20, 20, 20};
    source->headers = {"A", "B", "C"};
    source->index = {"A", "B", "C"};
    reload();
    turn();
    ASSERT_TRUE(table->indexView());
    // The index has one subview per title in the order of the titles, so the third one is "C",
    // which stands for section 2.
    auto c = table->indexView()->subviews()[2];
    Rect inWindow = c->convertRectToView(c->bounds(), nullptr);
    app->tap(Point{inWindow.midX(), inWindow.midY()});
    // Each section is 22 + 20 * 44 = 902 points high, so section 2 starts at 1804. The offset can
    // reach that, as the content is 2706 high and the table 440.
    EXPECT_EQ(table->contentOffset().y, table->rectForSection(2).minY());
    turn();
    // Row 1.19 ends exactly at the new offset and must not count as visible; section 2's header is
    // at the top, with row 2.0 the first cell under it.
    EXPECT_EQ(visibleTexts().front(), "2.0");
    // The index stays at the right edge of what shows.
    EXPECT_EQ(table->indexView()->frame().minY(), table->contentOffset().y);
}

TEST_F(Tables, ANullCellIsAnError) {
    source->giveNull = true;
    // The reload itself asks for the visible cells, so the exception leaves this call and not a
    // later layout.
    EXPECT_THROW(reload(), kx::Exception);
}

TEST_F(Tables, WindowDrawsSelectionAndSeparators) {
    source->rows = {3};
    reload();
    table->selectRowAtIndexPathAnimatedScrollPosition(IndexPath{0, 1}, false, TableViewScrollPosition::None);
    turn();
    auto image = window->renderImage();
    ASSERT_TRUE(image);
    // The window is rendered at two pixels to the point, so positions in points are doubled.
    auto at = [&](double x, double y) { return image->pixelAt(int(x * 2), int(y * 2)); };
    auto near = [](Color a, Color b) {
        return std::abs(a.red - b.red) < 0.05 && std::abs(a.green - b.green) < 0.05 && std::abs(a.blue - b.blue) < 0.05;
    };
    EXPECT_TRUE(near(at(200, 20 + 5), Color::whiteColor()));
    // Row 0 covers window y 20 to 64, or pixels 40 to 127. The point 63.75 falls on pixel 127, the
    // row's last line, where the separator lies.
    EXPECT_TRUE(near(at(200, 20 + 43.75), Color::white(0.88))) << "separator under row 0";
    EXPECT_TRUE(near(at(200, 20 + 44 + 5), Color::rgba(0.02, 0.45, 0.9))) << "selected row 1";
    // The selected cell's label is drawn in white on the blue.
    EXPECT_TRUE(table->cellForRowAtIndexPath({0, 1})->textLabel()->isHighlighted());
}

// A styled row gives its labels opaque backgrounds of the row's colour. Lit, their text turns
// white for the blue behind it: the boxes give way to the blue while the row is lit, and come
// back (with a colour set meanwhile) once it is not.
TEST_F(Tables, ALitRowShowsItsLabelsTextOnTheSelectionNotOnTheirBoxes) {
    source->rows = {2};
    source->style = TableViewCellStyle::Subtitle;
    reload();
    turn();
    const Color blue = Color::rgba(0.02, 0.45, 0.9);
    auto cell = table->cellForRowAtIndexPath({0, 1});
    ASSERT_TRUE(cell);
    for (const kx::Ref<Label>& label : {cell->textLabel(), cell->detailTextLabel()}) {
        label->setBackgroundColor(Color::whiteColor());
        // Wide letters fill much of the box, so plenty of pixels show the colour of the text.
        label->setText("MMMMMMMM");
    }
    auto near = [](Color a, Color b) {
        return std::abs(a.red - b.red) < 0.05 && std::abs(a.green - b.green) < 0.05 && std::abs(a.blue - b.blue) < 0.05;
    };
    // The pixels of each label's box: blue (the selection), white (the text or a box) and the rest.
    struct Share {
        int blue = 0, white = 0, all = 0;
    };
    // Renders the window afresh and returns one share for each label: index 0 is the text label
    // and 1 the detail label. It reads the cell as it is at the time, so callers change the state
    // first.
    auto shares = [&] {
        turn();
        auto image = window->renderImage();
        std::vector<Share> out;
        for (const kx::Ref<Label>& label : {cell->textLabel(), cell->detailTextLabel()}) {
            Rect box = label->convertRectToView(label->bounds(), window.get());
            Share s;
            // One pixel is left out along each side of the box, so that edge pixels blended with
            // their surroundings do not disturb the counts.
            for (int y = int(box.minY() * 2) + 1; y < int(box.maxY() * 2) - 1; ++y) {
                for (int x = int(box.minX() * 2) + 1; x < int(box.maxX() * 2) - 1; ++x) {
                    Color c = image->pixelAt(x, y);
                    s.blue += near(c, blue);
                    s.white += near(c, Color::whiteColor());
                    ++s.all;
                }
            }
            out.push_back(s);
        }
        return out;
    };
    struct Case {
        const char* what;
        std::function<void()> light;
    };
    const Case cases[] = {
        {"selected", [&] { cell->setSelected(true); }},
        {"highlighted", [&] { cell->setHighlighted(true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.light();
        for (const Share& s : shares()) {
            ASSERT_GT(s.all, 0);
            // White alone cannot tell the text from a leftover box, so blue has to fill more than
            // a quarter of the area as well. A white box still in place would leave no blue at
            // all.
            EXPECT_GT(s.blue, s.all / 4) << "the selection shows behind the text";
            EXPECT_GT(s.white, 0) << "the text is drawn in white";
        }
        // Each case sets only one of the two states; clearing both leaves the row unlit whichever
        // it was.
        cell->setSelected(false);
        cell->setHighlighted(false);
        for (const Share& s : shares()) EXPECT_EQ(s.blue, 0) << "the boxes are back";
    }
    // A colour set while the row is lit is the one shown once it is not.
    cell->setSelected(true);
    cell->textLabel()->setBackgroundColor(Color::blackColor());
    // The new black box must not cover the selection yet, so the text label's share of blue stays
    // as high as before.
    EXPECT_GT(shares()[0].blue, shares()[0].all / 4);
    cell->setSelected(false);
    turn();
    EXPECT_EQ(cell->textLabel()->backgroundColor(), std::optional<Color>(Color::blackColor()));
}

// The index shows only when the table has at least its minimum of rows; while it shows the rows
// end at its left edge, so their accessories stay clear of it.
TEST_F(Tables, TheIndexKeepsToItsMinimumRowCountAndRowsLeaveItRoom) {
    source->rows = {3, 3};
    source->headers = {"A", "B"};
    source->index = {"A", "B"};
    source->accessory = TableViewCellAccessoryType::DisclosureIndicator;
    struct Case {
        long minimum;
        bool shows;
    };
    // The two sections hold six rows together: a minimum of 6 still shows the index and 7 hides
    // it, so the limit is inclusive.
    for (Case c : {Case{0, true}, Case{6, true}, Case{7, false}}) {
        table->setSectionIndexMinimumDisplayRowCount(c.minimum);
        reload();
        turn();
        EXPECT_EQ(bool(table->indexView()), c.shows) << c.minimum;
        auto cell = table->cellForRowAtIndexPath({0, 0});
        ASSERT_TRUE(cell);
        const double rowEnd = c.shows ? 320 - TableView::kIndexWidth : 320;
        EXPECT_EQ(cell->frame().maxX(), rowEnd) << c.minimum;
        ASSERT_TRUE(cell->shownAccessoryView());
        // The accessory's own coordinates are relative to its cell, so they are converted to the
        // table's before being compared with the row's end and the index.
        Rect accessory = cell->shownAccessoryView()->convertRectToView(cell->shownAccessoryView()->bounds(), table.get());
        EXPECT_LE(accessory.maxX(), rowEnd) << c.minimum;
        if (c.shows) {
            EXPECT_LE(accessory.maxX(), table->indexView()->frame().minX()) << c.minimum;
        }
    }
}

// Flashing shows a bar along the side that scrolls, for a while, then takes it away; a table
// whose rows all show has nothing to flash.
TEST_F(Tables, FlashingTheIndicatorsShowsABarForAWhile) {
    struct Case {
        long rows;
        bool bar;
    };
    // Thirty rows need 1320 points and scroll in the 440-point table; three rows need 132 and fit.
    for (Case c : {Case{30, true}, Case{3, false}}) {
        source->rows = {c.rows};
        reload();
        turn();
        table->flashScrollIndicators();
        auto bar = table->visibleScrollIndicator();
        ASSERT_EQ(bool(bar), c.bar) << c.rows;
        if (!c.bar) continue;
        Rect frame = bar->frame();
        EXPECT_GT(frame.height(), frame.width());
        EXPECT_LE(frame.maxX(), table->bounds().maxX());
        // The bar runs along the right edge, within its last ten points.
        EXPECT_GT(frame.minX(), table->bounds().maxX() - 10);
        auto image = window->renderImage();
        Rect inWindow = bar->convertRectToView(bar->bounds(), nullptr);
        Color shown = image->pixelAt(int(inWindow.midX() * 2), int(inWindow.midY() * 2));
        EXPECT_LT(shown.red, 0.8) << "the bar is drawn over the white rows";
        // The clock moves by exactly the flash time, so the bar must be gone as soon as that time
        // is reached and not only after it.
        clock->advance(TableView::kIndicatorFlashSeconds);
        turn();
        EXPECT_FALSE(table->visibleScrollIndicator());
        // The local reference keeps the bar alive, which makes it possible to check that it was
        // really taken out of the view tree and not merely forgotten by the table.
        EXPECT_FALSE(bar->superview());
    }
}

// A grouped table stands its rows in from the sides and draws them as boxes rounded at the ends
// of each section, outlined in grey.
TEST_F(Tables, GroupedRowsStandInAndRoundTheEndsOfTheirSections) {
    auto grouped = std::make_shared<TableView>(Rect(0, 0, 320, 460), TableViewStyle::Grouped);
    grouped->setDataSource(source);
    grouped->setDelegate(delegate);
    // Added after the fixture's table and covering its whole area, so the pixels read below belong
    // to the grouped table. Both tables use the same source.
    window->addSubview(grouped);
    source->rows = {1, 3};
    turn();
    struct Case {
        IndexPath row;
        TableViewCellGroupedPosition position;
    };
    // One section of one row and one of three give the four positions between them; a lone row is
    // the top and bottom of its section at once.
    const Case cases[] = {{{0, 0}, TableViewCellGroupedPosition::Single},
                          {{1, 0}, TableViewCellGroupedPosition::Top},
                          {{1, 1}, TableViewCellGroupedPosition::Middle},
                          {{1, 2}, TableViewCellGroupedPosition::Bottom}};
    auto image = window->renderImage();
    auto at = [&](Point p) { return image->pixelAt(int(p.x * 2), int(p.y * 2)); };
    const Color back = TableView::groupedBackgroundColor();
    auto near = [](Color a, Color b) {
        return std::abs(a.red - b.red) < 0.06 && std::abs(a.green - b.green) < 0.06 && std::abs(a.blue - b.blue) < 0.06;
    };
    for (const Case& c : cases) {
        auto cell = grouped->cellForRowAtIndexPath(c.row);
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->groupedPosition(), c.position);
        Rect f = cell->convertRectToView(cell->bounds(), nullptr);
        EXPECT_EQ(f.minX(), TableView::kGroupedInset);
        EXPECT_EQ(f.maxX(), 320 - TableView::kGroupedInset);
        const bool roundTop = c.position == TableViewCellGroupedPosition::Single ||
                              c.position == TableViewCellGroupedPosition::Top;
        // Just inside the top left corner the table's background shows if the corner is rounded,
        // and the row itself if it is square. The bottom row counts as square here because only
        // its upper corner is sampled.
        EXPECT_EQ(near(at(Point{f.minX() + 1, f.minY() + 1}), back), roundTop) << int(c.position);
        EXPECT_TRUE(near(at(Point{f.midX(), f.midY()}), Color::whiteColor())) << int(c.position);
        Color edge = at(Point{f.minX() + 0.5, f.midY()});
        EXPECT_LT(edge.red, 0.8) << "grey outline";
    }
    // The cell's frame is in table coordinates, which match the window's here because this table
    // sits at the origin and is not scrolled.
    EXPECT_TRUE(near(at(Point{5, grouped->cellForRowAtIndexPath({1, 1})->frame().midY()}), back))
        << "the table shows beside its rows";
}

TEST_F(Tables, ADisabledImageButtonIsDrawnFaded) {
    GraphicsContext draw(Size{20, 20}, 2);
    draw.setFillColor(Color::blueColor());
    draw.fillRect(Rect(0, 0, 20, 20));
    auto picture = draw.takeImage();
    window->setBackgroundColor(Color::whiteColor());
    Color seen[2];
    // Index 0 holds the disabled button's pixel and index 1 the enabled one's.
    for (int enabled = 0; enabled < 2; ++enabled) {
        auto button = addView<Button>(window, Rect(100, 100, 20, 20));
        button->setImageForState(picture, ControlStateNormal);
        button->setEnabled(enabled == 1);
        turn();
        auto image = window->renderImage();
        // Pixel 220 is point 110, the centre of the button. The button is removed afterwards so
        // that the next one is drawn without it underneath.
        seen[enabled] = image->pixelAt(220, 220);
        button->removeFromSuperview();
    }
    EXPECT_LT(seen[1].red, 0.1) << "enabled: the image as it is";
    // Pure blue has no red and the white behind it has full red, so the red that shows measures
    // the fading: above 0.4 means the image keeps less than 60% of its strength.
    EXPECT_GT(seen[0].red, 0.4) << "disabled: faded towards what is behind";
}

// A row's picture is fitted into a square as high as the row: it keeps its shape, the text
// beside it stays inside the row, and a row that keeps the place of a missing picture puts its
// text where a row with one does.
TEST_F(Tables, ARowsPictureKeepsItsShapeInASquareAsHighAsTheRow) {
    // The square's side equals the row height, with a margin on each side of it, so text next to a
    // full square starts at 10 + 38 + 10 = 58.
    const double rowHeight = 38, side = rowHeight, textX = TableViewCell::kMargin * 2 + side;
    struct Case {
        const char* label;
        Size picture;  // zero: none
        bool keepsPlace;
        Rect image;  // the picture's frame in the content
        double textX;
    };
    // Pictures are only ever scaled down, and positions are rounded down to whole points. The 400
    // by 100 photo shrinks by 38 / 400 to 38 by 9.5 and is centred at (38 - 9.5) / 2 = 14.25, so y
    // is 14. The 30 by 80 one becomes 14.25 by 38 with x at 10 + 11.875, so 21. A 16-point icon
    // without a kept place puts the text at 10 + 16 + 10 = 36.
    const Case cases[] = {
        {"a wide photo is scaled to the square's width", {400, 100}, false, Rect(10, 14, 38, 9.5), textX},
        {"a disc larger than the row stays a disc", {64, 64}, false, Rect(10, 0, 38, 38), textX},
        {"a tall picture is scaled to the row's height, centred in the square", {30, 80}, false,
         Rect(21, 0, 14.25, 38), textX},
        {"a small icon keeps its size", {16, 16}, false, Rect(10, 11, 16, 16), 36},
        {"a small icon in a kept place is centred in it", {16, 16}, true, Rect(21, 11, 16, 16), textX},
        {"a missing picture keeps its place", {0, 0}, true, Rect(), textX},
        {"no picture and no place: the text starts at the margin", {0, 0}, false, Rect(), 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The picture and the start of the text must come out the same in all three styles, with
        // or without a detail label.
        for (auto style : {TableViewCellStyle::Default, TableViewCellStyle::Subtitle, TableViewCellStyle::Value1}) {
            auto cell = std::make_shared<TableViewCell>(style, "row");
            cell->setFrame(Rect(0, 0, 320, rowHeight));
            if (c.picture.width > 0) {
                const int w = static_cast<int>(c.picture.width), h = static_cast<int>(c.picture.height);
                // At scale 1 the picture's size in points equals its size in pixels, so the sizes
                // in the table apply as they stand.
                cell->imageView()->setImage(std::make_shared<Image>(w, h, 1, std::vector<std::uint32_t>(w * h, 0xff336699u)));
            }
            cell->setKeepsImagePlace(c.keepsPlace);
            cell->textLabel()->setText("Grace Hopper");
            if (cell->detailTextLabel()) cell->detailTextLabel()->setText("Navy");
            // The cell is in no table or window here, so the layout is run by hand before the
            // frames are read.
            cell->layoutSubviews();
            if (c.picture.width > 0) {
                Rect f = cell->imageView()->frame();
                EXPECT_FALSE(cell->imageView()->isHidden());
                EXPECT_DOUBLE_EQ(f.minX(), c.image.minX());
                EXPECT_DOUBLE_EQ(f.minY(), c.image.minY());
                EXPECT_DOUBLE_EQ(f.width(), c.image.width());
                EXPECT_DOUBLE_EQ(f.height(), c.image.height());
                EXPECT_NEAR(f.width() / f.height(), c.picture.width / c.picture.height, 0.01) << "its shape";
            } else {
                EXPECT_TRUE(cell->imageView()->isHidden());
            }
            Rect text = cell->textLabel()->frame();
            EXPECT_DOUBLE_EQ(text.minX(), c.textX) << int(style);
            EXPECT_GT(text.width(), 100) << int(style);
            EXPECT_LE(text.maxX(), cell->contentView()->bounds().maxX()) << "inside the row";
        }
    }
}

}  // namespace
}  // namespace plat::test
