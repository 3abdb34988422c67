// The table screen: the bound array's elements as rows in their own order, each a platform cell
// filled from key paths or templates; one row height from the text styles; row and disclosure
// taps running their actions; selection by index; run-time changes folded into one reload.
#include "ListsFixture.h"

#include "engine/macros/KXMacroManager.h"
#include "engine/screens/KXTableViewController.h"
#include "engine/types/KXDataTypeHelper.h"
#include "engine/ui/KXStyle.h"
#include "engine/ui/KXTableViewCell.h"
#include "platform/foundation/FileManager.h"
#include "platform/graphics/Image.h"
#include "platform/ui/ImageView.h"
#include "support/TestHTTPServer.h"

namespace lists_test {

using kx::KXTableViewController;

class TableScreen : public ItemList {
protected:
    Ref<KXTableViewController> showTable(std::function<void(KXTableViewController&)> configure = {}) {
        auto table = std::make_shared<KXTableViewController>();
        table->dataSourceId_ = "people";
        table->textKeyPath_ = "name";
        if (configure) configure(*table);
        nav->pushViewControllerAnimated(table, false);
        runFor(1);
        return table;
    }

    static Ref<kx::KXTableViewCell> cellAt(KXTableViewController& table, long row) {
        return std::dynamic_pointer_cast<kx::KXTableViewCell>(
            table.tableView()->cellForRowAtIndexPath(plat::IndexPath::forRowInSection(row, 0)));
    }

    plat::Point rowCentre(KXTableViewController& table, long row) {
        plat::Rect r = table.tableView()->rectForRowAtIndexPath(plat::IndexPath::forRowInSection(row, 0));
        return table.tableView()->convertPointToView(plat::Point{r.origin.x + r.size.width / 3, r.origin.y + r.size.height / 2},
                                                     nullptr);
    }

