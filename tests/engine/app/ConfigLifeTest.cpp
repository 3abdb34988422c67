// The harness the fuzzing of configurations lives its worlds with: a world's answers choose the
// buttons of its alerts, and one world lived again in the same process lives as it did the
// first time, whatever the engine learnt in the lives before.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/foundation/NSStringAdditions.h"
#include "engine/resources/KXResourceManager.h"
#include "engine/resources/KXResourceManagerInternal.h"
#include "platform/foundation/ApplicationHome.h"
#include "support/ConfigLife.h"

namespace {

// A script as a configuration stores it (what `kxrun --store-script` writes), as the text of a
// property list's string.
std::string stored(std::string_view text) {
    std::string xml;
    for (char c : kx::NSStringAdditions::rotateBy(kx::NSStringAdditions::scramble(text), 18)) {
        if (c == '&') xml += "&amp;";
        else if (c == '<') xml += "&lt;";
        else if (c == '>') xml += "&gt;";
        else xml += c;
    }
    return xml;
}

// A master whose actions run the stored scripts: `asked` after the person approves it, the
// others at once.
std::string masterWithScripts(const std::vector<std::pair<std::string, std::string>>& scripts) {
    std::string ostrings, actions;
    for (const auto& [id, text] : scripts) {
        ostrings += "<key>" + id + "</key><string>" + stored(text) + "</string>";
        actions += "<dict><key>KXClass</key><string>KXAction</string><key>uid</key><string>run-" + id +
                   "</string><key>type</key><string>invokeScript</string>" +
                   (id == "asked" ? "<key>approveAction</key><string>Run it?</string>" : "") +
                   "<key>properties</key><dict><key>oscrId</key><string>" + id + "</string></dict></dict>";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
           "<key>KXClass</key><string>KXConfig</string><key>uid</key><string>scripted</string>"
           "<key>ostrings</key><dict>" +
           ostrings + "</dict><key>actions</key><array>" + actions + "</array></dict></plist>";
}

class ConfigLifeHarness : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kxconfiglife.XXXXXX";
        root_ = ::mkdtemp(pattern);
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    struct Lived {
        kx_test::LifeReach reach;
        std::string lines;
    };
    Lived live(const kx_test::ConfigWorld& world) {
        kx_test::ConfigLife life(root_, world, 120);
        life.live();
        EXPECT_FALSE(life.pastDeadline());
        for (const std::string& finding : life.findings()) ADD_FAILURE() << finding;
        Lived lived{life.reach(), {}};
        for (const std::string& line : life.lines()) lived.lines += line;
        return lived;
    }

    std::string root_;
};

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The approval's buttons are Cancel (0) and OK (1): the world's answer chooses, and without one
// the alert is answered with its last.
TEST_F(ConfigLifeHarness, AWorldsAnswersChooseTheButtons) {
    struct Case {
        const char* name;
        std::string answers;
        bool ran;
    };
    const Case cases[] = {
        {"no answer: the last button", "", true},
        {"Cancel", std::string(1, '\0'), false},
        {"OK", "\x01", true},
        {"past the buttons, by their number", "\x02", false},
    };
    const std::string master = masterWithScripts({{"asked", "function main() { return 'ran'; }"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kx_test::ConfigWorld world{master, {}, {}, false, {}, 0, c.answers};
        const Lived lived = live(world);
        EXPECT_EQ(lived.reach.scriptRan, c.ran) << lived.lines;
    }
}

// What the engine learns for the process's life (a stored script past its memory bound is not
// run again, one that does not compile is not compiled again; the cache's size, once measured,
// is counted on rather than measured) is not carried from one life to the next: the same world
// lives the same way three times in one process.
TEST_F(ConfigLifeHarness, OneWorldLivesTheSameWayThreeTimesInAProcess) {
    const std::string master = masterWithScripts({{"filling", "function main() { return 'x'.repeat(1 << 28).length; }"},
                                                  {"broken", "function main( {"},
                                                  {"fine", "function main() { return 'fine'; }"}});
    const kx_test::ConfigWorld world{master, {}, {}, false, {}, 0, {}};
    // The process measured a cache before the first life, as a life that kept a download does.
    plat::ApplicationHome::setRoot(root_ + "/earlier");
    std::filesystem::create_directories(kx::resourcemanager::cacheFolderPath(kx::resourcemanager::kCacheFolder));
    auto resources = kx::KXResourceManager::sharedInstance();
    resources->checkCacheSize();
    ASSERT_GE(resources->cacheSize(), 0);
    for (int life = 0; life < 3; ++life) {
        SCOPED_TRACE(life);
        const Lived lived = live(world);
        // The next life measures the cache of its own home again.
        EXPECT_EQ(resources->cacheSize(), -1);
        EXPECT_EQ(resources->deferCacheSize(), 0);
        EXPECT_TRUE(lived.reach.scriptRan);
        EXPECT_EQ(count(lived.lines, "ran past its memory limit"), 1) << lived.lines;
        EXPECT_EQ(count(lived.lines, "Unable to insert"), 1) << lived.lines;
        EXPECT_EQ(count(lived.lines, "it ran past its time or memory limit before"), 0) << lived.lines;
    }
}

}  // namespace
