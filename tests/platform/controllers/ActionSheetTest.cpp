// Action sheets: button order, where they were shown from, and a choice reaching the delegate
// once before the sheet goes away.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/ActionSheet.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/UiFixture.h"

namespace plat::test {
namespace {

// A recording delegate turns each callback into a line of text with the sheet's tag and button
// index, and the tests compare whole lists, so a missing, repeated or misplaced call shows up at
// once. Each test shows a sheet, lets a turn pass so the presented call arrives, clears the list
// and then answers or dismisses the sheet. Another turn runs before the final comparison. Visible
// sheets are reached through static calls, and each test checks that none is left.
struct SheetLog : ActionSheetDelegate {
    std::vector<std::string> calls;
    void note(const char* what, ActionSheet& s, long i) {
        calls.push_back(std::string(what) + " tag=" + std::to_string(s.tag()) + " index=" + std::to_string(i));
    }
    void actionSheetClickedButtonAtIndex(ActionSheet& s, long i) override { note("clicked", s, i); }
    void actionSheetWillDismissWithButtonIndex(ActionSheet& s, long i) override { note("willDismiss", s, i); }
    void actionSheetDidDismissWithButtonIndex(ActionSheet& s, long i) override { note("didDismiss", s, i); }
    void didPresentActionSheet(ActionSheet& s) override { note("didPresent", s, -1); }
};

using ActionSheets = UiTest;

TEST_F(ActionSheets, DestructiveFirstCancelLastAndAChoiceReachesTheDelegateOnce) {
    auto delegate = std::make_shared<SheetLog>();
    auto sheet = ActionSheet::withTitle("Photo", delegate, "Cancel", "Delete", {"Take", "Choose"});
    sheet->setTag(16677952);
    EXPECT_EQ(sheet->destructiveButtonIndex(), 0);
    EXPECT_EQ(sheet->firstOtherButtonIndex(), 1);
    // Delete takes 0, Take 1 and Choose 2, which leaves 3 for Cancel although its title was passed
    // before the others.
    EXPECT_EQ(sheet->cancelButtonIndex(), 3);
    EXPECT_EQ(sheet->buttonTitleAtIndex(3), "Cancel");
    // Four buttons make 4 one past the end, which gives an empty title and not a failure.
    EXPECT_EQ(sheet->buttonTitleAtIndex(4), "");

    auto bar = addView<Toolbar>(window, Rect(0, 436, 320, 44));
    sheet->showFromToolbar(bar);
    sheet->showFromToolbar(bar);  // a second show does not present twice
    turn();
    EXPECT_EQ(sheet->anchor(), ActionSheetAnchor::Toolbar);
    EXPECT_EQ(sheet->anchorView(), bar);
    ASSERT_EQ(ActionSheet::visibleActionSheets().size(), 1u);
    // The callback has no button to report, so the log fills in -1 itself.
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"didPresent tag=16677952 index=-1"}));
    delegate->calls.clear();

    std::weak_ptr<ActionSheet> weak = sheet;
    sheet.reset();  // the visible sheets keep it
    // An unknown title must leave the sheet up, or the next answer would have nothing to find.
    EXPECT_FALSE(ActionSheet::answerActionSheet("Nothing"));
    ASSERT_TRUE(ActionSheet::answerActionSheet("Choose"));
    EXPECT_TRUE(ActionSheet::visibleActionSheets().empty());
    EXPECT_FALSE(ActionSheet::answerActionSheet("Choose"));  // gone: a second answer finds nothing
    turn();
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"clicked tag=16677952 index=2", "willDismiss tag=16677952 index=2",
                                                         "didDismiss tag=16677952 index=2"}));
    EXPECT_TRUE(weak.expired());
}

TEST_F(ActionSheets, ShownFromARectOrAnItemAndDismissedWithoutAClick) {
    auto delegate = std::make_shared<SheetLog>();
    // Empty titles add no buttons, so there is no cancel index yet and the first button added gets
    // 0.
    auto sheet = ActionSheet::withTitle("", delegate, "", "", {});
    EXPECT_EQ(sheet->cancelButtonIndex(), -1);
    EXPECT_EQ(sheet->addButtonWithTitle("OK"), 0);
    sheet->setCancelButtonIndex(0);
    EXPECT_FALSE(sheet->clickButtonAtIndex(0));  // not shown yet

    sheet->showFromRectInViewAnimated(Rect(10, 20, 30, 40), window, true);
    EXPECT_EQ(sheet->anchor(), ActionSheetAnchor::Rect);
    EXPECT_EQ(sheet->anchorRect(), Rect(10, 20, 30, 40));
    auto item = std::make_shared<BarButtonItem>();
    // Showing again before the turn ends replaces the rectangle as the anchor.
    sheet->showFromBarButtonItemAnimated(item, true);
    EXPECT_EQ(sheet->anchor(), ActionSheetAnchor::BarButtonItem);
    EXPECT_EQ(sheet->anchorItem(), item);
    turn();
    delegate->calls.clear();

    // Only index 0 exists, so this click is refused and must leave no line in the log.
    EXPECT_FALSE(sheet->clickButtonAtIndex(1));
    sheet->dismissWithClickedButtonIndexAnimated(0, true);
    turn();
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"willDismiss tag=0 index=0", "didDismiss tag=0 index=0"}));
    EXPECT_TRUE(ActionSheet::visibleActionSheets().empty());
}

}  // namespace
}  // namespace plat::test
