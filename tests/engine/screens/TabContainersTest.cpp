// The list-tab and image-tab containers: the visible tabs as rows or as areas of one picture,
// a tap pushing that tab's screen on the container's stack, unnamed tabs named by their place,
// and badges kept by tab id (nothing for a hidden tab).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ScreensFixture.h"
#include "engine/config/KXControllerDefinition.h"
#include "engine/config/KXPoint.h"
#include "engine/config/KXTabDefinition.h"
#include "engine/screens/KXImageTabController.h"
#include "engine/screens/KXListTabController.h"
#include "engine/screens/KXNavigationController.h"
#include "engine/ui/KXImageHolder.h"
#include "engine/ui/KXStyleManager.h"
#include "engine/ui/KXTableView.h"
#include "engine/ui/KXTableViewCell.h"
#include "engine/ui/KXTapImageView.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/ui/IndexPath.h"
#include "platform/ui/Label.h"

namespace screens_test {
namespace {

using kx::Ref;
using kx::Value;

// Shows list-tab and image-tab containers inside a navigation stack and checks that each visible
// tab becomes a row or a tappable area that opens its own screen. The tests make tabs, each
// registering its screen, fill a container and hand it to show(); for a picture, box() gives a tab
// its area as four corner points. They then open a row or an area, move the manual clock so that
// the push can finish, and read the stack. Badges are set by tab id and read back from the row or
// the area.
Value box(float x, float y, float w, float h) {
    auto points = kx::Array::make();
    for (auto [px, py] : {std::pair{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}}) {
        points->addObject(Value(kx::KXPoint::pointWithXAndY(px, py)));
    }
    return Value(points);
}

// Empties the shared screen and style managers before each test, so that rows and screens depend
// only on what the test defines.
class TabContainers : public ScreensTest {
protected:
    void SetUp() override {
        ScreensTest::SetUp();
        kx::KXControllerManager::sharedInstance()->removeAllObjects();
        kx::KXStyleManager::sharedInstance()->removeAllObjects();
    }
    // Registers the screen as well as making the tab. A null name leaves the tab unnamed, so that
    // the container has to name it by its place.
    static Ref<kx::KXTabDefinition> tab(const char* id, const char* name, std::uint32_t visibleTest = 0) {
        auto def = std::make_shared<kx::KXControllerDefinition>();
        def->uid_ = id;
        def->className_ = "KXViewController";
        kx::KXControllerManager::sharedInstance()->addDefinition(def);
        auto t = std::make_shared<kx::KXTabDefinition>();
        t->controllerId_ = id;
        if (name) t->name_ = name;
        t->visibleTest_ = visibleTest;  // 1: only with an item (none here)
        return t;
    }
    // The container must be the root of a navigation stack, since opening a tab pushes on that
    // stack. In the returned stack, one controller means the container is showing and two that a
    // tab's screen is open.
    Ref<kx::KXNavigationController> show(const Ref<kx::KXViewController>& container) {
        auto nav = kx::KXNavigationController::withRootViewController(container);
        window->setRootViewController(nav);
        turn();
        return nav;
    }
};

TEST_F(TabContainers, ListTabRowsAreTheVisibleTabsAndARowPushesItsScreen) {
    auto list = std::make_shared<kx::KXListTabController>();
    list->setUid(Value("list"));
    for (auto t : {tab("a", "Alpha"), tab("hidden", "Hidden", 1), tab("b", nullptr)}) list->tabs_->addObject(Value(t));
    // This badge is dropped, not kept for later: once the row for a exists, it is checked to have
    // none.
    list->setTabBadgeToValue(Value("a"), Value("early"));  // before the rows exist: no tab of that id yet
    auto nav = show(list);

    // The list makes screens for its visible tabs only, so b, the third definition, is at index 1
    // here and in the rows.
    ASSERT_EQ(list->viewControllers_->count(), 2u);
    EXPECT_EQ(list->tabIds_->objectAtIndex(1), Value("b"));
    auto table = list->tblView_;
    ASSERT_EQ(table->numberOfRowsInSection(0), 2);
    // Gives a marker in place of the text when the row has no cell or its label is hidden, so that
    // a failure says which it was and a missing cell is not dereferenced.
    auto rowText = [&](long row) {
        auto cell = table->cellForRowAtIndexPath(plat::IndexPath::forRowInSection(row, 0));
        if (!cell) return std::string("<none>");
        return cell->textLabel()->isHidden() ? std::string("<hidden>") : cell->textLabel()->text();
    };
    EXPECT_EQ(rowText(0), "Alpha");
    EXPECT_EQ(rowText(1), "Tab 2");  // unnamed: its row, counted from 1
    auto cell0 = std::dynamic_pointer_cast<kx::KXTableViewCell>(table->cellForRowAtIndexPath(plat::IndexPath::forRowInSection(0, 0)));
    ASSERT_TRUE(cell0);
    EXPECT_FALSE(cell0->badgeText());
    EXPECT_EQ(cell0->accessoryType(), plat::TableViewCellAccessoryType::DisclosureIndicator);

    // Badges: shown at once on the row; a hidden tab has none.
    list->perform("setTabBadge:toValue:", Value("b"), Value("3"));
    // A badge for the hidden tab is not even remembered: the count of kept badges below stays at
    // 1, for b.
    list->perform("setTabBadge:toValue:", Value("hidden"), Value("9"));
    auto cell1 = std::dynamic_pointer_cast<kx::KXTableViewCell>(table->cellForRowAtIndexPath(plat::IndexPath::forRowInSection(1, 0)));
    ASSERT_TRUE(cell1);
    EXPECT_EQ(cell1->badgeText(), std::optional<std::string>("3"));
    EXPECT_EQ(list->badgesById_->count(), 1u);
    // The check after this reads the cell fetched earlier, so the visible cell itself has to be
    // updated, without the table being loaded again.
    list->clearTabBadge(Value("b"));
    EXPECT_FALSE(cell1->badgeText());

    // A row pushes its screen, made once and reused; the row flashes back on return.
    table->selectRowAtIndexPathAnimatedScrollPosition(plat::IndexPath::forRowInSection(1, 0), false,
                                                      plat::TableViewScrollPosition::None);
    list->tableViewDidSelectRowAtIndexPath(*table, plat::IndexPath::forRowInSection(1, 0));
    // The push is animated on the manual clock, so time has to be moved and the loop turned before
    // the stack is read.
    clock->advance(1);
    turn();
    ASSERT_EQ(nav->viewControllers().size(), 2u);
    EXPECT_EQ(nav->topViewController(), list->viewControllers_->objectAtIndex(1).as<plat::ViewController>());
    EXPECT_EQ(nav->topViewController()->title(), "Tab 2");
    nav->popViewControllerAnimated(false);
    clock->advance(1);
    turn();
    EXPECT_FALSE(table->indexPathForSelectedRow());
    // Still two screens after opening a row and coming back: the push used the one already made.
    EXPECT_EQ(list->viewControllers_->count(), 2u);

    // A run-time change of the tabs builds the rows again.
    auto change = kx::Dictionary::make();
    auto fewer = kx::Array::make();
    fewer->addObject(Value(tab("c", "Gamma")));
    change->setObjectForKey(Value(fewer), Value("tabs"));
    // The new array is set on the field and also passed under the key "tabs". applyProperties then
    // has to rebuild the rows at once, as they are read without another turn of the loop.
    list->tabs_ = fewer;
    list->applyProperties(change);
    ASSERT_EQ(table->numberOfRowsInSection(0), 1);
    EXPECT_EQ(rowText(0), "Gamma");
}

TEST_F(TabContainers, ImageTabAreasFollowVisibilityAndATapPushesThatTabsScreen) {
    auto tabs = std::make_shared<kx::KXImageTabController>();
    tabs->setUid(Value("picture"));
    tabs->imageUrl_ = "file://#/Images/panel.png";
    tabs->showTabNames_ = true;
    auto a = tab("a", "Alpha"), hidden = tab("hidden", "Hidden", 1), c = tab("c", nullptr);
    // The areas run from 0 to 60 for a, 60 to 120 for the hidden tab and 140 to 200 for c, so the
    // hidden one leaves a gap that a tap can land in.
    a->pathArray_ = box(0, 0, 60, 100).array();
    hidden->pathArray_ = box(60, 0, 60, 100).array();
    c->pathArray_ = box(140, 0, 60, 100).array();
    for (auto t : {a, hidden, c}) tabs->tabs_->addObject(Value(t));
    auto nav = show(tabs);
    turn();

    // Every tab has a screen; only the visible ones have areas, in tab order.
    EXPECT_EQ(tabs->viewControllers_->count(), 3u);
    ASSERT_EQ(tabs->visibleTabIds_->count(), 2u);
    EXPECT_EQ(tabs->visibleTabIds_->objectAtIndex(1), Value("c"));
    auto taps = tabs->holder_->imageView();
    ASSERT_EQ(taps->tapNames()->count(), 2u);
    // Two numberings meet here: c has the second area, at index 1, but its name counts all three
    // tabs and so is "Tab 3". The list-tab, which counts rows, would call it "Tab 2".
    EXPECT_EQ(taps->tapNames()->objectAtIndex(1), Value("Tab 3"));  // unnamed: its place among the tabs
    ASSERT_EQ(taps->tapBounds().size(), 2u);

    // Badges by tab id, drawn on the area; nothing for a hidden tab.
    tabs->perform("setTabBadge:toValue:", Value("c"), Value("7"));
    tabs->perform("setTabBadge:toValue:", Value("hidden"), Value("9"));
    // Badges are set by tab id but drawn by area index, so the one for c is found at 1.
    EXPECT_EQ(taps->tapBadges().at(1), "7");
    EXPECT_EQ(tabs->badgesById_->count(), 1u);

    // Between the areas (where the hidden tab's would be): nothing is pushed.
    const plat::Rect shown = taps->convertRectToView(taps->bounds(), nullptr);
    // On a picture 200 wide, 0.45 of the width is 90, the middle of the hidden tab's 60 to 120 and
    // outside both visible areas.
    app->tap({shown.origin.x + shown.size.width * 0.45, shown.midY()});
    clock->advance(1);
    turn();
    EXPECT_EQ(nav->viewControllers().size(), 1u);

    const plat::Rect area = taps->convertRectToView(taps->tapBounds()[1], nullptr);
    app->tap({area.midX(), area.midY()});
    clock->advance(1);
    turn();
    ASSERT_EQ(nav->viewControllers().size(), 2u);
    // The area's index has to lead to the tab's id before the screen is looked up: index 1 among
    // all the tabs would open the hidden one.
    EXPECT_EQ(nav->topViewController(), tabs->controllersByTabId_->objectForKey(Value("c")).as<plat::ViewController>());
    EXPECT_EQ(nav->topViewController()->title(), "Tab 3");

    // Back again, the badge is drawn anew on its area.
    nav->popViewControllerAnimated(false);
    clock->advance(1);
    turn();
    EXPECT_EQ(taps->tapBadges().at(1), "7");
}

TEST_F(TabContainers, ATabWithoutItsScreenIdOpensTheErrorScreenAndEachRowAndAreaKeepsItsOwnTab) {
    // Without an id the controller manager would make the root screen: that must not happen.
    auto alpha = tab("a", "Alpha");
    // With a as the root, a fallback for the missing id would push a screen whose uid is a, and
    // the check for the error screen would catch it.
    kx::KXControllerManager::sharedInstance()->setRootControllerDefinitionId(Value("a"));
    auto lost = std::make_shared<kx::KXTabDefinition>();
    lost->name_ = "Lost";
    // Shares its screen id with Alpha, so a container that looked up names or screens by id alone
    // would show one tab's in place of the other's.
    auto again = std::make_shared<kx::KXTabDefinition>();  // the same screen under another name
    again->controllerId_ = "a";
    again->name_ = "Again";
    // The areas serve the image-tab case; the list-tab case uses the same three definitions and
    // ignores them. They do not touch, so each index stands for one tab.
    lost->pathArray_ = box(0, 0, 60, 100).array();
    alpha->pathArray_ = box(70, 0, 60, 100).array();
    again->pathArray_ = box(140, 0, 60, 100).array();
    // The error screen is told by its missing uid, since a screen made from a definition has its
    // id. A null or foreign controller does not count as one.
    auto isErrorScreen = [](const Ref<plat::ViewController>& screen) {
        auto kxScreen = std::dynamic_pointer_cast<kx::KXViewController>(screen);
        return kxScreen && kxScreen->uid().isAbsent();
    };

    struct Case {
        const char* name;
        std::function<Ref<kx::KXViewController>()> make;
        // Opens entry i (a row or an area) as a person would.
        std::function<void(const Ref<kx::KXViewController>&, long)> open;
    };
    const Case cases[] = {
        {"list-tab",
         [&] {
             auto list = std::make_shared<kx::KXListTabController>();
             list->setUid(Value("list"));
             for (auto t : {lost, alpha, again}) list->tabs_->addObject(Value(t));
             // The text goes in as entry 1, which moves Alpha to entry 2 and Again to 3. Rows
             // count only real tabs, so Alpha is still opened as row 1.
             list->tabs_->insertObjectAtIndex(Value("a text"), 1);
             return list;
         },
         [](const Ref<kx::KXViewController>& container, long i) {
             auto list = std::static_pointer_cast<kx::KXListTabController>(container);
             list->tableViewDidSelectRowAtIndexPath(*list->tblView_, plat::IndexPath::forRowInSection(i, 0));
         }},
        {"image-tab",
         [&] {
             auto tabs = std::make_shared<kx::KXImageTabController>();
             // Has the same uid as the list-tab, so that both cases can be checked against the
             // same log lines.
             tabs->setUid(Value("list"));
             tabs->imageUrl_ = "file://#/Images/panel.png";
             for (auto t : {lost, alpha, again}) tabs->tabs_->addObject(Value(t));
             tabs->tabs_->insertObjectAtIndex(Value("a text"), 1);
             return tabs;
         },
         [](const Ref<kx::KXViewController>& container, long i) {
             auto tabs = std::static_pointer_cast<kx::KXImageTabController>(container);
             // Calls the tap handler with the area's index directly; the way from a touch to that
             // index is covered by the test of areas above.
             tabs->didTapImageHolderInPathIndex(*tabs->holder_, i);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        auto container = c.make();
        auto nav = show(container);
        turn();
        EXPECT_EQ(log.count("Screen list: tabs entry 0 has no controllerId"), 1);
        EXPECT_EQ(log.count("Screen list: tabs entry 1 is not a tab definition"), 1);
        const char* titles[] = {"Lost", "Alpha", "Again"};
        // Opens the three tabs in turn in one container. Alpha and Again share an id but must each
        // come up under their own title, and only the first, Lost, may open the error screen.
        for (long i = 0; i < 3; ++i) {
            SCOPED_TRACE(titles[i]);
            c.open(container, i);
            clock->advance(1);
            turn();
            ASSERT_EQ(nav->viewControllers().size(), 2u);
            EXPECT_EQ(nav->topViewController()->title(), titles[i]);
            EXPECT_EQ(isErrorScreen(nav->topViewController()), i == 0);
            // Goes back to the container before the next tab is opened, or the stack would hold
            // three controllers and fail the check for two.
            nav->popViewControllerAnimated(false);
            clock->advance(1);
            turn();
        }
        // Only the list has rows whose text can be compared; the picture is covered by the titles
        // above.
        if (auto list = std::dynamic_pointer_cast<kx::KXListTabController>(container)) {
            auto cell = list->tblView_->cellForRowAtIndexPath(plat::IndexPath::forRowInSection(1, 0));
            ASSERT_TRUE(cell);
            EXPECT_EQ(cell->textLabel()->text(), "Alpha") << "each row shows its own tab, not the last of its id";
        }
        window->setRootViewController(nullptr);
        turn();
    }
}

TEST_F(TabContainers, AnEmptyTabListIsNamedOnce) {
    struct Case {
        const char* name;
        std::function<Ref<kx::KXViewController>()> make;
    };
    // The containers get no tabs at all, not even hidden or broken ones, which is what this log
    // line is about.
    const Case cases[] = {
        {"list-tab", [] { return Ref<kx::KXViewController>(std::make_shared<kx::KXListTabController>()); }},
        {"image-tab", [] { return Ref<kx::KXViewController>(std::make_shared<kx::KXImageTabController>()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        auto container = c.make();
        // The uid has to be set before the container is shown, because the log line names the
        // screen by it.
        container->setUid(Value("empty"));
        auto nav = show(container);
        // Appearing again builds the (empty) tabs again: the line is not repeated.
        auto other = std::make_shared<kx::KXViewController>();
        // Covering the container with another screen and going back makes it appear a second time
        // without being made anew, so it has to remember that it has already logged the line.
        nav->pushViewControllerAnimated(other, false);
        turn();
        nav->popViewControllerAnimated(false);
        turn();
        EXPECT_EQ(log.count("Screen empty: its tabs are empty"), 1);
        window->setRootViewController(nullptr);
        turn();
    }
}

}  // namespace
}  // namespace screens_test
