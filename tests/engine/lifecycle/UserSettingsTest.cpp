// The engine's settings screen: what its rows show, each kind of editor it opens (text for the
// URLs, a pick list for the choices) writing into the working copy, and what Done and Cancel
// hand to the delegate, which the application delegate then applies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXConfigManager.h"
#include "engine/app/KXUserSettingsController.h"
#include "engine/app/KXUserSettingsDelegate.h"
#include "engine/screens/KXNavigationController.h"
#include "engine/types/KXTypePickViewController.h"
#include "engine/types/KXTypeTextEditViewController.h"
#include "engine/ui/KXTableView.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/Dictionary.h"
#include "platform/ui/KeyInput.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/TextField.h"
#include "platform/ui/UiFixture.h"

namespace {

using kx::Ref;
using kx::Value;

// Takes the delegate's part for the settings screen and applies nothing itself. It keeps the
// reference it was handed, not a copy, and a null saved means that Done has not reported yet,
// which the check after Cancel relies on.
class Recorder : public kx::KXUserSettingsDelegate {
public:
    void userDidSaveSettings(const Ref<kx::Dictionary>& settings) override { saved = settings; }
    void userDidCancelSettings() override { ++cancelled; }
    Ref<kx::Dictionary> saved;
    int cancelled = 0;
};

// The lookup happens at call time, so call it after SetUp has pointed the main bundle at the
// fixture app.
std::string localized(std::string_view key) { return plat::Bundle::mainBundle()->localizedString(key); }

class UserSettings : public plat::test::UiTest {
protected:
    // The temporary home is in place before the defaults are reset, and the bundle path is set
    // before the screen is made. The screen is built but not shown, so that a test can still store
    // preferences or hand in settings before it calls show().
    void SetUp() override {
        UiTest::SetUp();
        // mkdtemp writes the final name over the six X's in the buffer it gets, so pattern must be
        // a writable string and home_ takes its value afterwards. If the call fails, the assertion
        // leaves SetUp, the test body is skipped and home_ stays empty.
        std::string pattern = (std::filesystem::temp_directory_path() / "kx-settings-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        home_ = pattern;
        plat::ApplicationHome::setRoot(home_);
        plat::UserDefaults::resetStandardUserDefaults();
        plat::Bundle::setMainBundlePath(std::string(KX_FIXTURES_DIR) + "/app/Launch.bundle");
        kx::KXConfigManager::sharedInstance()->removeAllObjects();
        appDelegate = std::make_shared<kx::KXAppDelegate>();
        appDelegate->window = window;
        kx::KXAppDelegate::setAppDelegate(appDelegate);
        screen = std::make_shared<kx::KXUserSettingsController>();
        screen->delegate = recorder;
    }
    void TearDown() override {
        // The window lets go of the navigation controller before the fixture drops its own
        // references, and the app delegate and the shared configuration go after the turn. The
        // process-wide settings are put back because other tests in the same program share them.
        window->setRootViewController(nullptr);
        nav.reset();
        screen.reset();
        turn();
        kx::KXAppDelegate::setAppDelegate(nullptr);
        appDelegate.reset();
        kx::KXConfigManager::sharedInstance()->removeAllObjects();
        plat::UserDefaults::resetStandardUserDefaults();
        plat::Bundle::setMainBundlePath(".");
        plat::ApplicationHome::setRoot("");
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
        UiTest::TearDown();
    }

    void show() {
        nav = kx::KXNavigationController::withRootViewController(screen);
        window->setRootViewController(nav);
        turn();
    }

    plat::TableView& table() { return *screen->tableView(); }

    Ref<plat::TableViewCell> cell(long section, long row) {
        return table().cellForRowAtIndexPath(plat::IndexPath{section, row});
    }
    std::string shown(long section, long row) {
        // A missing cell reads as a question mark, so a comparison fails with a visible value
        // instead of dereferencing null.
        auto c = cell(section, row);
        return c ? c->detailTextLabel()->text() : "?";
    }

    // Taps the row and answers the editor it pushes.
    template <class Editor>
    Ref<Editor> open(long section, long row) {
        // The selection goes straight to the screen's own method, with no touch involved. The cast
        // gives null when the controller on top is not the expected kind of editor, or when
        // nothing was pushed, so callers assert the result before they use it.
        screen->tableViewDidSelectRowAtIndexPath(table(), plat::IndexPath{section, row});
        turn();
        return std::dynamic_pointer_cast<Editor>(nav->topViewController());
    }

    std::string home_;
    Ref<kx::KXAppDelegate> appDelegate;
    Ref<kx::KXUserSettingsController> screen;
    Ref<kx::KXNavigationController> nav;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(UserSettings, RowsShowTheStoredValuesUnderTheHandedInOnes) {
    auto prefs = plat::UserDefaults::standardUserDefaults();
    prefs->setObjectForKey(Value(2), "kx_update_mode");
    // Stored numbers are one less than the choice's place in the pick list, where place 0 is the
    // default: 3 is place 4, strInfo, and the handed-in update mode 1 is place 2, strAlways.
    prefs->setObjectForKey(Value(3), "kx_log_console_level");
    prefs->setObjectForKey(Value("http://stored.example/m.plist"), "kx_master_configuration_url");
    screen->settings = kx::Dictionary::of({{"kx_update_mode", Value(1)}});
    show();

    EXPECT_EQ(screen->title(), localized("strSettings"));
    EXPECT_TRUE(screen->navigationItem()->leftBarButtonItem());
    EXPECT_TRUE(screen->navigationItem()->rightBarButtonItem());
    ASSERT_EQ(table().numberOfSections(), 2);
    struct Row {
        long section, row;
        std::string label, value;
    } rows[] = {
        {0, 0, "strMasterConfigUrl", "http://stored.example/m.plist"},
        {0, 1, "strConfigUrl", ""},
        {0, 4, "strUpdateMode", localized("strAlways")},  // handed in, over the stored 2
        {1, 0, "strLogAnalyticsToConsole", localized("plcDefault")},
        {1, 1, "strLogConsoleLevel", localized("strInfo")},
        {1, 2, "strLogReportLevel", localized("plcDefault")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        auto c = cell(r.section, r.row);
        ASSERT_TRUE(c);
        EXPECT_EQ(c->textLabel()->text(), localized(r.label));
        std::string value = r.value;
        // A value that would not fit beside its label is cut.
        std::size_t label = plat::utf16Length(localized(r.label));
        // For labels up to 23 units, label, kept text and the three dots come to 31. With a label
        // of 18 the 29-unit URL makes 47, so 28 - 18 = 10 units stay before the dots. A label of
        // 25 would leave 3, and the lower bound keeps 5.
        if (label + plat::utf16Length(value) >= 31) {
            value = value.substr(0, static_cast<std::size_t>(std::max(28L - static_cast<long>(label), 5L))) + "...";
        }
        EXPECT_EQ(shown(r.section, r.row), value);
        EXPECT_EQ(c->accessoryType(), plat::TableViewCellAccessoryType::DisclosureIndicator);
    }
}

TEST_F(UserSettings, EachKindOfEditorWritesIntoTheWorkingCopyUntilDone) {
    auto prefs = plat::UserDefaults::standardUserDefaults();
    // The stored level gives the last choice something to remove: picking the default has to clear
    // this 1 once the settings are applied.
    prefs->setObjectForKey(Value(1), "kx_log_report_level");
    show();

    // A URL row: the single-line text editor, titled with the row's label.
    auto text = open<kx::KXTypeTextEditViewController>(0, 3);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->title(), localized("strNotificationUrl"));
    ASSERT_TRUE(plat::typeIntoFirstResponder("http://n.example/x"));
    text->save();
    turn();
    EXPECT_EQ(nav->topViewController(), screen);
    EXPECT_EQ(screen->workingCopy->objectForKey("kx_notification_url"), Value("http://n.example/x"));
    EXPECT_TRUE(prefs->objectForKey("kx_notification_url").isAbsent()) << "nothing is stored before Done";

    // A choice row: the pick list with the choice names, the current one checked.
    struct Choice {
        long section, row;
        const char* key;
        std::vector<const char*> names;
        long pick;
        // The written number is the picked place less one: place 3 becomes 2, place 2 becomes 1,
        // and place 0, the default, becomes -1.
        Value written;
    } choices[] = {
        {0, 4, "kx_update_mode", {"plcDefault", "strIfChanged", "strAlways", "strNever"}, 3, Value(2)},
        {1, 0, "kx_log_analytics_to_console", {"plcDefault", "strNo", "strYes"}, 2, Value(1)},
        {1, 2, "kx_log_report_level", {"plcDefault", "strNone", "strCritical", "strWarning", "strInfo"}, 0, Value(-1)},
    };
    for (const Choice& c : choices) {
        SCOPED_TRACE(c.key);
        auto pick = open<kx::KXTypePickViewController>(c.section, c.row);
        ASSERT_TRUE(pick);
        ASSERT_TRUE(pick->tblView_);
        auto& list = *pick->tblView_;
        ASSERT_EQ(list.numberOfRowsInSection(0), static_cast<long>(c.names.size()));
        for (long i = 0; i < static_cast<long>(c.names.size()); ++i) {
            EXPECT_EQ(list.cellForRowAtIndexPath(plat::IndexPath{0, i})->textLabel()->text(), localized(c.names[i]));
        }
        pick->tableViewDidSelectRowAtIndexPath(list, plat::IndexPath{0, c.pick});
        pick->save();
        turn();
        EXPECT_EQ(nav->topViewController(), screen);
        // Both sides are read as integers, so this checks the number and not its type. The type
        // matters after Done, when the console switch written as 1 must be stored as true.
        EXPECT_EQ(screen->workingCopy->objectForKey(c.key).int64Value(), c.written.int64Value());
        EXPECT_EQ(shown(c.section, c.row), localized(c.names[c.pick]));
    }

    // Cancel hands nothing over.
    screen->cancel();
    EXPECT_EQ(recorder->cancelled, 1);
    EXPECT_FALSE(recorder->saved);

    // Done hands the working copy over; applied, a level left at the default is removed.
    screen->done();
    ASSERT_TRUE(recorder->saved);
    // The recorder took the delegate's place, so the test passes the dictionary on itself. On the
    // way the report level's -1 clears the stored 1, while the update mode is stored as the 2 it
    // was.
    appDelegate->processUserPreferences(recorder->saved);
    EXPECT_EQ(prefs->objectForKey("kx_notification_url"), Value("http://n.example/x"));
    EXPECT_EQ(prefs->objectForKey("kx_update_mode"), Value(2));
    EXPECT_EQ(prefs->objectForKey("kx_log_analytics_to_console"), Value(true));
    EXPECT_TRUE(prefs->objectForKey("kx_log_report_level").isAbsent());
}

}  // namespace
