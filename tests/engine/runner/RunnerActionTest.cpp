// A configured action end to end: kxrun on a bundle whose home screen has a bar button that
// runs a push action; the event script taps it and the view tree shows the pushed screen.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "support/KxrunProcess.h"

namespace {

namespace fs = std::filesystem;

using kxtest::runnerPath;

class RunnerAction : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(runnerPath())) GTEST_SKIP() << "runner not built";
        char pattern[] = "/tmp/kxrunneraction.XXXXXX";
        root = ::mkdtemp(pattern);
    }
    void TearDown() override {
        if (!root.empty()) fs::remove_all(root);
    }
    std::string root;
};

TEST_F(RunnerAction, TappingABarButtonPushesTheScreenItsActionNames) {
    // The demo bundle with a configuration of two screens: "People" with an "Open" button, and
    // the detail screen the button's action pushes.
    std::string bundle = root + "/bundle";
    fs::copy(std::string(KX_SOURCE_DIR) + "/examples/demo", bundle, fs::copy_options::recursive);
    fs::copy_file(std::string(KX_FIXTURES_DIR) + "/actions/pushConfig.plist", bundle + "/masterConfig.plist",
                  fs::copy_options::overwrite_existing);
    std::ofstream(root + "/events.txt") << "wait-for-screen\ntree\ntap \"Open\"\nwait-for Detail 60\ntree\nquit\n";

    const kxtest::RunResult run = kxtest::runKxrun({bundle, "--home", root + "/home", "--events", root + "/events.txt"});
    const std::string& output = run.output;
    ASSERT_GE(run.status, 0) << output;
    EXPECT_EQ(run.status, 0) << output;

    std::size_t tap = output.find("kxrun: line 3: tap \"Open\"");
    ASSERT_NE(tap, std::string::npos) << output;
    std::string before = output.substr(0, tap);
    std::string after = output.substr(tap);
    auto shows = [](const std::string& tree, const char* pattern) {
        return std::regex_search(tree, std::regex(pattern));
    };
    EXPECT_TRUE(shows(before, R"(UINavigationBar[^\n]*\n +UILabel [^\n]* text="People")")) << before;
    EXPECT_TRUE(shows(before, R"(UIButton [^\n]* text="Open")")) << before;
    EXPECT_FALSE(shows(before, R"(text="Detail")")) << before;
    // After the tap: the detail screen's title, and a back button named after the screen below.
    EXPECT_TRUE(shows(after, R"(UIButton [^\n]* text="People")")) << after;
    EXPECT_TRUE(shows(after, R"(UILabel [^\n]* text="Detail")")) << after;
    EXPECT_NE(after.find("Action did complete: openDetail"), std::string::npos) << after;
}

}  // namespace
