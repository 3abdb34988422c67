// Where the item list puts its parts: section headers and rows, the bars above and below the
// rows under a navigation bar (with and without the layout that runs under the bars), and the
// colours of the count bar.
#include "ListsFixture.h"

#include "engine/ui/KXContentView.h"
#include "engine/ui/KXStyle.h"
#include "engine/ui/KXStyleManager.h"
#include "platform/ui/NavigationBar.h"

namespace lists_test {

namespace {

// A rectangle of the table's content in window coordinates.
plat::Rect inWindow(const plat::View& view, const plat::Rect& r) { return view.convertRectToView(r, nullptr); }

// The first section that shows a header.
long firstShownSection(KXItemListViewController& list) {
    // Sections without rows show no header, so the search passes over them. With no rows at all
    // the answer is -1, which is no section, so a test needs items in its list before it uses the
    // result.
    for (long s = 0; s < list.tblView()->numberOfSections(); ++s) {
        if (list.tblView()->numberOfRowsInSection(s) > 0) return s;
    }
    return -1;
}

}  // namespace

TEST_F(ItemList, RowsBroughtToTheTopSitBelowTheirFloatingSectionHeader) {
    auto list = show([](KXItemListViewController& l) {
        l.enableHeaders_ = true;
        // The low limit lets the fixture's few items reach the count at which headers appear.
        l.minimumRowsForIndex_ = 2;
    });
    auto table = list->tblView();
    const long first = firstShownSection(*list);
    ASSERT_GE(first, 0);
    const double header = list->tableViewHeightForHeaderInSection(*table, first);
    ASSERT_GT(header, 0);

    // As the list opens: the first header at the top of what shows, the first row right below it.
    auto headerView = table->headerViewForSection(first);
    ASSERT_TRUE(headerView);
    // The inset counts because content behind it is not in clear view: with an inset of 44 and an
    // offset of -44, what shows begins at content position 0.
    const double visibleTop = table->contentOffset().y + table->contentInset().top;
    plat::Rect row = table->rectForRowAtIndexPath(plat::IndexPath::forRowInSection(0, first));
    EXPECT_EQ(headerView->frame().minY(), visibleTop);
    EXPECT_EQ(headerView->frame().maxY(), row.minY()) << "the first row starts where its header ends";
    ASSERT_TRUE(table->cellForRowAtIndexPath(plat::IndexPath::forRowInSection(0, first)));
    EXPECT_EQ(table->cellForRowAtIndexPath(plat::IndexPath::forRowInSection(0, first))->frame(), row);

    // A row of a later section scrolled to the top sits below that section's header, which
    // floats over the rows above it.
    long last = table->numberOfSections() - 1;
    while (last > first && table->numberOfRowsInSection(last) == 0) --last;
    // Two different filled sections are needed, since with one there would be no earlier rows for
    // the last header to float over.
    ASSERT_GT(last, first);
    const auto target = plat::IndexPath::forRowInSection(0, last);
    table->scrollToRowAtIndexPathAtScrollPositionAnimated(target, plat::TableViewScrollPosition::Top, false);
    // Without animation the offset is set at once; the forced layout then moves the headers before
    // their frames are read.
    table->layoutIfNeeded();
    row = table->rectForRowAtIndexPath(target);
    const double top = table->contentOffset().y + table->contentInset().top;
    auto lastHeader = table->headerViewForSection(last);
    ASSERT_TRUE(lastHeader);
    // The list may be too short to scroll that far; the row then shows lower, never under it.
    EXPECT_GE(row.minY(), top + header);
    EXPECT_LE(lastHeader->frame().maxY(), row.minY());
    // The bound is the furthest the table can scroll. With 500 points of content, a bottom inset
    // of 30 and a height of 400 it is 130: at offset 90 the row must sit exactly below the header,
    // at 130 it may have stopped lower.
    if (table->contentOffset().y < table->contentSize().height + table->contentInset().bottom - table->bounds().height()) {
        EXPECT_EQ(row.minY(), top + header);
    }
}

TEST_F(ItemList, AHeaderStyleDrawsTheSectionTitleInALabelOfThatStyle) {
    auto styles = kx::KXStyleManager::sharedInstance();
    // The two values differ in kind, because backColor decides the class of the header's
    // container: a plain colour keeps a UIView, the other gives a KXGradientView, as the cases
    // below expect.
    for (const auto& [uid, back] : {std::pair{"flatHeader", "#ff204060"}, std::pair{"fadeHeader", "%(90,#ff000000,0.0,#ffffffff,1.0)"}}) {
        auto style = std::make_shared<kx::KXStyle>();
        style->uid_ = uid;
        style->setValueForKey(Value(back), "backColor");
        styles->addStyle(style);
    }
    struct Case {
        const char* headerStyleId;  // null: none
        const char* containerClass;
    };
    for (const Case& c : {Case{nullptr, "UIView"}, Case{"flatHeader", "UIView"}, Case{"fadeHeader", "KXGradientView"}}) {
        SCOPED_TRACE(c.headerStyleId ? c.headerStyleId : "no header style");
        auto list = show([&c](KXItemListViewController& l) {
            l.enableHeaders_ = true;
            l.minimumRowsForIndex_ = 2;
            if (c.headerStyleId) l.headerStyleId_ = c.headerStyleId;
        });
        auto table = list->tblView();
        const long first = firstShownSection(*list);
        auto header = table->headerViewForSection(first);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->classInfo().name(), std::string(c.containerClass));
        ASSERT_EQ(header->subviews().size(), 1u);
        auto label = std::dynamic_pointer_cast<plat::Label>(header->subviews()[0]);
        ASSERT_TRUE(label);
        EXPECT_EQ(label->text(), "A");
        const double height = list->tableViewHeightForHeaderInSection(*table, first);
        EXPECT_EQ(header->frame().height(), height);
        if (c.headerStyleId) {
            EXPECT_EQ(label->classInfo().name(), std::string("KXLabel"));
            // The label is inset by 12 at the sides and by 1 above and below: in a table 320 wide
            // with a header 22 high it is 296 by 20.
            EXPECT_EQ(label->frame(), plat::Rect(12, 1, table->bounds().width() - 24, height - 2));
            EXPECT_EQ(label->shadowOffset(), (plat::Size{0, 1}));
        } else {
            // Without a view from this method the table makes the header itself, yet the checks
            // above hold for it too: one label with the section's title.
            EXPECT_FALSE(list->tableViewViewForHeaderInSection(*table, first)) << "the table draws its own";
        }
        // The lists share one navigation controller, so this one is popped and given time to leave
        // before the next case shows its own.
        nav->popViewControllerAnimated(false);
        runFor(1);
    }
    // The style manager is one shared object; styles left in it would be seen by later tests.
    styles->removeAllObjects();
}

