// Editing end to end: kxrun on a bundle whose home screen is a form; the event script types
// into a field and turns a picker's wheel, and the view tree shows both values.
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

class RunnerEditing : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(runnerPath())) GTEST_SKIP() << "runner not built";
        char pattern[] = "/tmp/kxrunnerediting.XXXXXX";
        root = ::mkdtemp(pattern);
    }
    void TearDown() override {
        if (!root.empty()) fs::remove_all(root);
    }
    std::string root;
};

TEST_F(RunnerEditing, TypingIntoAFieldAndPickingOnAWheel) {
    std::string bundle = root + "/bundle";
    fs::copy(std::string(KX_SOURCE_DIR) + "/examples/demo", bundle, fs::copy_options::recursive);
    fs::copy_file(std::string(KX_FIXTURES_DIR) + "/editors/formConfig.plist", bundle + "/masterConfig.plist",
                  fs::copy_options::overwrite_existing);
    std::ofstream(root + "/events.txt") << "wait-for-screen\n"
                                           "tap \"Town\"\n"
                                           "type \"Oslo\"\n"
                                           "tap \"M\"\n"
                                           "pick 0 2\n"
                                           "pick 3 0\n"
                                           "tap \"Done\"\n"
                                           "wait 1\n"
                                           "tree\n"
                                           "quit\n";
    const kxtest::RunResult run = kxtest::runKxrun({bundle, "--home", root + "/home", "--events", root + "/events.txt"});
    const std::string& output = run.output;
    ASSERT_GE(run.status, 0) << output;
    EXPECT_EQ(run.status, 1) << output;  // the one failing line below
    EXPECT_NE(output.find("kxrun: line 6: pick failed: the picker has no row 0 in column 3"), std::string::npos)
        << output;
    EXPECT_EQ(output.find("line 5: pick failed"), std::string::npos) << output;
    std::size_t tree = output.find("---- view tree");
    ASSERT_NE(tree, std::string::npos) << output;
    std::string after = output.substr(tree);
    EXPECT_TRUE(std::regex_search(after, std::regex(R"(UITextField [^\n]* text="Oslo")"))) << after;
    EXPECT_TRUE(std::regex_search(after, std::regex(R"(text="L")"))) << after;
    EXPECT_FALSE(std::regex_search(after, std::regex(R"(UIPickerView)"))) << "the pick list has gone";
}

// A row's label reaches the row's field whatever it is: a switch turns, a date's button opens
// its picker, once in sight. A form that fits the screen has its rows in sight for scroll-to,
// and a field is emptied before typing replaces what it held.
TEST_F(RunnerEditing, ARowsLabelReachesItsSwitchOrDateAndAFieldIsClearedBeforeTyping) {
    std::string bundle = root + "/bundle";
    fs::copy(std::string(KX_SOURCE_DIR) + "/examples/demo", bundle, fs::copy_options::recursive);
    fs::copy_file(std::string(KX_FIXTURES_DIR) + "/editors/formConfig.plist", bundle + "/masterConfig.plist",
                  fs::copy_options::overwrite_existing);
    std::ofstream(root + "/events.txt") << "wait-for-screen\n"
                                           "scroll-to \"Wheelchair access\"\n"
                                           "tap \"Wheelchair access\"\n"
                                           "tap \"City\"\n"
                                           "type \"Oslo\"\n"
                                           "clear\n"
                                           "type \"Bergen\"\n"
                                           "tree\n"
                                           "tap \"Date\"\n"
                                           "scroll-to \"Date\"\n"
                                           "tap \"Date\"\n"
                                           "pick-date 2026-05-14\n"
                                           "quit\n";
    const kxtest::RunResult run = kxtest::runKxrun({bundle, "--home", root + "/home", "--events", root + "/events.txt"});
    const std::string& output = run.output;
    // The date's row lies under the keyboard the city's field brought up: out of the list's
    // sight, it cannot be tapped until it is scrolled to.
    EXPECT_EQ(run.status, 1) << output;
    EXPECT_NE(output.find("kxrun: line 9: tap failed: the view showing \"Date\" is off screen"), std::string::npos)
        << output;
    EXPECT_EQ(output.find("line 12: pick-date failed"), std::string::npos) << output;
    std::size_t tree = output.find("---- view tree");
    ASSERT_NE(tree, std::string::npos) << output;
    std::string after = output.substr(tree);
    EXPECT_TRUE(std::regex_search(after, std::regex(R"(UITextField [^\n]* text="Bergen")"))) << after;
    EXPECT_FALSE(std::regex_search(after, std::regex(R"(Oslo)"))) << after;
    EXPECT_TRUE(std::regex_search(after, std::regex(R"(KXSwitch [^\n]*state=on)"))) << after;
}

}  // namespace
