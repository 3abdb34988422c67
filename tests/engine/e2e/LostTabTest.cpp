// A downloaded master configuration whose tab bar has a tab without its screen's id: the
// application is kept from the first launch on, and every launch after, which starts from the
// saved copy, shows the other tabs; the tab without an id shows the error screen.
#include <gmock/gmock.h>

#include <filesystem>

#include "EndToEnd.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

using LostTab = EndToEnd;

TEST_F(LostTab, ADownloadedMasterWithATabWithoutItsScreenShowsTheOtherTabsAtEveryLaunch) {
    std::string bundle = makeBundle("losttab");
    const char* script =
        "wait-for-screen\n"
        "wait-for \"Alpha row\"\n"
        "tap Gamma\n"
        "wait-for \"Gamma row\"\n"
        "tap Lost\n"
        "wait-for \"Error attempting to create controller\"\n"
        "tree\n"
        "quit\n";
    for (const char* launch : {"first launch: downloaded, saved, shown", "second launch: from the saved copy"}) {
        SCOPED_TRACE(launch);
        RunResult r = run(bundle, script);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_THAT(r.output, Not(HasSubstr("kx::Exception"))) << r.output;
        EXPECT_THAT(r.output, HasSubstr("Screen tabs: tabs entry 1 has no controllerId")) << r.output;
        EXPECT_THAT(r.lastTree(), HasSubstr("text=\"Alpha\""));
        EXPECT_THAT(r.lastTree(), HasSubstr("text=\"Gamma\""));
        EXPECT_TRUE(fs::exists(home + "/Documents/masterConfig.plist")) << "the downloaded master is kept";
    }
}

}  // namespace
}  // namespace e2e
