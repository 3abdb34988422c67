// Master configurations the fuzzing of configurations found faults with, cut down to what shows
// each fault: every one lives its whole life (the first screen, every tab, every screen pushed,
// every action run, the end) without a crash, a sanitizer report or a hang, and the bad value
// is logged with the key path that holds it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/actions/KXActionManager.h"
#include "support/ConfigLife.h"

namespace {

std::string fixture(const std::string& name) {
    std::ifstream in(std::string(KX_FIXTURES_DIR) + "/configfindings/" + name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class ConfigFindings : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kxconfigfindings.XXXXXX";
        root_ = ::mkdtemp(pattern);
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    // Lives the configuration through; the lines it logged.
    std::string live(const std::string& name) {
        kx_test::ConfigLife life(root_, fixture(name), 120);
        life.live();
        EXPECT_FALSE(life.pastDeadline()) << name;
        EXPECT_TRUE(life.released()) << name;
        for (const std::string& finding : life.findings()) ADD_FAILURE() << name << ": " << finding;
        std::string all;
        for (const std::string& line : life.lines()) all += line;
        return all;
    }

    std::string root_;
};

TEST_F(ConfigFindings, EachLivesToItsEndAndNamesTheBadValue) {
    struct Case {
        const char* file;
        std::vector<std::string> logged;  // what names each bad value and where it is
    } cases[] = {
        // Settings given values the preferences cannot hold (configuration records): by a
        // saveSetting and a saveSettings action and as a configured action's completion value.
        // (saveSetting's value is text: a record there fails the run before the store is asked.)
        {"settingNotAPropertyList.plist",
         {"Action parameter must be text: value", "Setting kx_setting_findings_size not saved",
          "Setting kx_setting_findings_started not saved"}},
        // A startup resource whose uid is a record, not text: its download's record of the uid
        // was given the absent uid and the process ended. It is downloaded by its URL alone.
        {"startupResourceWithoutTextUid.plist",
         {"cannot be used as NSString for uid", "Unable to download startup resource from http://127.0.0.1:9/r.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string lines = live(c.file);
        for (const std::string& text : c.logged) EXPECT_NE(lines.find(text), std::string::npos) << text << "\n" << lines;
    }
}

// Action lists whose members are a plain value, or a configured action without its id: the
// run's record of the members, and the list moving on to such a member, stored an absent id
// and the process ended. Such a member fails its list, naming what it is.
TEST_F(ConfigFindings, ActionListsWhoseMembersAreNotActions) {
    for (const char* file : {"actionListPlainMember.plist", "actionListMemberWithoutId.plist"}) {
        SCOPED_TRACE(file);
        const std::string lines = live(file);
        // The member that is no action, or the id that names none, is named as the list fails.
        EXPECT_TRUE(lines.find("is not an action") != std::string::npos ||
                    lines.find("Attempt to invoke unknown action") != std::string::npos)
            << lines;
    }
}

// The examples in a full world: their bundles' files, a loopback server answering from their own
// sources (whole and cut short), a person's input of every kind, a second launch on the same
// home. Each lives to its end with nothing running on unseen and no thread of it left.
TEST_F(ConfigFindings, TheExamplesLiveWithAServerAPersonAndASecondLaunch) {
    namespace fs = std::filesystem;
    const fs::path examples = fs::path(KX_SOURCE_DIR) / "examples";
    auto read = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    };
    // Two bytes a step: every kind of step (the first byte's remainder by ten), on a few
    // different targets, after a link that asks for a download (the second byte's remainder by
    // the commands' count choosing "download").
    std::string person{7, 5};
    for (int step = 0; step < 20; ++step) {
        person += static_cast<char>(step % 10);
        person += static_cast<char>(step * 37);
    }
    for (const char* name : {"demo", "minimal"}) {
        SCOPED_TRACE(name);
        kx_test::ConfigWorld world;
        world.person = person;
        world.again = true;
        for (const auto& entry : fs::recursive_directory_iterator(examples / name)) {
            if (!entry.is_regular_file()) continue;
            const std::string path = fs::relative(entry.path(), examples / name).string();
            if (path == "masterConfig.plist") {
                world.master = read(entry.path());
                continue;
            }
            world.files.emplace_back(path, read(entry.path()));
            const std::string ext = entry.path().extension().string();
            if (ext == ".json" || ext == ".xml" || ext == ".plist") {
                world.responses.push_back(world.files.back().second);
                world.responses.push_back(world.files.back().second.substr(0, world.files.back().second.size() / 2));
            }
        }
        kx_test::ConfigLife life(root_, world, 120);
        life.live();
        EXPECT_FALSE(life.pastDeadline());
        EXPECT_TRUE(life.released());
        EXPECT_EQ(life.findings(), std::vector<std::string>{});
        // The download the link asked for (approved) reached the loopback peer.
        EXPECT_GT(life.served(), 0);
    }
}

// The fuzzer's figure "read a bundle file it named" counts a file a configuration names as the
// engine finds a bundle file, and no other: a URL of another place that ends in a file's name names
// nothing, and a configuration of Definitions/ is opened by every launch whatever names it.
TEST_F(ConfigFindings, ABundleFileCountsAsReadWhenAConfigurationNamesIt) {
    namespace fs = std::filesystem;
    auto read = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    };
    const fs::path minimal = fs::path(KX_SOURCE_DIR) / "examples/minimal";
    const std::string master = read(minimal / "masterConfig.plist");
    const std::string second =
        "<plist version=\"1.0\"><dict><key>KXClass</key><string>KXConfig</string>"
        "<key>uid</key><string>second</string></dict></plist>";
    struct Case {
        const char* dataUrl;  // the data source's, in place of the bundle's items.json
        bool read;
    } cases[] = {
        {"file://#/items.json", true},
        {"file://#/./items.json", true},
        {"http://server.example/file?path=./second.plist", false},
        {"http://server.example/items.json", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dataUrl);
        std::string named = master;
        const std::string from = "file://#/items.json";
        ASSERT_NE(named.find(from), std::string::npos);
        named.replace(named.find(from), from.size(), c.dataUrl);
        kx_test::ConfigWorld world{named, {{"items.json", read(minimal / "items.json")}, {"Definitions/second.plist", second}},
                                   {}, false, {}, 0, {}};
        kx_test::ConfigLife life(root_, world, 120);
        life.launch();
        life.end();
        EXPECT_FALSE(life.pastDeadline());
        EXPECT_EQ(life.reach().bundleFileRead, c.read);
    }
}

// Keeps the manager busy the first time the action "neverEnds" is invoked, as an action type
// that forgot to end its run would (the run has no id of its own: the finding names the one
// before).
class NeverEndingRuns : public kx::KXActionManager {
public:
    void invokeActionId(const kx::Value& actionId, const kx::KXActionInvocation& invocation) override {
        if (!stuck_ && actionId.isString() && actionId.str() == "neverEnds") {
            stuck_ = true;
            setActionRunning(true);
            return;
        }
        KXActionManager::invokeActionId(actionId, invocation);
    }

private:
    bool stuck_ = false;
};

// A run that never ends, with nothing on screen waiting for the person, is a finding whoever
// started it, not only when the harness invoked it: here the person's tap of the screen's bar
// button, or the first screen's appearance (the life runs no action of its own).
TEST_F(ConfigFindings, ARunThatNeverEndsIsFoundWhoeverStartedIt) {
    struct Case {
        const char* startedBy;
        const char* tapped;    // the bar button's action
        const char* appeared;  // the first screen's appearance action
        const char* stage;     // named by the finding
    } cases[] = {
        {"a tap", "neverEnds", "ends", "started during a step of the person's input"},
        {"the appearance", "ends", "neverEnds", "started during the launch"},
    };
    // A tap on each view that shows in turn, the bar button among them.
    std::string person;
    for (int step = 0; step < 24; ++step) person += {'\0', static_cast<char>(step)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.startedBy);
        std::string master = fixture("neverEndingRun.plist");
        master.replace(master.find("@TAPPED@"), 8, c.tapped);
        master.replace(master.find("@APPEARED@"), 10, c.appeared);
        kx::KXActionManager::setSharedInstance(std::make_shared<NeverEndingRuns>());
        std::vector<std::string> findings;
        {
            kx_test::ConfigLife life(root_, kx_test::ConfigWorld{master, {}, person, false, {}, 0, {}}, 120);
            life.launch();
            life.person();
            life.end();
            EXPECT_FALSE(life.pastDeadline());
            findings = life.findings();
        }
        // Found once, then cancelled, so that the life goes on.
        ASSERT_EQ(findings.size(), 1u) << (findings.empty() ? std::string() : findings.back());
        EXPECT_NE(findings[0].find("an action still running with nothing waiting for the person"), std::string::npos)
            << findings[0];
        EXPECT_NE(findings[0].find(c.stage), std::string::npos) << findings[0];
    }
}

// A configuration that turns the console down hides the lines of its own switch: the life still
// hears the switch end (it asked the log before, and waited past its deadline).
TEST_F(ConfigFindings, AQuietConsoleStillLivesToItsEnd) {
    const std::string lines = live("quietConsole.plist");
    EXPECT_EQ(lines.find("configOperation: step = end"), std::string::npos) << lines;
}

}  // namespace
