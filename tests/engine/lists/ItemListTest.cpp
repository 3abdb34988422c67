// The item-list screen: items from a JSON document in the bundle, sorted, sectioned and
// counted on every reload; one row height per pass; cells only for rows in sight; the layout
// chosen or built from the first item; taps on rows and leaves running their actions.
#include "ListsFixture.h"

namespace lists_test {

// Follows one list through three states: the first load with headers, a reload with the index
// limit raised, and a data-source update. They build on one another, so the raised limit still
// applies to the new items.
TEST_F(ItemList, ItemsFromTheBundleDocumentAreSortedSectionedAndCounted) {
    auto list = show([](KXItemListViewController& l) {
        l.secondarySortKey_ = "city";
        l.enableHeaders_ = true;
        l.enableIndex_ = true;
        l.minimumRowsForIndex_ = 2;
    });
    // The order ignores case: "ada" comes before "Alba" because d sorts before l. Comparing bytes
    // would put the lower-case name last, after "Mara".
    EXPECT_EQ(names(*list), (std::vector<std::string>{"ada", "Alba", "Bea", "Bruno", "Chen", "Mara"}));
    auto& sm = list->sortManager();
    // Letter sections; only those holding items show a header.
    std::vector<std::string> shown;
    std::vector<long> rows;
    for (std::size_t s = 0; s < sm.numberOfSectionsInTableView(); ++s) {
        // The sort manager can hold letter sections without items, so the lists below collect
        // those with a visible header, while the table's section count is compared with the full
        // number.
        if (!sm.headerVisibleForSection(s)) continue;
        shown.push_back(list->tableViewTitleForHeaderInSection(*list->tblView(), long(s)).value_or("-"));
        rows.push_back(list->tblView()->numberOfRowsInSection(long(s)));
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"A", "B", "C", "M"}));
    EXPECT_EQ(rows, (std::vector<long>{2, 2, 1, 1}));
    EXPECT_EQ(list->tblView()->numberOfSections(), long(sm.numberOfSectionsInTableView()));
    EXPECT_EQ(list->tblView()->sectionIndexTitles(), *sm.sectionIndexTitlesForTableView());
    EXPECT_EQ(list->currentItemCount()->text(), "6 items");
    EXPECT_EQ(list->title(), "Items");
    EXPECT_EQ(Value(list->valueForKey("totalCount")), Value(6));

    // Too few items for the index: no header titles.
    list->minimumRowsForIndex_ = 7;
    list->reload();
    for (std::size_t s = 0; s < sm.numberOfSectionsInTableView(); ++s) {
        EXPECT_FALSE(list->tableViewTitleForHeaderInSection(*list->tblView(), long(s)).has_value());
    }

    // A data-source update hands the new items to the sort manager.
    auto fresh = Array::of({Value(dict({{Value("name"), Value("Zed")}})), Value(dict({{Value("name"), Value("Yuki")}}))});
    source->setRoot(Value(fresh));
    // The test delivers the update itself, so the new root reaches the list at a known moment and
    // the checks can follow at once.
    list->onDataSourceUpdatedWithShareKey(Value("people"), {});
    EXPECT_EQ(names(*list), (std::vector<std::string>{"Yuki", "Zed"}));
    EXPECT_EQ(list->currentItemCount()->text(), "2 items");
    // Rows are summed over all sections, so that the check does not depend on how the two names
    // are divided.
    long rowsNow = 0;
    for (long s = 0; s < list->tblView()->numberOfSections(); ++s) rowsNow += list->tblView()->numberOfRowsInSection(s);
    EXPECT_EQ(rowsNow, 2);
}

