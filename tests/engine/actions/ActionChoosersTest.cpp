// The choosers: which configured actions they offer, where they are shown, what a choice or a
// cancel does, and a chooser's context surviving runs started while it is open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ActionsFixture.h"
#include "engine/config/KXRect.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/ui/KXPopoverController.h"
#include "engine/ui/KXPopoverMenuController.h"
#include "engine/ui/KXTableView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/ActionSheet.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/NavigationController.h"

namespace actions_test {
namespace {

class ActionChoosers : public ActionsTest {
protected:
    void SetUp() override {
        ActionsTest::SetUp();
        delegate->activeViewController = root;
        for (const char* id : {"a", "b", "c", "d"}) {
            define(std::string("set_") + id, "setVar", dict({{Value("var"), Value("chosen")}, {Value("value"), Value(std::string(id) + " for $ITEM(name)")}}));
        }
    }
    void TearDown() override {
        for (const auto& sheet : plat::ActionSheet::visibleActionSheets()) sheet->dismissWithClickedButtonIndexAnimated(0, false);
        ActionsTest::TearDown();
    }
    // b and d are offered: a is hidden, c is disabled.
    static Ref<kx::Array> actions() {
        auto make = [](const char* id, const char* name, std::uint32_t visible, std::uint32_t enabled) {
            auto ca = configured(std::string("set_") + id);
            ca->name_ = name;
            ca->visibleTest_ = visible;
            ca->visibleTestValue1_ = "x";
            ca->enableTest_ = enabled;
            ca->enableTestValue1_ = "x";
            return Value(ca);
        };
        // Test 3 compares value 1 with value 2 ("x" against nothing): never true.
        return kx::Array::of({make("a", "A", 3, 0), make("b", "B $ITEM(name)", 0, 0), make("c", "C", 0, 3), make("d", "D", 0, 0)});
    }
    static Value chosen() { return kx::KXMacroManager::sharedInstance()->getValueForVar("chosen"); }
    void invokeWith(const std::string& id, const Value& sender, const Value& rect) {
        manager()->invokeActionId(Value(id), {.item = item, .key = Value("name"), .sender = sender, .rect = rect});
    }
    Value item = Value(dict({{Value("name"), Value("Ann")}}));
};

TEST_F(ActionChoosers, TheSheetOffersTheVisibleEnabledActionsAndRunsTheOneChosen) {
    define("sheet", "showActionSheet", dict({{Value("title"), Value("Pick")}, {Value("actions"), Value(actions())}}));
    invokeWith("sheet", Value(), Value());
    waitIdle();
    EXPECT_EQ(manager()->actionResult(), 0);
    EXPECT_TRUE(manager()->actionChooserVisible());
    auto sheets = plat::ActionSheet::visibleActionSheets();
    ASSERT_EQ(sheets.size(), 1u);
    auto sheet = sheets.back();
    EXPECT_EQ(sheet->title(), "Pick");
    ASSERT_EQ(sheet->numberOfButtons(), 3);
    EXPECT_EQ(sheet->buttonTitleAtIndex(0), "B Ann");
    EXPECT_EQ(sheet->buttonTitleAtIndex(1), "D");
    EXPECT_EQ(sheet->cancelButtonIndex(), 2);
    EXPECT_EQ(sheet->buttonTitleAtIndex(2), "Cancel");
    // The navigation container's tool bar is hidden: the sheet rises in the active screen.
    EXPECT_EQ(sheet->anchor(), plat::ActionSheetAnchor::View);

    // Button 1 is the second offered action (d), not the second configured one (b).
    ASSERT_TRUE(sheet->clickButtonAtIndex(1));
    EXPECT_FALSE(manager()->actionChooserVisible());
    waitIdle();
    EXPECT_EQ(chosen(), Value("d for Ann"));
}

TEST_F(ActionChoosers, ASheetWithNothingToOfferHasOnlyOkAndItsCancelSetsResultOne) {
    auto hidden = kx::Array::of({actions()->objectAtIndex(0), actions()->objectAtIndex(2)});
    define("sheet", "showActionSheet", dict({{Value("actions"), Value(hidden)}}));
    nav->setToolbarHidden(false);
    invokeWith("sheet", Value(), Value());
    waitIdle();
    auto sheet = plat::ActionSheet::visibleActionSheets().back();
    EXPECT_EQ(sheet->anchor(), plat::ActionSheetAnchor::Toolbar);
    ASSERT_EQ(sheet->numberOfButtons(), 1);
    EXPECT_EQ(sheet->buttonTitleAtIndex(0), "OK");
    ASSERT_TRUE(plat::ActionSheet::answerActionSheet("OK"));
    waitIdle();
    EXPECT_EQ(manager()->actionResult(), 1);
    EXPECT_FALSE(manager()->actionChooserVisible());
    EXPECT_TRUE(chosen().isNil());
}

TEST_F(ActionChoosers, ThePopoverMenuIsAnchoredAtItsSenderAndItsChoiceRuns) {
    define("empty", "showPopoverMenu", dict({{Value("actions"), Value(kx::Array::of({actions()->objectAtIndex(0)}))}}));
    invokeWith("empty", Value(), Value());
    waitIdle();
    EXPECT_EQ(manager()->actionResult(), 2);
    EXPECT_EQ(manager()->errorReason(), Value("No visible actions for showPopoverMenu action"));
    EXPECT_FALSE(manager()->actionChooserVisible());

    define("menu", "showPopoverMenu", dict({{Value("actions"), Value(actions())}}));
    // From a bar button.
    auto item = std::make_shared<plat::BarButtonItem>();
    root->navigationItem()->setRightBarButtonItem(item);
    turn();
    invokeWith("menu", Value(item), Value());
    waitIdle();
    auto popover = manager()->popover().as<kx::KXPopoverController>();
    ASSERT_TRUE(popover);
    EXPECT_TRUE(popover->isPopoverVisible());
    auto menu = std::dynamic_pointer_cast<kx::KXPopoverMenuController>(popover->contentViewController());
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->actions.size(), 2u);
    EXPECT_EQ(menu->actions[1]->actionId(), Value("set_d"));
    EXPECT_EQ(log.count("Can't determine action sender frame"), 0);
    manager()->userDidSelectAction(menu->actions[0]);
    EXPECT_FALSE(manager()->actionChooserVisible());
    EXPECT_TRUE(manager()->popover().isNil());
    waitIdle();
    EXPECT_EQ(chosen(), Value("b for Ann"));