TEST_F(ItemList, UnderANavigationBarTheBarsAndRowsSitWhereTheyWouldWithoutTheExtendedLayout) {
    // The rectangles are in window coordinates, since the bars, the rows and the screen are
    // measured in different views. All fields are plain values, so a placement can be compared
    // after its list has been popped.
    struct Placement {
        plat::Rect filterBar, countBar, firstRow, view;
        plat::EdgeInsets insets;
    };
    auto place = [&](bool extended) {
        auto list = show([extended](KXItemListViewController& l) {
            l.extendedLayout_ = extended;
            l.displayFilterBar_ = true;
            l.filterKeys_ = Array::of({Value("name")});
            l.emptyMatchType_ = 1;  // an empty filter keeps every item
        });
        // The frames are read right after this, so pending layout has to be done first.
        list->view()->layoutIfNeeded();
        Placement p;
        p.filterBar = inWindow(*list->filterBar(), list->filterBar()->bounds());
        p.countBar = inWindow(*list->countBar(), list->countBar()->bounds());
        auto table = list->tblView();
        p.firstRow = inWindow(*table, table->rectForRowAtIndexPath(plat::IndexPath::forRowInSection(0, firstShownSection(*list))));
        p.view = inWindow(*list->view(), list->view()->bounds());
        p.insets = table->contentInset();
        nav->popViewControllerAnimated(false);
        runFor(1);
        return p;
    };
    const Placement plain = place(false);
    const Placement under = place(true);
    const plat::Rect navBar = inWindow(*nav->navigationBar(), nav->navigationBar()->bounds());

    for (const auto& [label, p] : {std::pair{"not extended", plain}, std::pair{"extended", under}}) {
        SCOPED_TRACE(label);
        EXPECT_EQ(p.filterBar.minY(), navBar.maxY()) << "right under the navigation bar, not a bar's height lower";
        EXPECT_EQ(p.firstRow.minY(), p.filterBar.maxY()) << "the rows start under the filter bar";
        EXPECT_EQ(p.countBar.maxY(), p.view.maxY()) << "the count bar at the screen's bottom, in sight";
    }
    // Extended, the table runs under the bars and its insets keep the rows clear of them.
    EXPECT_EQ(under.insets.top, under.filterBar.height());
    EXPECT_EQ(under.insets.bottom, under.countBar.height());
    // Not extended, the table itself starts below the filter bar, so it needs no top inset to
    // bring the first row to the same place.
    EXPECT_EQ(plain.insets.top, 0);
}