    static double yyHeight(const Ref<kx::KXStyle>& style) {
        return kx::KXDataTypeHelper::getCGSizeForObjectAtKeyPathWithFormatAndStyleDontExceedWidth(Value("Yy"), "",
                                                                                                 "t[A9@]", style, 100)
            .height;
    }
};

TEST_F(TableScreen, RowsComeInTheArraysOrderFilledFromKeyPathsAndTemplates) {
    auto table = showTable([](KXTableViewController& t) {
        t.cellStyle_ = 3;
        t.detailTemplate_ = "$ITEM(city), $ITEM(age)";
        t.accessoryKeyPath_ = "age";
        t.badgeTemplate_ = "$ITEM(id)";
        t.tappedItemAction_ = Value(configured("open"));
    });
    EXPECT_EQ(table->title(), "Items");
    ASSERT_EQ(table->tableView()->numberOfRowsInSection(0), 6);
    EXPECT_EQ(table->tableView()->numberOfSections(), 1);
    std::vector<std::string> texts;
    for (long row = 0; row < 6; ++row) texts.push_back(cellAt(*table, row)->textLabel()->text());
    EXPECT_EQ(texts, (std::vector<std::string>{"Mara", "ada", "Bruno", "Chen", "Alba", "Bea"})) << "not sorted";

    auto first = cellAt(*table, 0), second = cellAt(*table, 1);
    EXPECT_EQ(first->detailTextLabel()->text(), "Oslo, 41");
    EXPECT_EQ(first->badgeText().value_or(""), "p1");
    // The accessory value replaces the disclosure indicator that the push action would give.
    ASSERT_TRUE(first->accessoryView());
    EXPECT_EQ(first->accessoryType(), plat::TableViewCellAccessoryType::None);
    EXPECT_EQ(table->accessoryTypeForRowWithIndexPath(plat::IndexPath::forRowInSection(0, 0)), 1);
    // Rows alternate their reuse id and text style; the default style ids were filled in.
    EXPECT_EQ(first->reuseIdentifier(), "3_r0");
    EXPECT_EQ(second->reuseIdentifier(), "3_r1");
    EXPECT_EQ(table->textStyleId_.value_or(""), "list_subtitle_text");
    EXPECT_EQ(table->detailStyleId_.value_or(""), "list_subtitle_detail");
    EXPECT_EQ(table->accessoryStyleId_.value_or(""), "list_accessory");
    EXPECT_EQ(first->textStyle(), table->textStyle());
    EXPECT_NE(second->textStyle(), table->textStyle());
    // Subtitle rows are as high as the text and the detail together, plus 5.
    EXPECT_DOUBLE_EQ(table->rowHeight(), std::max(30.0, yyHeight(table->textStyle()) + yyHeight(table->detailStyle()) + 5));

    // A key path with no value gives an empty text and no badge; a template that resolves to
    // nothing falls back to its key path.
    source->setRoot(Value(Array::of({Value(dict({{Value("id"), Value("")}, {Value("city"), Value("Rome")}}))})));
    table->onDataSourceUpdatedWithShareKey(Value("people"), {});
    ASSERT_EQ(table->tableView()->numberOfRowsInSection(0), 1);
    EXPECT_EQ(cellAt(*table, 0)->textLabel()->text(), "");
    EXPECT_FALSE(cellAt(*table, 0)->badgeText().has_value());
    EXPECT_FALSE(cellAt(*table, 0)->accessoryView());
}

TEST_F(TableScreen, TheDefaultCellStyleMeasuresTheTextAloneAndShowsNoDetail) {
    auto table = showTable([](KXTableViewController& t) { t.detailKeyPath_ = "city"; });
    EXPECT_EQ(table->textStyleId_.value_or(""), "list_default");
    EXPECT_FALSE(table->detailStyleId_.has_value());
    EXPECT_DOUBLE_EQ(table->rowHeight(), std::max(30.0, yyHeight(table->textStyle()) + 5));
    auto cell = cellAt(*table, 0);
    EXPECT_TRUE(!cell->detailTextLabel() || cell->detailTextLabel()->text().empty());
    // A later change of the cell style keeps the style ids the first reload filled in.
    table->applyProperties(dict({{Value("cellStyle"), Value(1)}}));
    EXPECT_TRUE(table->needsReload()) << "folded into the next pass";
    runFor(0.1);
    EXPECT_FALSE(table->needsReload());
    EXPECT_EQ(table->textStyleId_.value_or(""), "list_default");
    EXPECT_EQ(table->detailStyleId_.value_or(""), "list_value1_detail") << "only the empty one is filled";
    EXPECT_EQ(cellAt(*table, 0)->reuseIdentifier(), "1_r0");
    EXPECT_EQ(cellAt(*table, 0)->detailTextLabel()->text(), "Oslo");
    EXPECT_EQ(table->tableView()->contentOffset().y, table->tableView()->minimumContentOffset().y);
}

TEST_F(TableScreen, AutomaticKeyPathsFollowTheFirstItem) {
    struct Case {
        const char* label;
        Ref<Dictionary> item;
        const char* text;
        const char* detail;
        const char* image;  // null: none
    };
    const Case cases[] = {
        {"title, summary and an image text",
         dict({{Value("title"), Value("T")}, {Value("summary"), Value("S")}, {Value("imageUrl"), Value("logo")}}),
         "title", "summary", "imageUrl"},
        {"an icon that is a number", dict({{Value("Name"), Value("N")}, {Value("icon"), Value(3)}, {Value("image"), Value("x")}}),
         "Name", "description", nullptr},
        {"no candidate at all", dict({{Value("x"), Value(1)}}), "className", "description", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        source->setRoot(Value(Array::of({Value(c.item)})));
        auto table = showTable([](KXTableViewController& t) { t.autoDisplay_ = true; });
        EXPECT_EQ(table->textKeyPath_.value_or("-"), c.text);
        EXPECT_EQ(table->detailKeyPath_.value_or("-"), c.detail);
        EXPECT_EQ(table->imageKeyPath_.value_or("-"), c.image ? c.image : "-");
        nav->popViewControllerAnimated(false);
        runFor(1);
    }
}

TEST_F(TableScreen, SelectionIsByIndexAndARefreshClearsIt) {
    auto table = showTable([](KXTableViewController& t) { t.allowSelection_ = true; });
    EXPECT_EQ(table->selectedIndex(), -1);
    EXPECT_TRUE(table->itemContext().isNil());
    app->tap(rowCentre(*table, 0));
    runFor(1);
    app->tap(rowCentre(*table, 2));
    runFor(1);
    EXPECT_EQ(table->selectedIndex(), 2);
    EXPECT_EQ(kx::KXValueForKeyPath(table->itemContext(), "name"), Value("Bruno"));
    EXPECT_EQ(table->tableView()->indexPathForSelectedRow(), plat::IndexPath::forRowInSection(2, 0))
        << "row 0 was deselected";
    table->refreshDataSource();
    runFor(1);
    EXPECT_EQ(table->selectedIndex(), -1);
    EXPECT_TRUE(table->itemContext().isNil());
}

TEST_F(TableScreen, RowAndDisclosureTapsRunTheirActions) {
    // The first enabled of several row actions runs; a row without selection only flashes.
    auto never = configured("open");
    never->enableTest_ = 99;  // an unknown test never passes
    auto table = showTable([&](KXTableViewController& t) {
        t.tappedItemAction_ = Value(Array::of({Value(never), Value(configured("note"))}));
    });
    EXPECT_EQ(table->accessoryTypeForRowWithIndexPath(plat::IndexPath::forRowInSection(0, 0)), 0);
    app->tap(rowCentre(*table, 1));
    waitIdle();
    EXPECT_EQ(completions("note"), 1);
    EXPECT_EQ(nav->topViewController(), table);

    // A pushing row action opens the item; the row flashes on the way back.
    table->tappedItemAction_ = Value(configured("open"));
    table->reload();
    app->tap(rowCentre(*table, 4));
    runFor(2);
    auto detail = std::dynamic_pointer_cast<kx::KXViewController>(nav->topViewController());
    ASSERT_TRUE(detail);
    ASSERT_NE(detail, table);
    EXPECT_EQ(kx::KXValueForKeyPath(detail->dataSource(), "name"), Value("Alba"));
    EXPECT_EQ(table->pushActionIndex().value_or(plat::IndexPath{}).row, 4);
    nav->popViewControllerAnimated(false);
    runFor(2);
    EXPECT_FALSE(table->pushActionIndex().has_value());
    EXPECT_FALSE(table->tableView()->indexPathForSelectedRow().has_value());

    // The disclosure button runs its own action, and every row shows the button.
    table->disclosureButtonAction_ = configured("note");
    table->reload();
    EXPECT_EQ(table->accessoryTypeForRowWithIndexPath(plat::IndexPath::forRowInSection(3, 0)), 2);
    table->tableViewAccessoryButtonTappedForRowWithIndexPath(*table->tableView(), plat::IndexPath::forRowInSection(3, 0));
    waitIdle();
    EXPECT_EQ(completions("note"), 2);
    EXPECT_EQ(nav->topViewController(), table);
}

TEST_F(TableScreen, ADefinitionMakesItByNameAndAnUnloadedSourceGivesNoRows) {
    auto definition = std::make_shared<kx::KXControllerDefinition>();
    definition->uid_ = "plain";
    definition->className_ = "KXTableViewController";
    definition->properties_->setObjectForKey(Value("nowhere"), Value("dataSourceId"));
    definition->properties_->setObjectForKey(Value(true), Value("pullToRefresh"));
    kx::KXControllerManager::sharedInstance()->addDefinition(definition);
    auto made = kx::KXControllerManager::controllerFromDefinition(Value("plain"));
    auto table = std::dynamic_pointer_cast<KXTableViewController>(made);
    ASSERT_TRUE(table) << "made by its class name";
    nav->pushViewControllerAnimated(table, false);
    runFor(1);
    EXPECT_EQ(table->tableView()->numberOfRowsInSection(0), 0);
    EXPECT_EQ(table->rowHeight(), 30);
    EXPECT_FALSE(table->textStyle()) << "styles are not built without items";
    ASSERT_TRUE(table->refreshControl());
    EXPECT_EQ(table->refreshControl()->superview(), table->tableView());
}

// Rows whose images are on a host that does not answer show at once, with their texts and the
// placeholder; a picture that comes later is put in the row that asked for it.
TEST_F(TableScreen, RowImagesOnTheirWayAreNotWaitedForAndAreShownWhenTheyCome) {
    auto& server = kx_test::TestHTTPServer::shared();
    ASSERT_TRUE(server.isRunning());
    auto table = showTable([&](KXTableViewController& t) { t.imageTemplate_ = kx::KXTemplateText::ownText(server.url("/held?key=row-$ITEM(id)")); });
    ASSERT_EQ(table->tableView()->numberOfRowsInSection(0), 6);
    for (long row = 0; row < 6; ++row) {
        EXPECT_FALSE(cellAt(*table, row)->imageView()->image()) << row;
        EXPECT_FALSE(cellAt(*table, row)->textLabel()->text().empty()) << row;
    }
    // The downloads wait at the host, and the screen did not wait for them.
    auto held = [&](const char* id) {
        return server.rawGet(std::string("/_held?key=row-") + id).find(" 200 ") != std::string::npos;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!held("p6") && std::chrono::steady_clock::now() < deadline) runFor(0.05);
    EXPECT_TRUE(held("p1"));
    EXPECT_TRUE(held("p6"));
    for (const char* id : {"p1", "p2", "p3", "p4", "p5", "p6"}) server.rawGet(std::string("/_release?key=row-") + id);

    // A picture that comes is put in its row.
    std::string picture = home_ + "/row.png";
    std::vector<std::uint32_t> pixels(9 * 9, 0xff336699u);
    kx::Data png = plat::Image(9, 9, 1, pixels, true).pngData();
    ASSERT_TRUE(plat::FileManager::writeData(png, picture, true));
    table->imageTemplate_ = kx::KXTemplateText::ownText(server.url("/file?type=image/png&path=" + picture + "&row=$ITEM(id)"));
    table->reload();
    EXPECT_FALSE(cellAt(*table, 2)->imageView()->image());
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!cellAt(*table, 2)->imageView()->image() && std::chrono::steady_clock::now() < deadline) {
        runFor(0.01);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(cellAt(*table, 2)->imageView()->image());
    EXPECT_EQ(cellAt(*table, 2)->imageView()->image()->pixelWidth(), 9);
}

// Photos of speakers as a newcomer's feed gives them: a wide one, a disc larger than the row and
// one the host does not have. Each keeps its shape within the row's height, every title stays
// inside its row, and all titles start at one x, the failed photo's row too.
TEST_F(TableScreen, RowPicturesKeepTheirShapeAndTheTitlesLineUp) {
    auto& server = kx_test::TestHTTPServer::shared();
    ASSERT_TRUE(server.isRunning());
    struct Picture {
        const char* id;
        int width, height;  // 0: the host has no such file
    };
    const Picture pictures[] = {{"p1", 600, 120}, {"p2", 64, 64}, {"p3", 0, 0}};
    for (const Picture& p : pictures) {
        if (!p.width) continue;
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(p.width * p.height), 0xff336699u);
        kx::Data png = plat::Image(p.width, p.height, 1, pixels, true).pngData();
        ASSERT_TRUE(plat::FileManager::writeData(png, home_ + "/" + p.id + ".png", true));
    }
    auto table = showTable([&](KXTableViewController& t) {
        t.imageTemplate_ = kx::KXTemplateText::ownText(server.url("/file?type=image/png&path=" + home_ + "/$ITEM(id).png"));
    });
    ASSERT_EQ(table->tableView()->numberOfRowsInSection(0), 6);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((!cellAt(*table, 0)->imageView()->image() || !cellAt(*table, 1)->imageView()->image()) &&
           std::chrono::steady_clock::now() < deadline) {
        runFor(0.01);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    runFor(0.05);
    const double textX = cellAt(*table, 0)->textLabel()->frame().minX();
    for (std::size_t row = 0; row < std::size(pictures); ++row) {
        const Picture& p = pictures[row];
        SCOPED_TRACE(p.id);
        auto cell = cellAt(*table, static_cast<long>(row));
        const plat::Rect content = cell->contentView()->bounds();
        if (p.width) {
            ASSERT_TRUE(cell->imageView()->image());
            const plat::Rect f = cell->imageView()->frame();
            EXPECT_LE(f.height(), content.height());
            EXPECT_LE(f.width(), content.height()) << "within a square as high as the row";
            EXPECT_NEAR(f.width() / f.height(), double(p.width) / p.height, 0.02) << "its shape";
            EXPECT_LT(f.maxX(), textX);
        } else {
            EXPECT_FALSE(cell->imageView()->image());
        }
        const plat::Rect text = cell->textLabel()->frame();
        EXPECT_DOUBLE_EQ(text.minX(), textX) << "one x for every row";
        EXPECT_GT(text.width(), content.width() / 2);
        EXPECT_LE(text.maxX(), content.maxX()) << "inside the row";
    }
    // The title beside the wide photo is where a finger finds it.
    const std::string title = cellAt(*table, 0)->textLabel()->text();
    auto label = cellAt(*table, 0)->textLabel();
    const plat::Rect shown = label->convertRectToView(label->bounds(), nullptr);
    EXPECT_FALSE(title.empty());
    EXPECT_GE(shown.minX(), 0);
    EXPECT_LE(shown.maxX(), table->tableView()->bounds().width());
}

// A row's image is resolved for the row once; a whole URL an item holds is asked for as it
// stands, and a macro in it is never resolved (by the template or by the key path).
TEST_F(TableScreen, ARowImageAnItemHoldsIsAskedForAsItStands) {
    auto& server = kx_test::TestHTTPServer::shared();
    ASSERT_TRUE(server.isRunning());
    kx::KXMacroManager::sharedInstance()->setValueForVar(Value("hunter-row"), "secret");
    struct Case {
        const char* name;
        std::function<void(KXTableViewController&)> configure;
    };
    const Case cases[] = {
        {"template", [](KXTableViewController& t) { t.imageTemplate_ = "$ITEM(pic)"; }},
        {"keypath", [](KXTableViewController& t) { t.imageKeyPath_ = "pic"; }},
    };
    // Characters an item's text may hold whatever they look like: none of them makes the text
    // read as the engine's own.
    const std::string forged[] = {"", "\xEF\xB7\x90" "0" "\xEF\xB7\x91", "\xEF\xB7\x90" "3" "\xEF\xB7\x91" "abc",
                                  "\xEF\xB7\x90\xEF\xB7\x91", "\xEF\xB7\x90" "99" "\xEF\xB7\x91"};
    for (const Case& c : cases) {
        for (std::size_t f = 0; f < std::size(forged); ++f) {
            SCOPED_TRACE(std::string(c.name) + " forged " + std::to_string(f));
            server.resetCounts();
            const std::string marker = std::string("row-image-") + c.name + std::to_string(f);
            source->root().array()->objectAtIndex(0).dictionary()->setObjectForKey(
                Value(server.url("/echo?" + marker + "=$VAR(secret)") + forged[f]), Value("pic"));
            auto table = showTable(c.configure);
            ASSERT_GT(table->tableView()->numberOfRowsInSection(0), 0);
            cellAt(*table, 0);
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (server.requestsWith(marker) == 0 && std::chrono::steady_clock::now() < deadline) runFor(0.05);
            EXPECT_GT(server.requestsWith(marker), 0) << "the row's image was not asked for";
            EXPECT_EQ(server.requestsWith("hunter-row"), 0) << "a macro in the item's value was resolved";
            nav->popViewControllerAnimated(false);
            runFor(0.1);
        }
    }
}

}  // namespace lists_test