// The README's sections by day from a JSON feed: the dates are texts, so a sortable day key
// gives one category section per day, titled by its alias, rows in order of their start.
TEST_F(ItemList, TheReadmesSectionsByDayGiveOneTitledSectionPerDay) {
    // The days and starts are ISO texts, year first and padded with zeros, so comparing them as
    // text gives their order in time.
    auto session = [](const char* title, const char* day, const char* start) {
        return Value(dict({{Value("title"), Value(title)}, {Value("day"), Value(day)}, {Value("start"), Value(start)}}));
    };
    auto sessions = Array::make();
    // The sessions go in latest first, so the expected order has to come from sorting.
    sessions->addObject(session("Closing", "2026-05-15", "2026-05-15T17:00:00Z"));
    sessions->addObject(session("Keynote", "2026-05-14", "2026-05-14T10:30:00Z"));
    sessions->addObject(session("Opening", "2026-05-14", "2026-05-14T09:00:00Z"));
    auto list = show([&](KXItemListViewController& l) {
        // The source id is cleared so that the array given in place is the source. The rest is set
        // through keys, the way a configuration names its properties, and not through the fields.
        l.dataSourceId_.reset();
        l.setValueForKey(Value(sessions), "dataSource");
        l.setValueForKey(Value("day"), "primarySortKey");
        l.setValueForKey(Value("start"), "secondarySortKey");
        l.setValueForKey(Value(true), "enableHeaders");
        l.setValueForKey(Value(1), "minimumRowsForIndex");
        l.setValueForKey(Value(true), "autoCategorize");
        // The aliases are looked up by the day's text and change the title alone. "Friday" would
        // come before "Thursday" if titles were sorted, yet Thursday's section is first because
        // its day key is the smaller one.
        l.setValueForKey(Value(dict({{Value("2026-05-14"), Value("Thursday 14 May")},
                                     {Value("2026-05-15"), Value("Friday 15 May")}})),
                         "categoryBinAliases");
    });
    auto& sm = list->sortManager();
    std::vector<std::string> titles;
    std::vector<std::string> rows;
    for (std::size_t s = 0; s < sm.numberOfSectionsInTableView(); ++s) {
        titles.push_back(list->tableViewTitleForHeaderInSection(*list->tblView(), long(s)).value_or("-"));
        // No section is skipped here, unlike with the letter sections: an empty category would
        // show up as an extra title and fail the comparison.
        for (std::size_t r = 0; r < sm.numberOfRowsInSection(s); ++r) {
            rows.push_back(kx::KXValueForKeyPath(sm.itemFromSectionAtIndex(s, r), "title").str());
        }
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Thursday 14 May", "Friday 15 May"}));
    EXPECT_EQ(rows, (std::vector<std::string>{"Opening", "Keynote", "Closing"}));
}

TEST_F(ItemList, ASecondaryKeyChangedAtRunTimeReplacesTheOldOne) {
    auto list = show([](KXItemListViewController& l) {
        l.primarySortKey_ = "age";
        l.secondarySortKey_ = "city";
    });
    EXPECT_EQ(names(*list), (std::vector<std::string>{"Bea", "Bruno", "Alba", "ada", "Mara", "Chen"}));
    list->applyProperties(dict({{Value("secondarySortKey"), Value("name")}}));
    // Only ada and Alba change places. Their ages are equal, so the secondary key decides between
    // them; people of different ages stay put whatever that key is.
    EXPECT_EQ(names(*list), (std::vector<std::string>{"Bea", "Bruno", "ada", "Alba", "Mara", "Chen"}));
    // A count of 1 proves that the new key took the old one's place and was not added behind it.
    // The empty text below then removes it, leaving 0.
    EXPECT_EQ(list->sortManager().additionalSortKeyCount(), 1u);
    list->applyProperties(dict({{Value("secondarySortKey"), Value("")}}));
    EXPECT_EQ(list->sortManager().additionalSortKeyCount(), 0u);
}

TEST_F(ItemList, TheFilterTypeFollowsTheKeysAndTheValue) {
    struct Case {
        const char* label;
        Value filterKey;
        Ref<Array> filterKeys;
        Value filterValue;
        // In these cases 2 is one key with a text, 3 one key with a number, 1 several keys with a
        // text, and 0 no filter at all, although a value is set.
        int type;
        const char* format;  // null: not checked
        long visible;
        const char* count;
    };
    const Case cases[] = {
        {"a key and a text", Value("city"), nullptr, Value("oslo"), 2, "t[A9@]", 2, "2 of 6 items"},
        {"a key and a number", Value("age"), nullptr, Value(36), 3, nullptr, 2, "2 of 6 items"},
        {"keys and a text", Value(), Array::of({Value("name"), Value("city")}), Value("lon"), 1, "t[A9@]", 2,
         "2 of 6 items"},
        {"a key wins over keys", Value("name"), Array::of({Value("city")}), Value("bruno"), 2, "t[A9@]", 1,
         "1 of 6 items"},
        {"no key", Value(), nullptr, Value("oslo"), 0, nullptr, 6, "6 items"},
    };
    auto list = show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // One list serves all the cases, so each case sets the key, the keys and the value. A nil
        // key has to become no key, or the one from the case before would remain in force.
        list->filterKey_ = c.filterKey.isString() ? std::optional<std::string>(c.filterKey.str()) : std::nullopt;
        list->filterKeys_ = c.filterKeys;
        list->filterValue_ = c.filterValue;
        list->emptyMatchType_ = 1;
        list->reload();
        EXPECT_EQ(list->filterType(), c.type);
        if (c.format) {
            EXPECT_EQ(list->sortManager().filterFormat_, c.format);
        }
        EXPECT_EQ(list->itemCount(), c.visible);
        // The total is taken before filtering and stays at 6. The label adds "of 6" when a filter
        // is in effect and says just "6 items" when the type is 0.
        EXPECT_EQ(list->totalCount(), 6);
        EXPECT_EQ(list->currentItemCount()->text(), c.count);
    }
}

