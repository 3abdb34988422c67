// Editing an item end to end: kxrun on a bundle whose list of people opens a person's detail
// screen in edit mode; the event script opens a person, edits the city in its editor, saves
// it and leaves edit mode, and the view tree shows the new value.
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

class RunnerDetail : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(runnerPath())) GTEST_SKIP() << "runner not built";
        char pattern[] = "/tmp/kxrunnerdetail.XXXXXX";
        root = ::mkdtemp(pattern);
    }
    void TearDown() override {
        if (!root.empty()) fs::remove_all(root);
    }
    std::string root;
};

TEST_F(RunnerDetail, AValueEditedInTheDetailOfAListedItemIsSavedAndShown) {
    std::string bundle = root + "/bundle";
    fs::copy(std::string(KX_SOURCE_DIR) + "/examples/demo", bundle, fs::copy_options::recursive);
    fs::copy_file(std::string(KX_FIXTURES_DIR) + "/detail/editConfig.plist", bundle + "/masterConfig.plist",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(std::string(KX_FIXTURES_DIR) + "/detail/people.json", bundle + "/people.json");
    std::ofstream(root + "/events.txt") << "wait-for-screen\n"
                                           "wait-for Mara 60\n"
                                           "tap \"Mara\"\n"
                                           "wait-for Oslo 60\n"
                                           "tap \"Oslo\"\n"
                                           "wait-for Done 60\n"
                                           "type \" Town\"\n"
                                           "tap \"Done\"\n"
                                           "wait-for \"Oslo Town\" 60\n"
                                           "tree\n"
                                           "tap \"Save\"\n"
                                           "wait-for People 60\n"
                                           "tree\n"
                                           "quit\n";

    const kxtest::RunResult run = kxtest::runKxrun({bundle, "--home", root + "/home", "--events", root + "/events.txt"});
    const std::string& output = run.output;
    ASSERT_GE(run.status, 0) << output;
    EXPECT_EQ(run.status, 0) << output;

    const std::size_t saved = output.find("kxrun: line 11: tap \"Save\"");
    ASSERT_NE(saved, std::string::npos) << output;
    const std::string editing = output.substr(0, saved);
    const std::string done = output.substr(saved);
    auto shows = [](const std::string& tree, const char* pattern) {
        return std::regex_search(tree, std::regex(pattern));
    };
    // Back from the editor, still in edit mode: the saved value, Cancel and Save.
    EXPECT_TRUE(shows(editing, R"((KXLabel|UILabel) [^\n]* text="Oslo Town")")) << editing;
    EXPECT_TRUE(shows(editing, R"(UIButton [^\n]* text="Save")")) << editing;
    // After Save: the value stays, the buttons are gone.
    EXPECT_TRUE(shows(done, R"((KXLabel|UILabel) [^\n]* text="Oslo Town")")) << done;
    EXPECT_FALSE(shows(done, R"(UIButton [^\n]* text="Save")")) << done;
    EXPECT_TRUE(shows(done, R"((KXLabel|UILabel) [^\n]* text="Mara")")) << done;
}

}  // namespace
