// A switch to a configuration downloaded from the server: it is kept in the registry, its
// did-show action changes its screen at run time, and its button returns to the master.
#include <gmock/gmock.h>

#include <filesystem>

#include "EndToEnd.h"
#include "platform/runtime/Dictionary.h"

namespace e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

class ConfigSwitch : public EndToEnd {};

TEST_F(ConfigSwitch, ShowsADownloadedConfigurationWithRunTimePropertiesAndComesBack) {
    std::string bundle = makeBundle("switch");
    RunResult r = run(bundle,
                      "wait-for-screen\n"
                      "tap Second\n"
                      "wait-for \"Welcome back\" 60\n"
                      "tree\n"
                      "tap Back\n"
                      "wait-for Home 60\n"
                      "tree\n"
                      "quit\n");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(r.has("still running")) << r.output;
    EXPECT_THAT(criticalLines(r), IsEmpty()) << r.output;

    std::size_t first = r.output.find("---- view tree");
    ASSERT_NE(first, std::string::npos) << r.output;
    std::string second = r.output.substr(first, r.output.find("---- view tree", first + 1) - first);
    EXPECT_THAT(second, HasSubstr("text=\"Welcome back\"")) << "the did-show action's title";
    EXPECT_THAT(second, HasSubstr("text=\"Back\""));
    EXPECT_THAT(r.lastTree(), HasSubstr("text=\"Home\""));
    EXPECT_THAT(r.lastTree(), Not(HasSubstr("Welcome back")));

    EXPECT_THAT(requestsReceived(), ElementsAre("GET /file?path=" + bundle + "/second.plist"));
    EXPECT_TRUE(std::filesystem::exists(home + "/Documents/Definitions/second.plist"));
    EXPECT_THAT(actionResults(), ElementsAre("goSecond success", "setProperties success", "goHome success"));
}

}  // namespace
}  // namespace e2e