TEST_F(ItemList, AListNotYetLoadedWarnsAndShowsNoRows) {
    auto list = show([](KXItemListViewController& l) { l.dataSourceId_ = "nowhere"; });
    // At least one warning is asked for, not exactly one, so the number of binds on the way to the
    // screen may change.
    EXPECT_GE(log.count("Attempt to databind a non-array to KXItemListViewController."), 1);
    EXPECT_EQ(list->tblView()->numberOfRowsInSection(0), 0);
    EXPECT_EQ(list->currentItemCount()->text(), "0 items");
}

// A key path that gives no list is named with the screen, the source and the key path; one
// that gives a list says nothing.
TEST_F(ItemList, AKeyPathThatGivesNoListIsNamedWithItsScreenAndSource) {
    auto sessions = Array::make();
    sessions->addObject(Value(dict({{Value("name"), Value("Opening")}})));
    // The document is a record around the list, so a key path is needed to reach the rows:
    // "sessions" leads to a list of one, "title" to a text, and the misspelt "sesions" to nothing.
    const Value document(dict({{Value("sessions"), Value(sessions)}, {Value("title"), Value("Programme")}}));
    struct Case {
        const char* keyPath;
        const char* line;  // nullptr: none
    } cases[] = {
        {"sessions", nullptr},
        {"sesions", "(screen talks, data source given in place: dataSourceKeyPath \"sesions\" gives nothing)"},
        {"title", "(screen talks, data source given in place: dataSourceKeyPath \"title\" gives a "},
    };
    for (const Case& c : cases) {
        log.clear();
        auto list = show([&](KXItemListViewController& l) {
            l.dataSourceId_.reset();
            l.uid_ = "talks";
            l.setValueForKey(document, "dataSource");
            l.setValueForKey(Value(c.keyPath), "dataSourceKeyPath");
        });
        // The log was cleared for this case, so the count is exact: none for the path that works,
        // one for a path that does not, however often the list binds while it is shown.
        EXPECT_EQ(log.count("Attempt to databind a non-array"), c.line ? 1 : 0) << c.keyPath << "\n" << log.all();
        if (c.line) {
            EXPECT_EQ(log.count(c.line), 1) << log.all();
        }
        EXPECT_EQ(list->tblView()->numberOfRowsInSection(0), c.line ? 0 : 1) << c.keyPath;
        nav->popViewControllerAnimated(false);
    }
}

TEST_F(ItemList, OneRowHeightPerPassAndCellsOnlyForRowsInSight) {
    struct Case {
        float leafHeight;
        bool floor;  // the 30-point floor applies
    };
    for (const Case c : {Case{20, true}, Case{40, false}}) {
        std::string id = "rows" + std::to_string(int(c.leafHeight));
        kx::KXLayoutManager::sharedInstance()->addLayout(nameCityLayout(id.c_str(), c.leafHeight));
        auto many = Array::make();
        // From n1000 to n1499 the numbers all have four digits, so text order is number order and
        // n1000 is sure to be the first row.
        for (int i = 0; i < 500; ++i) many->addObject(Value(dict({{Value("name"), Value("n" + std::to_string(1000 + i))}})));
        source->setRoot(Value(many));
        auto list = show([&](KXItemListViewController& l) { l.layoutId_ = id; });
        // A leaf of 20 gives a row below the floor, so 30 is expected; a leaf of 40 clears it, and
        // the row is the layout's height plus 1.
        double expected = c.floor ? 30 : list->layout()->bounds().height() + 1;
        if (!c.floor) {
            // Guards the case itself: with a layout of 29 points or less, the check could no
            // longer tell the layout's height from the floor.
            EXPECT_GT(expected, 30);
        }
        EXPECT_EQ(list->rowHeight(), expected);
        EXPECT_EQ(list->tblView()->rowHeight(), expected);
        for (long row : {0L, 7L, 499L}) {
            EXPECT_EQ(list->tblView()->rectForRowAtIndexPath(plat::IndexPath::forRowInSection(row, 0)).size.height,
                      expected)
                << "every row has the one height";
        }
        auto visible = list->tblView()->visibleCells();
        EXPECT_GT(visible.size(), 5u);
        EXPECT_LT(visible.size(), 30u) << "cells only for rows in sight";
        // This counts requests, not cells on screen, so it also catches a table that asks for the
        // cells of all 500 rows and keeps a few.
        EXPECT_LT(list->tblView()->cellsRequested(), 60);
        auto first = std::dynamic_pointer_cast<kx::KXItemCell>(visible.front());
        ASSERT_TRUE(first);
        EXPECT_EQ(kx::KXValueForKeyPath(first->item(), "name"), Value("n1000"));
        nav->popViewControllerAnimated(false);
        runFor(1);
    }
}

