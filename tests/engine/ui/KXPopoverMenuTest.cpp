// The popover menu: one row per action sized by its style's text, names and images (tab
// images in the row's colour), and a choice handed to the action delegate on the next turn.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/config/ConfigTestContext.h"
#include "engine/app/KXAppDelegate.h"
#include "engine/config/KXConfiguredAction.h"
#include "engine/screens/KXViewController.h"
#include "engine/ui/KXStyleManager.h"
#include "engine/types/KXDataTypeHelper.h"
#include "engine/ui/KXPopoverMenuController.h"
#include "engine/ui/KXStyle.h"
#include "engine/ui/KXTableView.h"
#include "engine/ui/KXTableViewCell.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Bundle.h"
#include "platform/graphics/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/UiFixture.h"

namespace kx {
namespace {

// Keeps the actions in the order they arrive, so a test can check when a choice was delivered as
// well as which one.
struct Chooser : KXPopoverMenuDelegate {
    std::vector<Ref<KXConfiguredAction>> chosen;
    void userDidSelectAction(const Ref<KXConfiguredAction>& action) override { chosen.push_back(action); }
};

// A bundle with two red squares: "tabDot.png" and "Dot.png".
class PopoverMenu : public plat::test::UiTest {
protected:
    // The bundle and home paths are set before the base fixture and the configuration start, so
    // whatever those look up comes from this test's own folder. The cache of named images outlives
    // a test, and clearing it keeps a picture cached earlier under the same name from being used
    // here.
    void SetUp() override {
        char pattern[] = "/tmp/kxmenutest.XXXXXX";
        // mkdtemp writes the unique name over the X's, so the pattern has to be a writable array
        // and not a literal.
        root = ::mkdtemp(pattern);
        std::filesystem::create_directories(root + "/bundle/Images");
        std::filesystem::create_directories(root + "/Documents");
        // Opaque red, 48 pixels square at scale 1. The row test expects to see it at 24 x 24, so
        // the two sizes change together.
        const auto red = plat::Image(48, 48, 1, std::vector<std::uint32_t>(48 * 48, 0xFFFF0000u)).pngData();
        for (const char* name : {"tabDot.png", "Dot.png"}) {
            std::ofstream(root + "/bundle/" + name, std::ios::binary) << std::string(red.view());
        }
        plat::Bundle::setMainBundlePath(root + "/bundle");
        plat::ApplicationHome::setRoot(root);
        plat::Image::clearNamedCache();
        UiTest::SetUp();
        shown.emplace();
    }
    // The base fixture and the configuration go first, while the folder they were set up with
    // still exists; the files are deleted last.
    void TearDown() override {
        UiTest::TearDown();
        shown.reset();
        plat::Bundle::setMainBundlePath(".");
        std::filesystem::remove_all(root);
    }
    // Without an image, imageUrl_ stays unset, which gives the row that has a name only.
    static Ref<KXConfiguredAction> action(const char* name, const char* image = nullptr) {
        auto a = std::make_shared<KXConfiguredAction>();
        a->name_ = name;
        if (image) a->imageUrl_ = image;
        return a;
    }
    // The view is not built here. Each test calls view() itself, after the actions are in place,
    // because the menu's size depends on them.
    Ref<KXPopoverMenuController> menu(std::vector<Ref<KXConfiguredAction>> actions) {
        auto m = std::make_shared<KXPopoverMenuController>();
        m->actions = std::move(actions);
        return m;
    }
    std::string root;
    // Optional so that it can be made within SetUp, after the paths are set, and dropped at a
    // chosen point in TearDown.
    std::optional<config_test::ShownConfig> shown;
};

TEST_F(PopoverMenu, RowsAreSizedByTheMenuStyle) {
    auto three = menu({action("Open"), action("Share"), action("Delete")});
    auto view = three->view();
    // The line height is measured with the menu's own item style instead of being written as a
    // number, so the test holds whatever font is used.
    const double line = KXDataTypeHelper::getCGSizeForObjectAtKeyPathWithFormatAndStyleDontExceedWidth(
                            Value("Yy"), "", "t[A9@]", three->tblView()->itemStyle, 100)
                            .height;
    // A measured height near zero would let the size checks below pass without proving much.
    ASSERT_GT(line, 5);
    EXPECT_EQ(view, three->tblView());
    // A row is the text line plus 4, and the menu is 1 shorter than its rows together: a line of
    // 16 gives rows of 20 and a height of 3 * 20 - 1 = 59.
    EXPECT_EQ(view->frame(), (plat::Rect{0, 0, 200, 3 * (line + 4) - 1}));
    EXPECT_EQ(three->preferredContentSize(), (plat::Size{200, 3 * (line + 4) - 1}));
    EXPECT_EQ(three->tblView()->rowHeight(), line + 4);
    EXPECT_EQ(*three->tblView()->styleId, "$>[popover_menu]+");
    // No actions: an empty menu, not a negative one.
    auto none = menu({});
    // The same sum for no rows would give 0 - 1 = -1, so the height has to stop at 0.
    none->view();
    EXPECT_EQ(none->preferredContentSize(), (plat::Size{200, 0}));
}

TEST_F(PopoverMenu, TheActiveScreenRefinesTheMenuStyleOnce) {
    auto red = std::make_shared<KXStyle>();
    red->uid_ = "redMenu";
    red->setValueForKey(Value("#ffff0000"), "backColor");
    KXStyleManager::sharedInstance()->addStyle(red);
    auto screen = std::make_shared<KXViewController>();
    screen->popoverMenuStyleId_ = "redMenu";
    // The app delegate is shared, so the screen is taken off again at the end; otherwise later
    // menus would pick up the red style too.
    KXAppDelegate::appDelegate()->activeViewController = screen;
    auto first = menu({action("One")});
    first->view();
    const std::string id = *first->tblView()->styleId;
    // The screen's style id is appended to the id a menu has with no such screen,
    // "$>[popover_menu]+".
    EXPECT_EQ(id, "$>[popover_menu]+[redMenu]+");
    EXPECT_TRUE(KXStyleManager::sharedInstance()->styleExists(Value(id)));
    EXPECT_EQ(first->tblView()->backgroundStyle->backUIColor(), plat::Color::redColor());
    const auto registered = KXStyleManager::sharedInstance()->getStyle(Value(id));
    auto second = menu({action("Two")});
    second->view();
    // This compares the objects, not their contents: a second registration under the same id would
    // give another pointer.
    EXPECT_EQ(KXStyleManager::sharedInstance()->getStyle(Value(id)), registered) << "registered once, reused";
    KXAppDelegate::appDelegate()->activeViewController.reset();
}

TEST_F(PopoverMenu, RowsShowNamesAndImages) {
    auto m = menu({action("Open", "tabDot"), action("Share", "Dot"), action("Plain")});
    m->view();
    // Asks the menu for the cell directly, with no layout or scrolling. Each call is a new
    // request, so a setting changed in between shows in the next cell.
    auto cellAt = [&](long row) {
        return std::dynamic_pointer_cast<KXTableViewCell>(
            m->tableViewCellForRowAtIndexPath(*m->tblView(), plat::IndexPath::forRowInSection(row, 0)));
    };
    auto tab = cellAt(0), plain = cellAt(1), bare = cellAt(2);
    EXPECT_EQ(tab->textLabel()->text(), "Open");
    EXPECT_EQ(tab->textLabel()->textColor(), plat::Color::whiteColor());
    ASSERT_TRUE(tab->imageView()->image());
    EXPECT_EQ(tab->imageView()->image()->size(), (plat::Size{24, 24}));
    // The tab image takes the row style's colour; the other keeps its red.
    const plat::Color fore = m->tblView()->itemStyle->foreUIColor();
    // Point (12, 12) is the middle of a 24 x 24 picture, away from its edges. The tolerance of
    // 0.02 is about 5 steps of 255, enough for rounding in 8-bit colour.
    const plat::Color tinted = tab->imageView()->image()->pixelAt(12, 12);
    EXPECT_NEAR(tinted.red, fore.red, 0.02);
    EXPECT_NEAR(tinted.green, fore.green, 0.02);
    EXPECT_NEAR(tinted.blue, fore.blue, 0.02);
    ASSERT_TRUE(plain->imageView()->image());
    const plat::Color red = plain->imageView()->image()->pixelAt(12, 12);
    EXPECT_GT(red.red, 0.9);
    EXPECT_LT(red.green, 0.1);
    EXPECT_FALSE(bare->imageView()->image());
    // Alternate rows take the alternating style.
    EXPECT_EQ(tab->style(), m->tblView()->itemStyle);
    EXPECT_EQ(plain->style(), m->tblView()->alternatingItemStyle);

    // Changed after the view was built: the next cell has an empty label but keeps its text colour
    // and its image.
    m->showActionNames = false;
    auto nameless = cellAt(0);
    EXPECT_EQ(nameless->textLabel()->text(), "");
    EXPECT_EQ(nameless->textLabel()->textColor(), plat::Color::whiteColor());
    EXPECT_TRUE(nameless->imageView()->image());
}

TEST_F(PopoverMenu, AChoiceReachesTheDelegateOnTheNextTurn) {
    auto m = menu({action("Open"), action("Share")});
    m->view();
    m->tableViewDidSelectRowAtIndexPath(*m->tblView(), plat::IndexPath::forRowInSection(1, 0));
    turn();  // nobody listens: nothing happens
    auto chooser = std::make_shared<Chooser>();
    m->setActionDelegate(chooser);
    // The same row is chosen again, now with a delegate. The single entry expected below also
    // shows that the earlier choice was not held back for a later listener.
    m->tableViewDidSelectRowAtIndexPath(*m->tblView(), plat::IndexPath::forRowInSection(1, 0));
    // Still empty straight after the selection, as the handover waits for the main loop's next
    // turn.
    EXPECT_TRUE(chooser->chosen.empty());
    turn();
    ASSERT_EQ(chooser->chosen.size(), 1u);
    // Row 1 gives the very object at index 1 of the menu's actions, not a copy.
    EXPECT_EQ(chooser->chosen[0], m->actions[1]);
}

}  // namespace
}  // namespace kx