TEST_F(ItemList, TheCountBarTakesTheBarStyleElseItsOwnDefaults) {
    const plat::Color defaultBack = plat::Color::rgba(115 / 255.0, 135 / 255.0, 165 / 255.0, 1);
    const plat::Color white = plat::Color::white(1);
    const plat::Color black = plat::Color::rgba(0, 0, 0, 1);
    auto styles = kx::KXStyleManager::sharedInstance();
    auto teal = std::make_shared<kx::KXStyle>();
    teal->uid_ = "tealBar";
    // The first two digits are the alpha, then come red, green and blue: ff 00 80 80 is opaque
    // with 128 for green and blue, as the cases expect.
    teal->setValueForKey(Value("#ff008080"), "backColor");
    teal->setValueForKey(Value("#ffffff00"), "foreColor");
    teal->setValueForKey(Value("#ffff0000"), "actionColor");
    styles->addStyle(teal);

    struct Case {
        const char* label;
        int filterBarType;
        bool countBarShown;
        const char* filterStyleId;
        bool toggles;
        plat::Color back, text;
    };
    // The last two columns are what the count bar must end up with. The last case names tealBar as
    // well, but with filterBarType 0 the bar keeps its defaults, so a style id alone is not enough
    // to colour it.
    const Case cases[] = {
        // The built-in bar chrome gives every bar its colours...
        {"chrome", 1, true, nullptr, false, white, black},
        {"a filter style", 1, true, "tealBar", false, plat::Color::rgba(0, 128 / 255.0, 128 / 255.0, 1),
         plat::Color::rgba(1, 1, 0, 1)},
        {"text in the action colour", 1, true, "tealBar", true, plat::Color::rgba(0, 128 / 255.0, 128 / 255.0, 1),
         plat::Color::rgba(1, 0, 0, 1)},
        // ...and a count bar left unstyled keeps its own: blue-grey with white text.
        {"unstyled", 0, false, "tealBar", false, defaultBack, white},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto list = show([&c](KXItemListViewController& l) {
            l.filterBarType_ = c.filterBarType;
            l.displayCountBar_ = c.countBarShown;
            if (c.filterStyleId) l.filterStyleId_ = c.filterStyleId;
            l.countBarTogglesFilterBar_ = c.toggles;
        });
        // The unstyled case starts with the bar switched off, so it is brought up by hand before
        // its colours are read; the other cases already have it on.
        list->showCountBar();
        EXPECT_EQ(list->countBar()->backgroundColor(), std::optional<plat::Color>(c.back));
        EXPECT_EQ(list->currentItemCount()->textColor(), c.text);
        EXPECT_FALSE(list->countBar()->isHidden());
        nav->popViewControllerAnimated(false);
        runFor(1);
    }
    styles->removeAllObjects();
}

}  // namespace lists_test