TEST_F(ItemList, RowsAlternateTheirReuseIdAndStyle) {
    kx::KXLayoutManager::sharedInstance()->addLayout(nameCityLayout("rows", 20));
    auto list = show([](KXItemListViewController& l) { l.layoutId_ = "rows"; });
    auto table = list->tblView();
    for (long row : {3L, 4L}) {
        auto cell = std::dynamic_pointer_cast<kx::KXItemCell>(
            table->cellForRowAtIndexPath(plat::IndexPath::forRowInSection(row, 0)));
        ASSERT_TRUE(cell);
        // Row 3 gets rows_1 and the alternating style, row 4 gets rows_0 and the plain one. With
        // an id for each parity, a reused cell comes back to a row of the same style.
        bool odd = row % 2 == 1;
        EXPECT_EQ(cell->reuseIdentifier(), odd ? "rows_1" : "rows_0");
        EXPECT_EQ(cell->style(), odd ? table->alternatingItemStyle : table->itemStyle);
        EXPECT_EQ(cell->layout(), list->layout());
    }
}

TEST_F(ItemList, AMissingLayoutFallsBackToTheDefaultForGood) {
    auto list = show([](KXItemListViewController& l) { l.layoutId_ = "nosuch"; });
    // The fallback's id is written over the one that was asked for, so the list's own field now
    // names the layout it really uses.
    EXPECT_EQ(list->layoutId_.value_or(""), "Name_Description");
    ASSERT_TRUE(list->layout());
}

TEST_F(ItemList, ALayoutReadingKeysNoItemHasIsNamedButNotTheLeavesOfAnotherSource) {
    auto split = std::make_shared<kx::KXLayoutSplit>();
    split->verticalSplit_ = true;
    split->children_->addObject(Value(leaf("name", "name", 20)));
    split->children_->addObject(Value(leaf("nick", "nickname", 20)));  // no person has one
    // A leaf that reads a source of its own: its key path is that source's, not the items'.
    auto other = leaf("total", "summary.total", 20);
    other->displayDefinition_->dataSourceId_ = "people";
    split->children_->addObject(Value(other));
    auto layout = std::make_shared<kx::KXLayout>();
    layout->uid_ = "mixed";
    layout->root_ = Value(split);
    kx::KXLayoutManager::sharedInstance()->addLayout(layout);
    show([](KXItemListViewController& l) { l.layoutId_ = "mixed"; });
    // The items do have a name, so of the three leaves nickname is the one key path listed.
    EXPECT_EQ(log.count("shows the layout mixed, which reads key paths no item of its source has: nickname"), 1)
        << log.all();
    EXPECT_EQ(log.count("summary.total"), 0) << log.all();
}

