// The bars a screen builds from its configured actions: the tool bar's alignment, the left and
// right buttons, system items by name, title segments and what their taps run.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ScreensFixture.h"
#include "engine/actions/KXActionInvocation.h"
#include "engine/config/KXConfiguredAction.h"
#include "engine/foundation/KXOneLineText.h"
#include "engine/screens/KXNavigationController.h"
#include "engine/ui/KXContentView.h"
#include "engine/ui/KXStyle.h"
#include "engine/ui/KXStyleManager.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/Toolbar.h"
#include "support/ConsoleLogCapture.h"

namespace screens_test {
namespace {

using kx::Value;

struct Recorder : kx::KXActionManager {
    std::vector<std::string> runs;
    void invokeActionId(const Value& actionId, const kx::KXActionInvocation&) override {
        runs.push_back(actionId.isString() ? actionId.str() : "?");
    }
};

kx::Ref<kx::KXConfiguredAction> action(const char* id, const char* name = nullptr, const char* image = nullptr,
                                       std::uint32_t visibleTest = 0, std::uint32_t selectTest = 0) {
    auto a = std::make_shared<kx::KXConfiguredAction>();
    a->actionId_ = id;
    if (name) a->name_ = name;
    if (image) a->imageUrl_ = image;
    a->visibleTest_ = visibleTest;  // 1: only with an item (the screens here have none)
    a->selectTest_ = selectTest;
    return a;
}

kx::Ref<kx::Array> list(std::vector<kx::Ref<kx::KXConfiguredAction>> actions) {
    auto a = kx::Array::make();
    for (auto& x : actions) a->addObject(Value(x));
    return a;
}

class ScreenBars : public ScreensTest {
protected:
    void SetUp() override {
        ScreensTest::SetUp();
        recorder = std::make_shared<Recorder>();
        kx::KXActionManager::setSharedInstance(recorder);
        kx::KXStyleManager::sharedInstance()->removeAllObjects();
    }
    // Shows the screen on top of a root screen, so that a back button exists.
    kx::Ref<kx::KXNavigationController> show(const kx::Ref<kx::KXViewController>& screen) {
        auto nav = kx::KXNavigationController::withRootViewController(std::make_shared<kx::KXViewController>());
        window->setRootViewController(nav);
        turn();
        nav->pushViewControllerAnimated(screen, false);
        turn();
        return nav;
    }
    void addToolBarStyle(std::uint32_t alignment) {
        auto style = std::make_shared<kx::KXStyle>();
        style->uid_ = "tools";
        style->elementAlignment_ = alignment;
        kx::KXStyleManager::sharedInstance()->addStyle(style);
    }
    std::shared_ptr<Recorder> recorder;
};

// "b0" for a button of action 0, "_" for a flexible space.
std::string shape(const std::vector<kx::Ref<plat::BarButtonItem>>& items) {
    std::string s;
    for (const auto& i : items) {
        if (!s.empty()) s += " ";
        s += i->isFlexibleSpace() ? "_" : "b" + std::to_string(i->tag());
    }
    return s;
}

TEST_F(ScreenBars, TheToolBarPlacesTheVisibleButtonsByTheStylesAlignment) {
    struct Case {
        const char* name;
        std::uint32_t alignment;  // 0: no tool bar style
        const char* expected;
    };
    const Case cases[] = {
        {"no style: spread", 0, "b0 _ b2 _ b3"}, {"left", 1, "b0 b2 b3 _"},  {"centre", 2, "_ b0 b2 b3 _"},
        {"right", 3, "_ b0 b2 b3"},              {"justify", 4, "b0 _ b2 _ b3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kx::KXStyleManager::sharedInstance()->removeAllObjects();
        auto screen = std::make_shared<kx::KXViewController>();
        if (c.alignment) {
            addToolBarStyle(c.alignment);
            screen->toolBarStyleId_ = "tools";
        }
        // Action 1 is hidden: the tags keep each button's place in the whole list.
        screen->actions_ = list({action("a"), action("hidden", nullptr, nullptr, 1), action("c"), action("d")});
        auto nav = show(screen);
        EXPECT_FALSE(nav->isToolbarHidden());
        EXPECT_EQ(shape(screen->toolbarItems()), c.expected);
    }
}

TEST_F(ScreenBars, ToolBarTapsRunTheirActionAndNoActionsHideTheBar) {
    auto screen = std::make_shared<kx::KXViewController>();
    screen->actions_ = list({action("first"), action("second")});
    auto nav = show(screen);
    for (const auto& item : screen->toolbarItems()) {
        if (!item->isFlexibleSpace()) item->performAction();
    }
    EXPECT_EQ(recorder->runs, (std::vector<std::string>{"first", "second"}));

    auto bare = std::make_shared<kx::KXViewController>();
    nav->pushViewControllerAnimated(bare, false);
    turn();
    EXPECT_TRUE(nav->isToolbarHidden());
    EXPECT_TRUE(bare->toolbarItems().empty());
}

TEST_F(ScreenBars, SideButtonsComeFromOneActionOrASegmentOfEachVisibleOne) {
    // One left action that is not visible: the back button stays.
    auto screen = std::make_shared<kx::KXViewController>();
    screen->leftTitleActions_ = list({action("hidden", nullptr, nullptr, 1)});
    screen->rightTitleActions_ = list({action("shown", "Shown"), action("hidden", nullptr, nullptr, 1)});
    auto nav = show(screen);
    EXPECT_FALSE(screen->navigationItem()->leftBarButtonItem());
    EXPECT_TRUE(nav->navigationBar()->backButtonItem());
    auto right = screen->navigationItem()->rightBarButtonItem();
    ASSERT_TRUE(right);
    auto segments = std::dynamic_pointer_cast<plat::SegmentedControl>(right->customView());
    ASSERT_TRUE(segments);
    EXPECT_EQ(segments->numberOfSegments(), 1);
    EXPECT_EQ(segments->titleForSegmentAtIndex(0), std::optional<std::string>("Shown"));
    EXPECT_EQ(screen->visibleRightNavActions_->count(), 1u);
    segments->setSelectedSegmentIndex(0);
    segments->sendActionsForControlEvents(plat::ControlEventValueChanged);
    EXPECT_EQ(recorder->runs, (std::vector<std::string>{"shown"}));

    // Leaving takes away what the screen put on its navigation item.
    nav->popViewControllerAnimated(false);
    turn();
    EXPECT_FALSE(screen->navigationItem()->rightBarButtonItem());
}

// A title or a button's name of a megabyte is cut to what one line can show before it is laid
// out, with a line naming it; a short one is kept whole.
TEST_F(ScreenBars, OneLineTextsAreCutToWhatALineShowsBeforeLayout) {
    log_test::ConsoleLogCapture log;
    const std::string huge(1 << 20, 'T');
    auto screen = std::make_shared<kx::KXViewController>();
    screen->uid_ = "long";
    screen->titleTemplate_ = kx::KXTemplateText::ownText(huge);
    screen->rightTitleActions_ = list({action("go", huge.c_str())});
    show(screen);
    EXPECT_EQ(screen->title(), huge.substr(0, kx::kMaxOneLineCharacters));
    auto button = screen->navigationItem()->rightBarButtonItem();
    ASSERT_TRUE(button);
    EXPECT_EQ(button->title(), huge.substr(0, kx::kMaxOneLineCharacters));
    EXPECT_GE(log.count("The title of screen long is 1048576 bytes long, more than one line shows; cut to its first 1000 "
                        "characters."),
              1);
    EXPECT_GE(log.count("The name of action go is 1048576 bytes long"), 1);

    // Cut at a character's boundary, and a title that fits is kept whole.
    std::string accented;
    for (std::size_t i = 0; i < kx::kMaxOneLineCharacters + 5; ++i) accented += "\xC3\xA9";
    screen->setTitle(accented);
    EXPECT_EQ(screen->title(), accented.substr(0, 2 * kx::kMaxOneLineCharacters));
    screen->setTitle("Short");
    EXPECT_EQ(screen->title(), "Short");
}

TEST_F(ScreenBars, SystemItemsAreFoundByNameAndUnknownNamesAreImages) {
    struct Case {
        const char* name;
        const char* image;
        const char* title;
        std::optional<plat::BarButtonSystemItem> system;
    };
    const Case cases[] = {
        {"Done by image name", "UIBarButtonSystemItemDone", nullptr, plat::BarButtonSystemItem::Done},
        {"last of the table", "UIBarButtonSystemItemPageCurl", nullptr, plat::BarButtonSystemItem::PageCurl},
        {"by resolved name", nullptr, "UIBarButtonSystemItemTrash", plat::BarButtonSystemItem::Trash},
        {"a name not in the table is an image", "UIBarButtonSystemItemBogus", nullptr, std::nullopt},
        {"plain text", nullptr, "Go", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto screen = std::make_shared<kx::KXViewController>();
        screen->rightTitleActions_ = list({action("a", c.title, c.image)});
        show(screen);
        auto button = screen->navigationItem()->rightBarButtonItem();
        ASSERT_TRUE(button);
        EXPECT_EQ(button->systemItem(), c.system);
        if (!c.system && c.title) {
            EXPECT_EQ(button->title(), c.title);
            EXPECT_EQ(button->style(), plat::BarButtonItemStyle::Bordered);
        }
        if (!c.system && c.image) {
            EXPECT_EQ(button->style(), plat::BarButtonItemStyle::Plain);
        }
    }
}

TEST_F(ScreenBars, TitleSegmentsSelectTheConfiguredIndexAndRememberTaps) {
    auto screen = std::make_shared<kx::KXViewController>();
    screen->centerTitleActions_ = list({action("one", "One"), action("two", "Two"), action("three", "Three")});
    screen->centerTitleMomentary_ = false;
    screen->centerTitleSelectedIndex_ = 2;
    show(screen);
    auto segments = std::dynamic_pointer_cast<plat::SegmentedControl>(screen->navigationItem()->titleView());
    ASSERT_TRUE(segments);
    EXPECT_EQ(segments->selectedSegmentIndex(), 2);
    segments->setSelectedSegmentIndex(1);
    segments->sendActionsForControlEvents(plat::ControlEventValueChanged);
    EXPECT_EQ(screen->centerTitleSelectedIndex_, 1);
    EXPECT_EQ(recorder->runs, (std::vector<std::string>{"two"}));

    // Momentary segments keep nothing selected; without actions the title is a label.
    auto plain = std::make_shared<kx::KXViewController>();
    plain->titleTemplate_ = "Plain";
    show(plain);
    EXPECT_EQ(plain->title(), "Plain");
    EXPECT_FALSE(std::dynamic_pointer_cast<plat::SegmentedControl>(plain->navigationItem()->titleView()));
}

// Hiding the title bar under a shown status bar puts a backing under the bar, where the bar lies
// over the screen's container: none when the container is laid out below the bar (a backing at
// its top would hide the screen's first 20 points), the bar's strip when the container was laid
// out over the whole window while the bar was hidden.
TEST_F(ScreenBars, HidingTheTitleBarBacksTheStatusBarOnlyWhereItLiesOverTheScreen) {
    struct Case {
        const char* name;
        bool barHiddenWhenShown;
        bool backed;
    } cases[] = {
        {"container below the status bar", false, false},
        {"container under the status bar", true, true},
    };
    // The status bar is the application's: it is shown again for the tests after this one.
    struct ShowBarAgain {
        ~ShowBarAgain() { plat::Application::sharedApplication()->setStatusBarHidden(false); }
    } showAgain;
    auto app = plat::Application::sharedApplication();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app->setStatusBarHidden(c.barHiddenWhenShown);
        auto screen = std::make_shared<kx::KXViewController>();
        auto nav = show(screen);
        screen->showStatusBar();
        EXPECT_FALSE(nav->isNavigationBarHidden());
        screen->hideTitleBar();
        EXPECT_TRUE(nav->isNavigationBarHidden());
        auto super = screen->view()->superview();
        ASSERT_TRUE(super);
        auto backing = super->viewWithTag(kx::KXViewController::kStatusBarBackingTag);
        EXPECT_EQ(static_cast<bool>(backing), c.backed);
        if (backing) {
            EXPECT_EQ(backing->frame(), plat::Rect(0, 0, super->bounds().width(), plat::Application::kStatusBarHeight));
            EXPECT_EQ(super->subviews().back(), backing);
        }
        screen->hideStatusBar();
        EXPECT_FALSE(super->viewWithTag(kx::KXViewController::kStatusBarBackingTag));
        EXPECT_TRUE(screen->prefersStatusBarHidden());
        screen->showStatusBar();
        screen->showTitleBar();
        EXPECT_FALSE(nav->isNavigationBarHidden());
        EXPECT_FALSE(super->viewWithTag(kx::KXViewController::kStatusBarBackingTag));
    }
}

}  // namespace
}  // namespace screens_test

namespace screens_test {
namespace {

// A content screen: its view is the standard content view.
struct ContentScreen : kx::KXViewController {
    void loadView() override {
        willLoadView();
        standardContentView();
    }
};

TEST_F(ScreenBars, TheSearchBarIsPinnedAboveTheContentOrPutInTheTitleAndTypesGoBy) {
    auto screen = std::make_shared<ContentScreen>();
    screen->displaySearchBar_ = true;
    screen->searchText_ = "kept";
    auto search = std::make_shared<kx::KXConfiguredAction>();
    search->actionId_ = "find";
    screen->searchAction_ = search;
    show(screen);
    auto content = std::dynamic_pointer_cast<kx::KXContentView>(screen->view());
    ASSERT_TRUE(content);
    ASSERT_TRUE(screen->searchBar_);
    EXPECT_EQ(content->topPins().size(), 1u);
    EXPECT_EQ(screen->searchBar_->text(), "kept");
    screen->searchBar_->userChangedText("news");
    EXPECT_EQ(screen->searchText_, std::optional<std::string>("news"));
    screen->searchBar_->userPressedSearch();
    EXPECT_EQ(recorder->runs, (std::vector<std::string>{"find"}));

    // In the title bar instead: the pin goes.
    screen->applyProperties(kx::Dictionary::of({{"searchBarType", Value(2)}}));
    EXPECT_TRUE(content->topPins().empty());
    EXPECT_EQ(screen->navigationItem()->titleView(), screen->searchBar_);
    screen->hideSearchBar();
    EXPECT_TRUE(screen->searchBar_->isHidden());
    screen->applyProperties(kx::Dictionary::of({{"searchBarType", Value(0)}}));
    EXPECT_FALSE(screen->searchBar_);
}

}  // namespace
}  // namespace screens_test
