// README's recipe for a count on a tab's badge (tests/fixtures/e2e/badge): the count is stepped in
// a variable by the actions that add and remove items, kept in a setting after each step, and read
// back from the setting when the configuration shows, so it holds over a relaunch of the same home.
#include <gmock/gmock.h>

#include <sstream>

#include "EndToEnd.h"

namespace e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class TabBadge : public EndToEnd {};

// The badge of the tab titled `tab` in a printed tree: the label drawn beside its title (""
// when it has none).
std::string badgeOf(const std::string& tree, const std::string& tab) {
    std::istringstream lines(tree);
    std::string line;
    bool inBar = false;
    bool afterTitle = false;
    std::string titleIndent;
    while (std::getline(lines, line)) {
        std::string indent = line.substr(0, line.find_first_not_of(' '));
        if (line.find("UITabBar ") != std::string::npos) inBar = true;
        if (!inBar) continue;
        if (afterTitle) {
            if (indent == titleIndent && line.find("UILabel ") != std::string::npos) {
                auto at = line.find("text=\"");
                if (at != std::string::npos) return line.substr(at + 6, line.rfind('"') - at - 6);
            }
            return "";
        }
        if (line.find("UILabel ") != std::string::npos && line.find("text=\"" + tab + "\"") != std::string::npos) {
            afterTitle = true;
            titleIndent = indent;
        }
    }
    return "";
}

// The badges of that tab in the trees the run printed, in order.
std::vector<std::string> badgesOf(const RunResult& r, const std::string& tab) {
    std::vector<std::string> badges;
    for (auto at = r.output.find("---- view tree"); at != std::string::npos;
         at = r.output.find("---- view tree", at + 1)) {
        auto end = r.output.find("\n----\n", at);
        badges.push_back(badgeOf(r.output.substr(at, end == std::string::npos ? std::string::npos : end - at), tab));
    }
    return badges;
}

TEST_F(TabBadge, TheCountHoldsOverARelaunch) {
    std::string bundle = makeBundle("badge");
    RunResult first = run(bundle,
                          "wait-for-screen\n"
                          "wait-for-action showCount 60\n"
                          "tree\n"
                          "tap Add\n"
                          "wait-for-action add 60\n"
                          "tap Add\n"
                          "wait-for-action add 60\n"
                          "tap Add\n"
                          "wait-for-action add 60\n"
                          "tree\n"
                          "quit\n");
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_THAT(badgesOf(first, "Saved"), ElementsAre("0", "3")) << first.output;
    EXPECT_THAT(criticalLines(first), IsEmpty()) << first.output;
    // Before a count was kept, the step that reads it back does not run (its test says why).
    EXPECT_THAT(actionResults(), ElementsAre("zeroCount success", "badgeCount success", "showCount success",
                                             "saveReport success", "bump success", "keepCount success",
                                             "badgeCount success", "add success", "saveReport success",
                                             "bump success", "keepCount success", "badgeCount success",
                                             "add success", "saveReport success", "bump success",
                                             "keepCount success", "badgeCount success", "add success"));
    EXPECT_EQ(preference("kx_setting_badge_count").str(), "3");

    // The second launch shows the kept count before anything is done, and a delete steps it
    // down from there (a count kept only in a variable would restart at 0 and show -1).
    RunResult second = run(bundle,
                           "wait-for-screen\n"
                           "wait-for-action showCount 60\n"
                           "tree\n"
                           "tap \"Fallen tree\"\n"
                           "wait-for-action remove 60\n"
                           "tree\n"
                           "quit\n");
    ASSERT_EQ(second.status, 0) << second.output;
    EXPECT_THAT(badgesOf(second, "Saved"), ElementsAre("3", "2")) << second.output;
    EXPECT_THAT(criticalLines(second), IsEmpty()) << second.output;
    EXPECT_THAT(actionResults(), ElementsAre("zeroCount success", "restoreCount success", "badgeCount success",
                                             "showCount success", "removeReport success", "drop success",
                                             "keepCount success", "badgeCount success", "remove success"));
    EXPECT_EQ(preference("kx_setting_badge_count").str(), "2");
}

}  // namespace
}  // namespace e2e