    // From a tapped area with no view: at the rectangle, in the active screen's view; a touch
    // outside closes it without a choice.
    auto rect = std::make_shared<kx::KXRect>();
    rect->x = 10;
    rect->y = 20;
    rect->width = 30;
    rect->height = 40;
    invokeWith("menu", Value(), Value(rect));
    waitIdle();
    EXPECT_EQ(log.count("Can't determine action sender frame. Using \"retained rect\""), 1) << log.all();
    EXPECT_TRUE(manager()->actionChooserVisible());
    manager()->popoverControllerDidDismissKXPopover();
    EXPECT_FALSE(manager()->actionChooserVisible());
    if (auto p = popover) p->dismissPopoverAnimated(false);
    if (auto p = manager()->popover().as<kx::KXPopoverController>()) p->dismissPopoverAnimated(false);
}

// The three choosers name the actions they offer alike: each name resolved once against the
// run's item, what the item holds shown as it is.
TEST_F(ActionChoosers, EveryChooserNamesItsActionsAlike) {
    kx::KXMacroManager::sharedInstance()->setValueForVar(Value("leaked"), "secret");
    define("sheet", "showActionSheet", dict({{Value("actions"), Value(actions())}}));
    define("popup", "showPopupMessage", dict({{Value("message"), Value("Pick")}, {Value("actions"), Value(actions())}}));
    define("menu", "showPopoverMenu", dict({{Value("actions"), Value(actions())}}));
    auto rect = std::make_shared<kx::KXRect>();
    rect->width = rect->height = 10;
    for (const char* name : {"Ann", "$VAR(secret)"}) {
        SCOPED_TRACE(name);
        item = Value(dict({{Value("name"), Value(name)}}));
        const std::vector<std::string> named = {std::string("B ") + name, "D"};

        invokeWith("sheet", Value(), Value());
        waitIdle();
        auto sheets = plat::ActionSheet::visibleActionSheets();
        ASSERT_EQ(sheets.size(), 1u);
        EXPECT_EQ((std::vector<std::string>{sheets[0]->buttonTitleAtIndex(0), sheets[0]->buttonTitleAtIndex(1)}), named);
        ASSERT_TRUE(sheets[0]->clickButtonAtIndex(sheets[0]->cancelButtonIndex()));
        waitIdle();

        invokeWith("popup", Value(), Value());
        waitIdle();
        auto alert = topAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ((std::vector<std::string>{alert->buttonTitleAtIndex(1), alert->buttonTitleAtIndex(2)}), named);
        ASSERT_TRUE(alert->clickButtonAtIndex(0));
        waitIdle();

        invokeWith("menu", Value(), Value(rect));
        waitIdle();
        auto popover = manager()->popover().as<kx::KXPopoverController>();
        ASSERT_TRUE(popover);
        auto menu = std::dynamic_pointer_cast<kx::KXPopoverMenuController>(popover->contentViewController());
        ASSERT_TRUE(menu);
        ASSERT_TRUE(menu->view());
        std::vector<std::string> rows;
        for (long row = 0; row < 2; ++row) {
            auto cell = menu->tableViewCellForRowAtIndexPath(*menu->tblView(), plat::IndexPath::forRowInSection(row, 0));
            rows.push_back(cell->textLabel()->text());
        }
        EXPECT_EQ(rows, named);
        manager()->popoverControllerDidDismissKXPopover();
        popover->dismissPopoverAnimated(false);
        waitIdle();
    }
}

TEST_F(ActionChoosers, ThePopupShowsItsMessageAndItsButtonsStandForTheOfferedActions) {
    define("popup", "showPopupMessage", dict({{Value("message"), Value("Line one\\nline two")}, {Value("actions"), Value(actions())}}));
    invokeWith("popup", Value(), Value());
    waitIdle();
    auto alert = topAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Alert");
    EXPECT_EQ(alert->message(), "Line one\nline two");
    ASSERT_EQ(alert->numberOfButtons(), 3);
    EXPECT_EQ(alert->buttonTitleAtIndex(0), "OK");
    EXPECT_EQ(alert->buttonTitleAtIndex(2), "D");
    EXPECT_TRUE(manager()->actionChooserVisible());

    // A run started while the popup is open neither ends nor loses it.
    define("other", "setVar", dict({{Value("var"), Value("other")}, {Value("value"), Value("1")}}));
    invoke("other");
    waitIdle();
    EXPECT_TRUE(manager()->actionChooserVisible());
    ASSERT_TRUE(manager()->chooserContext());

    ASSERT_TRUE(alert->clickButtonAtIndex(2));
    EXPECT_FALSE(manager()->actionChooserVisible());
    waitIdle();
    EXPECT_EQ(chosen(), Value("d for Ann")) << "invoked with the popup's own item";

    // The dismiss button only closes it.
    define("plain", "showPopupMessage", dict({{Value("title"), Value("T")}, {Value("dismissText"), Value("Fine")}, {Value("message"), Value("m")}}));
    invoke("plain");
    waitIdle();
    ASSERT_TRUE(topAlert());
    EXPECT_EQ(topAlert()->title(), "T");
    ASSERT_TRUE(app->answerAlert("Fine"));
    EXPECT_FALSE(manager()->actionChooserVisible());
    EXPECT_FALSE(manager()->chooserContext());
}

}  // namespace
}  // namespace actions_test
