// Two configurations whose root screens display each other as they appear: the run stops the
// ring at its bound with the line that names it, and the script goes on to its end.
#include <gmock/gmock.h>

#include "EndToEnd.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;

class SelfStartedRing : public EndToEnd {};

TEST_F(SelfStartedRing, ConfigurationsDisplayingEachOtherAreStoppedAndTheScriptGoesOn) {
    std::string bundle = makeBundle("ring");
    // "other" displays the master three times before its fourth try is refused.
    RunResult r = run(bundle,
                      "wait-for-screen\n"
                      "wait-for-action home 60\n"
                      "wait-for-action home 60\n"
                      "wait-for-action home 60\n"
                      "wait-for-action home 60\n"
                      "tree\n"
                      "quit\n");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(r.has("Refused configuration ring: the application made 8 steps by itself since a person's last "
                      "input (configuration ring -> configuration other -> configuration ring -> configuration other "
                      "-> configuration ring -> configuration other -> configuration ring -> configuration other)"))
        << r.output;
    EXPECT_THAT(r.lastTree(), HasSubstr("text=\"Other\""));
    std::vector<std::string> results = actionResults();
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results.back(), "home error");
    // Every switch before the refused one was made (the last may still be fading in at the end).
    EXPECT_GE(trace("config-shown").size(), 7u);
}

}  // namespace
}  // namespace e2e
