// A prompt answered in the form once, kept as a setting, and used again without asking on
// the next launch of the same home.
#include <gmock/gmock.h>

#include "EndToEnd.h"

namespace e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class Prompt : public EndToEnd {};

TEST_F(Prompt, IsAskedOnceKeptAndSentOnEveryRun) {
    std::string bundle = makeBundle("prompt");
    RunResult first = run(bundle,
                          "wait-for-screen\n"
                          "tap Hello\n"
                          "wait-for \"First and last name\" 60\n"
                          "tree\n"
                          "tap \"First and last name\"\n"
                          "type \"Ann Lee\"\n"
                          "tap Done\n"
                          "wait-for-action hello 60\n"
                          "quit\n");
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_THAT(first.lastTree(), HasSubstr("text=\"Your name\"")) << "the form asked";
    EXPECT_THAT(criticalLines(first), IsEmpty()) << first.output;
    EXPECT_FALSE(first.has("still running")) << first.output;
    EXPECT_THAT(actionResults(), ElementsAre("hello success"));
    EXPECT_EQ(preference("kx_setting_prompt_name").str(), "Ann Lee");

    // The second launch sends the kept answer without a form.
    RunResult second = run(bundle,
                           "wait-for-screen\n"
                           "tap Hello\n"
                           "wait-for-action hello 60\n"
                           "tree\n"
                           "quit\n");
    ASSERT_EQ(second.status, 0) << second.output;
    EXPECT_THAT(second.lastTree(), ::testing::Not(HasSubstr("text=\"Your name\""))) << "no form this time";
    EXPECT_THAT(criticalLines(second), IsEmpty()) << second.output;
    EXPECT_THAT(actionResults(), ElementsAre("hello success"));
    EXPECT_THAT(requestsReceived(), ElementsAre("GET /echo?name=Ann%20Lee",
                                                "GET /echo?name=Ann%20Lee"));
}

}  // namespace
}  // namespace e2e