TEST_F(ItemList, ALayoutIdNamingNoLayoutOrALayoutWithNothingToDrawIsNamedWithItsList) {
    // Both layouts are registered under their ids, so looking them up succeeds. What they lack is
    // a node to draw: one root is a text, the other is not set.
    auto textRoot = std::make_shared<kx::KXLayout>();
    textRoot->uid_ = "textRoot";
    textRoot->root_ = Value("name");
    auto noRoot = std::make_shared<kx::KXLayout>();
    noRoot->uid_ = "noRoot";
    kx::KXLayoutManager::sharedInstance()->addLayout(textRoot);
    kx::KXLayoutManager::sharedInstance()->addLayout(noRoot);
    struct Case {
        const char* name;
        Value layoutId;
        const char* line;
    };
    const Case cases[] = {
        {"an id of no layout", Value("nosuch"), "List people: its layoutId nosuch names no layout"},
        {"a style's id", Value("list_default"), "List people: its layoutId list_default names no layout"},
        {"a number", Value(std::int64_t{7}), "List people: its layoutId 7 names no layout"},
        {"a text as root", Value("textRoot"), "List people: its layout textRoot has no node under its root"},
        {"no root", Value("noRoot"), "List people: its layout noRoot has no node under its root"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        auto list = show([&](KXItemListViewController& l) {
            l.setUid(Value("people"));
            // The id goes in through its key and not the field, because the key takes any Value:
            // the number 7 is accepted there and reported as 7.
            l.setValueForKey(c.layoutId, "layoutId");
        });
        // Even with a bad id or an empty layout the list ends up with a layout to draw its rows.
        ASSERT_TRUE(list->layout());
        list->reload();  // once said, not repeated
        EXPECT_EQ(log.count(c.line), 1) << c.line;
        nav->popViewControllerAnimated(false);
        runFor(1);
    }
}

TEST_F(ItemList, AutomaticLayoutsFollowTheFirstItem) {
    struct Case {
        const char* label;
        Value item;
        const char* titleText;  // fixed title text, or null
        const char* titleKey;   // title key path, or null
        bool split;
        const char* titleStyle;
    };
    const Case cases[] = {
        {"a string", Value("plain"), nullptr, nullptr, false, "list_default"},
        {"an array", Value(Array::of({Value(1), Value(2), Value(3)})), "List", nullptr, true, "value"},
        {"a record with no title-like key", Value(dict({{Value("zzz"), Value(1)}})), "Record", nullptr, true,
         "value"},
        {"a record with a name and a description",
         Value(dict({{Value("name"), Value("Ada")}, {Value("description"), Value("first")}})), nullptr, "name", true,
         "value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The method is called on the class, so the cases need no screen, source or registered
        // layout.
        auto layout = KXItemListViewController::autoLayoutForItem(c.item);
        EXPECT_EQ(layout->uid_.value_or(""), "autoDisplay");
        auto root = layout->root_;
        // The root is either one leaf or a split, and the cast gives null for the wrong kind. So
        // title is set here for a plain string and below, from the split's first child, for arrays
        // and records.
        Ref<kx::KXLayoutLeaf> title = root.as<kx::KXLayoutLeaf>();
        if (auto s = root.as<kx::KXLayoutSplit>()) {
            EXPECT_TRUE(c.split);
            EXPECT_FALSE(s->verticalSplit_) << "title above description";
            title = s->children_->objectAtIndex(0).as<kx::KXLayoutLeaf>();
            auto description = s->children_->objectAtIndex(1).as<kx::KXLayoutLeaf>();
            ASSERT_TRUE(description);
            // For an array the description is a fixed text with the number of elements: the three
            // of this case give "3 items".
            if (c.item.array()) {
                EXPECT_EQ(description->displayDefinition_->displayTemplate_.value_or(""), "3 items");
            }
        } else {
            EXPECT_FALSE(c.split);
        }
        ASSERT_TRUE(title);
        auto d = title->displayDefinition_;
        EXPECT_EQ(d->uid_.value_or(""), "title");
        EXPECT_EQ(d->styleId_.value_or(""), c.titleStyle);
        EXPECT_TRUE(d->markOnEmpty_);
        if (c.titleText) {
            EXPECT_EQ(d->displayTemplate_.value_or(""), c.titleText);
        }
        if (c.titleKey) {
            EXPECT_EQ(d->dataSourceKeyPath_.value_or(""), c.titleKey);
        }
    }
}

TEST_F(ItemList, ARowTapOpensTheDetailOfItsItemAndTheRowFlashesOnReturn) {
    auto list = show([](KXItemListViewController& l) { l.tappedItemAction_ = Value(configured("open")); });
    // 1 is the accessory of a row whose tap opens something; the tests below expect 0 for rows
    // that open nothing.
    EXPECT_EQ(list->accessoryTypeForRowWithIndexPath(plat::IndexPath::forRowInSection(1, 0)), 1);
    app->tap(rowPoint(*list, 0, 1));
    runFor(2);
    auto detail = std::dynamic_pointer_cast<kx::KXViewController>(nav->topViewController());
    ASSERT_TRUE(detail);
    ASSERT_NE(detail, list);
    // Row 1 is Alba, second in the sorted order, so the tapped place has to be mapped through the
    // sort to find its item.
    EXPECT_EQ(kx::KXValueForKeyPath(detail->dataSource(), "name"), Value("Alba"));
    // The index is held while the detail is on top and cleared once the list is back, so a value
    // here means that a pushed screen is still open.
    ASSERT_TRUE(list->pushActionIndex().has_value());
    EXPECT_EQ(list->pushActionIndex()->row, 1);

    nav->popViewControllerAnimated(false);
    runFor(2);
    EXPECT_FALSE(list->pushActionIndex().has_value());
    EXPECT_FALSE(list->tblView()->indexPathForSelectedRow().has_value()) << "selected, then deselected";
}

TEST_F(ItemList, ALeafTapActionWinsOverTheRowAction) {
    auto layout = nameCityLayout("rows", 30);
    auto cityLeaf = layout->root_.as<kx::KXLayoutSplit>()->children_->objectAtIndex(1).as<kx::KXLayoutLeaf>();
    cityLeaf->displayDefinition_->tapAction_ = configured("note");
    kx::KXLayoutManager::sharedInstance()->addLayout(layout);
    auto list = show([](KXItemListViewController& l) {
        l.layoutId_ = "rows";
        l.tappedItemAction_ = Value(configured("open"));
    });
    // Both taps hit the same row and differ in the fraction across its width: 0.9 falls on the
    // second leaf, 0.1 on the first.
    app->tap(rowPoint(*list, 0, 0, 0.9));  // on the city
    waitIdle();
    EXPECT_EQ(nav->topViewController(), list) << "the row action did not run";
    EXPECT_EQ(completions("note"), 1);
    EXPECT_FALSE(list->pushActionIndex().has_value());

    app->tap(rowPoint(*list, 0, 0, 0.1));  // on the name, which has no tap action
    waitIdle();
    EXPECT_NE(nav->topViewController(), list);
}

TEST_F(ItemList, TheFirstEnabledOfSeveralRowActionsRuns) {
    auto never = configured("open");
    never->enableTest_ = 99;  // an unknown test never passes
    auto list = show([&](KXItemListViewController& l) {
        l.tappedItemAction_ = Value(Array::of({Value(never), Value(configured("note"))}));
    });
    // With the open action enabled the accessory would be 1. The 0 shows that the disabled action
    // is passed over here too, and not just on a tap.
    EXPECT_EQ(list->accessoryTypeForRowWithIndexPath(plat::IndexPath::forRowInSection(0, 0)), 0);
    app->tap(rowPoint(*list, 0, 2));
    waitIdle();
    EXPECT_EQ(completions("note"), 1);
    EXPECT_EQ(nav->topViewController(), list);
}

TEST_F(ItemList, DrillDownOpensContainersAndLeavesPlainItems) {
    auto inner = Array::of({Value("x"), Value("y")});
    source->setRoot(Value(Array::of({Value("a plain text"), Value(inner)})));
    auto list = show([](KXItemListViewController& l) {
        // With an empty sort key the items stay in the order of the source: the text in row 0, the
        // inner list in row 1.
        l.primarySortKey_ = "";
        l.autoDrilldown_ = true;
    });
    EXPECT_EQ(list->accessoryTypeForRowWithIndexPath(plat::IndexPath::forRowInSection(0, 0)), 0);
    EXPECT_EQ(list->accessoryTypeForRowWithIndexPath(plat::IndexPath::forRowInSection(1, 0)), 1);
    app->tap(rowPoint(*list, 0, 0));
    runFor(1);
    EXPECT_EQ(nav->topViewController(), list);
    EXPECT_FALSE(list->tblView()->indexPathForSelectedRow().has_value());
    app->tap(rowPoint(*list, 0, 1));
    runFor(1);
    auto opened = std::dynamic_pointer_cast<KXItemListViewController>(nav->topViewController());
    ASSERT_TRUE(opened);
    ASSERT_NE(opened, list);
    EXPECT_EQ(opened->itemCount(), 2) << "the tapped list, shown as a list";
}

TEST_F(ItemList, SelectionKeepsTheFocusItemAcrossReloads) {
    auto list = show([](KXItemListViewController& l) { l.allowSelection_ = true; });
    app->tap(rowPoint(*list, 0, 3));
    runFor(1);
    EXPECT_EQ(kx::KXValueForKeyPath(list->focusItem(), "name"), Value("Bruno"));
    EXPECT_EQ(list->selectedIndex(), 3);
    // Row 3 of the ascending order is Bruno. Reversed, the order begins Mara, Chen, Bruno, so the
    // same item is now at index 2: the selection follows the item and not the row number.
    list->applyProperties(dict({{Value("primarySortAscending"), Value(false)}}));
    EXPECT_EQ(kx::KXValueForKeyPath(list->focusItem(), "name"), Value("Bruno"));
    EXPECT_EQ(list->selectedIndex(), 2) << "found again in the new order";
}

TEST_F(ItemList, ViewedCountsSeeAllItemsOrOnlyThoseThatPass) {
    auto items = Array::of({Value(dict({{Value("name"), Value("Ann")}, {Value("kxmi_viewDate"), Value(1.0)}})),
                            Value(dict({{Value("name"), Value("Bob")}, {Value("kxmi_viewDate"), Value(2.0)}})),
                            Value(dict({{Value("name"), Value("Cy")}}))});
    source->setRoot(Value(items));
    auto list = show([](KXItemListViewController& l) {
        l.filterKey_ = "name";
        l.filterValue_ = Value("bob");
    });
    // Ann and Bob carry a view date and Cy has none, so the total is 2 with the filter left out of
    // account; "bob" passes one of those two.
    EXPECT_EQ(list->totalViewedCount(), 2);
    EXPECT_EQ(list->visibleViewedCount(), 1);
}

}  // namespace lists_test

namespace lists_test {

TEST_F(ItemList, ScopeButtonsNarrowTheFilterToOneKey) {
    auto list = show([](KXItemListViewController& l) {
        l.filterKeys_ = Array::of({Value("name"), Value("city"), Value("id")});
        l.scopeTitles_ = Array::of({Value("Who")});
        l.displayScopeBar_ = true;
        l.displayFilterBar_ = true;
        l.emptyMatchType_ = 1;
    });
    auto bar = std::dynamic_pointer_cast<plat::SearchBar>(list->filterBar());
    ASSERT_TRUE(bar);
    EXPECT_FALSE(bar->isHidden());
    // The buttons are "Any" and then one for each key, so scope 2 means the second key, city. Keys
    // without a title of their own show their names, here city and id.
    EXPECT_EQ(bar->scopeButtonTitles(), (std::vector<std::string>{"Any", "Who", "city", "id"}));

    list->searchBarTextDidChange(*bar, "n");
    EXPECT_EQ(list->filterType(), 1);
    // With "Any" an item passes if one of its keys matches: the city matches four people, the name
    // adds Chen, and Mara is left out, which gives 5.
    const long anyKey = list->itemCount();
    struct Case {
        long scope;
        const char* filterKey;
        int type;
        std::vector<std::string> shown;
    };
    const Case cases[] = {{2, "city", 2, {"ada", "Alba", "Bea", "Bruno"}},
                          {0, "", 1, {"ada", "Alba", "Bea", "Bruno", "Chen"}},
                          {1, "name", 2, {"Bruno", "Chen"}}};
    EXPECT_EQ(anyKey, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scope);
        // The cases visit one key, then "Any", then another key, so the second one shows that
        // going back to "Any" clears the single key.
        bar->userSelectedScope(c.scope);
        EXPECT_EQ(list->filterKey_.value_or(""), c.filterKey);
        EXPECT_EQ(list->filterType(), c.type);
        EXPECT_EQ(names(*list), c.shown);
    }

    // Cancel clears the filter and leaves the typed text in the bar.
    bar->setText("o");
    list->searchBarCancelButtonClicked(*bar);
    EXPECT_TRUE(list->filterValue_.isNil());
    EXPECT_EQ(bar->text(), "o");
}

TEST_F(ItemList, MoreScopeTitlesThanKeysGiveNoButtonWithoutAKey) {
    auto list = show([](KXItemListViewController& l) {
        l.filterKeys_ = Array::of({Value("name")});
        l.scopeTitles_ = Array::of({Value("Who"), Value("Where"), Value("Age")});
        l.displayScopeBar_ = true;
    });
    auto bar = std::dynamic_pointer_cast<plat::SearchBar>(list->filterBar());
    ASSERT_TRUE(bar);
    // One key gives one button besides "Any"; the two titles that have no key at their place are
    // dropped.
    EXPECT_EQ(bar->scopeButtonTitles(), (std::vector<std::string>{"Any", "Who"}));
    // A scope index past the keys, however it arrives, filters on every key.
    list->searchBarSelectedScopeButtonIndexDidChange(*bar, 3);
    EXPECT_EQ(list->filterKey_.value_or(""), "");
    EXPECT_EQ(list->filterType(), 1);
}

TEST_F(ItemList, BarsFollowTheirSwitchesAndTheKindOfFilterBar) {
    auto list = show();
    EXPECT_TRUE(list->filterBar()->isHidden()) << "the filter bar starts hidden";
    EXPECT_FALSE(list->countBar()->isHidden());
    list->hideCountBar();
    // Hiding and showing again leaves displayCountBar_ set, and the rebuild that follows has to
    // respect it.
    list->showCountBar();
    list->applyProperties(dict({{Value("filterBarType"), Value(4)}}));
    EXPECT_TRUE(list->displayCountBar_);
    EXPECT_FALSE(list->countBar()->isHidden()) << "the rebuilt bars keep the count bar";
    auto label = std::dynamic_pointer_cast<plat::Label>(list->filterBar());
    ASSERT_TRUE(label);
    EXPECT_EQ(label->tag(), 4);
    list->applyProperties(dict({{Value("filterBarType"), Value(2)}}));
    // Type 2 makes the bar the table's header view, so it scrolls with the rows instead of staying
    // above them.
    EXPECT_EQ(list->tblView()->tableHeaderView(), list->filterBar());
    list->toggleFilterBar();
    EXPECT_FALSE(list->filterBar()->isHidden());

    // A tap on the count bar is swallowed.
    list->tappedItemAction_ = Value(configured("open"));
    turn();
    ASSERT_TRUE(list->countBar()->window());
    SCOPED_TRACE(plat::toString(list->countBar()->convertRectToView(list->countBar()->bounds(), nullptr)));
    app->tap(list->countBar()->convertPointToView(plat::Point{40, 10}, nullptr));
    runFor(1);
    EXPECT_EQ(nav->topViewController(), list);
}

TEST_F(ItemList, PullingTheListDownReloadsItsSource) {
    // Without the switch there is no control.
    EXPECT_FALSE(show()->refreshControl());
    nav->popViewControllerAnimated(false);
    runFor(1);

    auto list = show([](KXItemListViewController& l) { l.pullToRefresh_ = true; });
    auto control = list->refreshControl();
    ASSERT_TRUE(control);
    EXPECT_EQ(control->superview(), list->tblView());
    const double inset = list->tblView()->contentInset().top;
    // The list shows what the source last said...
    source->setRoot(Value(Array::of({Value(dict({{Value("name"), Value("Zed")}}))})));
    list->onDataSourceUpdatedWithShareKey(Value("people"), {});
    ASSERT_EQ(names(*list), (std::vector<std::string>{"Zed"}));

    // ...a short pull does nothing...
    plat::Point top = rowPoint(*list, 0, 0);
    // A pull of 60 points stays under the distance that starts a refresh; the 260 further down
    // goes past it.
    app->drag(top, plat::Point{top.x, top.y + 60});
    runFor(1);
    EXPECT_FALSE(control->isRefreshing());
    EXPECT_EQ(names(*list).size(), 1u);

    // ...and a long one reloads the document, and the reload ends the refreshing.
    app->drag(top, plat::Point{top.x, top.y + 260});
    // This is checked straight after the drag, with no time run in between, before the list has
    // taken in the reloaded items.
    EXPECT_TRUE(control->isRefreshing());
    EXPECT_EQ(list->tblView()->contentInset().top, inset + plat::RefreshControl::kHeight) << "held open";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The loop ends when six rows are back or after ten seconds of real time, so a reload that
    // never arrives fails the checks below and does not hang the run. The short sleep gives work
    // on other threads time to finish.
    while (names(*list).size() != 6 && std::chrono::steady_clock::now() < deadline) {
        runFor(0.2);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(names(*list), (std::vector<std::string>{"ada", "Alba", "Bea", "Bruno", "Chen", "Mara"}));
    EXPECT_FALSE(control->isRefreshing());
    EXPECT_EQ(list->tblView()->contentInset().top, inset) << "the list closes again";
    EXPECT_EQ(nav->topViewController(), list) << "the pull was no tap";
}

}  // namespace lists_test
