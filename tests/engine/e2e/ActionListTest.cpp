// Action lists end to end: an approved list counting with a variable and sending the count,
// the same list refused at its approval, and a list that goes on past a failing member.
#include <gmock/gmock.h>

#include "EndToEnd.h"

namespace e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ActionList : public EndToEnd {};

TEST_F(ActionList, RunsItsMembersAfterApprovalWithTheirVariables) {
    std::string bundle = makeBundle("tally");
    RunResult r = run(bundle,
                      "wait-for-screen\n"
                      "tap Tally\n"
                      "wait-for-alert 60\n"
                      "alert Cancel\n"
                      "wait-for-action tally 60\n"
                      "tap Tally\n"
                      "wait-for-alert 60\n"
                      "alert OK\n"
                      "wait-for-action tally 60\n"
                      "tap Retry\n"
                      "wait-for-alert 60\n"
                      "alert OK\n"
                      "wait-for-action retry 60\n"
                      "quit\n");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(r.has("still running")) << r.output;
    // The refused approval sent nothing; the approved list counted 2 + 1; the second list
    // went on past the missing page and counted once more.
    EXPECT_THAT(requestsReceived(), ElementsAre("GET /echo?count=3", "GET /status?code=404",
                                                "GET /echo?count=4"));
    EXPECT_THAT(actionResults(),
                ElementsAre("tally cancelled", "setCount success", "bump success", "report success", "tally success",
                            "missing error", "bump success", "report success", "retry success"));
    // The trace tells the missing page by its status.
    std::vector<std::int64_t> statuses;
    for (const auto& line : trace("request")) statuses.push_back(line->objectForKey("status").int64Value());
    EXPECT_THAT(statuses, ElementsAre(200, 404, 200));
    auto alerts = trace("alert");
    ASSERT_EQ(alerts.size(), 3u);
    EXPECT_EQ(alerts[0]->objectForKey("message").str(), "Run the tally?");
    EXPECT_EQ(alerts[2]->objectForKey("message").str(), "Not there");
    EXPECT_THAT(criticalLines(r), ElementsAre("invokeUrl failed")) << r.output;
}

TEST_F(ActionList, AListOfPlainStringsFailsARefusedStartEndsNoWaitAndAVariantSettles) {
    // The did-show action "hello" finds its portrait variant "hello~Op", a fetch that takes
    // three seconds; a shake meanwhile asks for the shake action "go", which is refused. "Odd"
    // is a list whose members are plain strings, as a downloaded configuration can hold.
    std::string bundle = makeBundle("faults");
    RunResult r = run(bundle,
                      "wait-for-screen\n"
                      "shake\n"
                      "wait-for-action hello 60\n"
                      "# the refused start is no run: this wait is not ended by it\n"
                      "wait-for-action go 0.5\n"
                      "tap Odd\n"
                      "wait-for-action odd 60\n"
                      "quit\n");
    EXPECT_EQ(r.status, 1) << r.output;  // the one failing wait
    EXPECT_TRUE(r.has("kxrun: line 5: wait-for-action failed: no run of \"go\" ended within 0.5 s")) << r.output;
    EXPECT_FALSE(r.has("still running")) << r.output;
    EXPECT_THAT(actionResults(), ElementsAre("go not-started", "hello success", "odd error"));
    auto actions = trace("action");
    ASSERT_EQ(actions.size(), 3u);
    EXPECT_EQ(actions[2]->objectForKey("reason").str(),
              "Member 1 of the action list odd is not an action: the text \"first\"");
    std::vector<std::string> completions;
    for (const auto& line : trace("completion")) {
        completions.push_back(line->objectForKey("id").str() + " " + line->objectForKey("result").str());
    }
    EXPECT_THAT(completions, ElementsAre("go not-started", "hello success", "odd error"));
    EXPECT_EQ(trace("config-settled").size(), 1u) << "the configuration never settled";
}

}  // namespace
}  // namespace e2e
