// What a configuration author relies on when testing a bundle with kxrun: scripts that wait for
// what they mean, a trace of what the engine reports, device facts that can be taken away, and
// messages that name the mistake; and the minimal example, which must start cleanly.
#include <gmock/gmock.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "EndToEnd.h"

namespace e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The chooser bundle's mail, from the tap to the end of its run (seven lines).
constexpr const char* kMailSent =
    "wait-for-screen\n"
    "tap Contact\n"
    "wait-for-alert 60\n"
    "alert Mail\n"
    "wait-for \"Hello from chooser\" 60\n"
    "mail sent\n"
    "wait-for-action mail 60\n";

// Adds to the shared fixture a way to read trace lines of several kinds as one sequence, so that a
// test can compare where a line of one kind stands against a line of another.
class AuthorBench : public EndToEnd {
protected:
    // "kind:id-or-uid" of the trace lines of these kinds, in order.
    std::vector<std::string> reports(const std::set<std::string>& kinds) const {
        std::vector<std::string> out;
        // The whole trace is walked once and filtered here, because asking for one kind at a time
        // would lose the order between kinds.
        for (const auto& line : trace()) {
            std::string kind = line->objectForKey("kind").str();
            if (!kinds.contains(kind)) continue;
            // A line without a string under "id" is named by its "uid" instead, so both sorts of
            // line come out in the same "kind:name" form.
            kx::Value name = line->objectForKey("id");
            if (!name.isString()) name = line->objectForKey("uid");
            out.push_back(kind + ":" + name.str());
        }
        return out;
    }
};

TEST_F(AuthorBench, WaitsEndWithTheEventTheyNameAndATimeOutFailsTheScript) {
    std::string bundle = makeBundle("chooser");
    RunResult r = run(bundle, std::string(kMailSent) +
                                  "wait-for-action contact 60\n"
                                  "# the next run of contact has not happened: this one times out\n"
                                  "wait-for-action contact 0.2\n"
                                  "wait-for \"Nothing shows this\" 0.2\n"
                                  "quit\n");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(r.has("kxrun: line 10: wait-for-action failed: no run of \"contact\" ended within 0.2 s")) << r.output;
    // This second failure also shows that the script goes on after a failed wait; the failure is
    // kept for the exit status.
    EXPECT_TRUE(r.has("kxrun: line 11: wait-for failed: no visible view showed \"Nothing shows this\" within 0.2 s"))
        << r.output;
    EXPECT_FALSE(r.has("still running")) << r.output;
    EXPECT_THAT(actionResults(), ElementsAre("contact success", "mail success"));
}

// Order matters here as much as content, so the four kinds are read as one list through reports()
// rather than kind by kind.
TEST_F(AuthorBench, TheTraceShowsTheEnginesReportsAndTheWholeMail) {
    std::string bundle = makeBundle("chooser");
    RunResult r = run(bundle, std::string(kMailSent) + "quit\n");
    ASSERT_EQ(r.status, 0) << r.output;
    std::vector<std::string> seen = reports({"config-shown", "config-settled", "completion", "action"});
    // Stops the test before front() is called on an empty vector, which would be undefined.
    ASSERT_FALSE(seen.empty()) << r.output;
    EXPECT_EQ(seen.front(), "config-shown:chooser") << r.output;
    // Only the presence of the settled report is checked, not its place among the others.
    EXPECT_THAT(seen, ::testing::Contains("config-settled:chooser"));
    // Each completion report comes once the run it reports has ended, never before.
    for (const char* id : {"contact", "mail"}) {
        // Both searches stop at the first match, which is enough because contact and mail run once
        // each in this script. A missing action line leaves its iterator at end(), which is not
        // before the completion, so the comparison below fails in that case too.
        auto action = std::find(seen.begin(), seen.end(), std::string("action:") + id);
        auto completion = std::find(seen.begin(), seen.end(), std::string("completion:") + id);
        ASSERT_NE(completion, seen.end()) << id;
        EXPECT_LT(action, completion) << id << ": the delegate heard of the run before it ended";
    }
    auto mails = trace("mail");
    ASSERT_EQ(mails.size(), 1u);
    const auto& mail = mails[0];
    EXPECT_EQ(mail->objectForKey("subject").str(), "Hello from chooser");
    // From here to the attachments only the type of each value is checked, so the bundle's wording
    // can change while the keys must stay in the trace.
    EXPECT_TRUE(mail->objectForKey("body").isString());
    EXPECT_TRUE(mail->objectForKey("cc").isArray());
    EXPECT_TRUE(mail->objectForKey("bcc").isArray());
    EXPECT_TRUE(mail->objectForKey("attachments").isArray());
    // The outcome is the one the script gave with "mail sent".
    EXPECT_EQ(mail->objectForKey("outcome").str(), "sent");
}

// The script has no "mail sent" step, since without a mail account no composer opens to be
// answered. The same two choices then end differently: the mail leaves as a URL and still
// succeeds, and the call ends in an error.
TEST_F(AuthorBench, DeviceFactsTakenAwayChangeWhatTheActionsDo) {
    std::string bundle = makeBundle("chooser");
    RunResult r = run(bundle,
                      "wait-for-screen\n"
                      "tap Contact\n"
                      "wait-for-alert 60\n"
                      "alert Mail\n"
                      "wait-for-action mail 60\n"
                      "tap Contact\n"
                      "wait-for-alert 60\n"
                      "alert Call\n"
                      "wait-for-action call 60\n"
                      "quit\n",
                      {"--no-mail", "--no-phone"});
    // An action that ends in an error does not fail the script: the wait for call is met by the
    // run's end, whatever its result.
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_THAT(trace("mail"), IsEmpty()) << "no composer without a mail account";
    std::vector<std::string> urls;
    for (const auto& line : trace("open-url")) urls.push_back(line->objectForKey("url").str());
    // One URL, not two: the mail opens its link, and the refused call opens none.
    ASSERT_EQ(urls.size(), 1u) << r.output;
    EXPECT_THAT(urls[0], ::testing::StartsWith("mailto:desk@example.com")) << "the mail goes to the mail application";
    EXPECT_THAT(actionResults(), ElementsAre("contact success", "mail success", "contact success", "call error"));
}

// Two runs of one bundle differ in whether the scan is cancelled before quitting, so the message
// about a running action is tested both absent and present.
TEST_F(AuthorBench, APaddedTitleIsTappedByItsTextAndARunningMemberIsNamedAtTheEnd) {
    std::string bundle = makeBundle("scan");
    RunResult cancelled = run(bundle,
                              "wait-for-screen\n"
                              "tap Scan\n"
                              "wait-for Cancel 60\n"
                              "tap Cancel\n"
                              "wait-for-action scanAndKeep 60\n"
                              "quit\n");
    ASSERT_EQ(cancelled.status, 0) << cancelled.output;
    EXPECT_FALSE(cancelled.has("still running")) << cancelled.output;

    RunResult left = run(bundle,
                         "wait-for-screen\n"
                         "tap Scan\n"
                         "wait-for Cancel 60\n"
                         "quit\n");
    // Quitting with an action under way is reported in the output but leaves the exit status at 0.
    ASSERT_EQ(left.status, 0) << left.output;
    EXPECT_TRUE(left.has("kxrun: an action was still running at the end: scan of the list scanAndKeep")) << left.output;
}

TEST_F(AuthorBench, AScreenClassThatDoesNotExistIsNamedInTheLog) {
    std::string bundle = makeBundle("scan");
    std::string config = bundle + "/masterConfig.plist";
    {
        // The configuration is read whole, changed in memory and written back to the same path
        // before the run starts.
        std::ifstream in(config);
        std::stringstream text;
        text << in.rdbuf();
        std::string s = text.str();
        auto at = s.find("<string>KXViewController</string>");
        // Without this check, a bundle that no longer holds the text would make replace() throw
        // std::out_of_range for npos.
        ASSERT_NE(at, std::string::npos);
        s.replace(at, std::string("<string>KXViewController</string>").size(), "<string>KXViewControler</string>");
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file, so the run below finds it complete.
        std::ofstream(config, std::ios::trunc) << s;
    }
    RunResult r = run(bundle, "wait-for-screen\ntree\nquit\n");
    EXPECT_TRUE(r.has("names the class KXViewControler, which does not exist")) << r.output;
    EXPECT_TRUE(r.has("kxrun: warning: ")) << "the start-up check names it too: " << r.output;
}

TEST_F(AuthorBench, TheMinimalExampleStartsCleanlyAndShowsItsRows) {
    // The example is run from its place in the source tree, not through makeBundle, so the test
    // covers the very files an author would copy.
    RunResult r = run(std::string(KX_SOURCE_DIR) + "/examples/minimal",
                      "wait-for \"Second note\" 60\n"
                      "tree\n"
                      "quit\n");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_THAT(criticalLines(r), IsEmpty()) << r.output;
    EXPECT_THAT(r.lastTree(), HasSubstr("text=\"First note\"")) << r.output;
    // Its title comes from the script it keeps in clear text in scripts/title.js.
    EXPECT_THAT(r.lastTree(), HasSubstr("text=\"Notes, from a script\"")) << r.output;
    EXPECT_THAT(r.lastTree(), HasSubstr("text=\"Each row shows an item's name and description.\""));
    // Checks that a text is absent would pass on empty output as well; they mean something here
    // because the tree checks above have already shown the rows on screen.
    EXPECT_THAT(r.output, Not(HasSubstr("fmtItemCount"))) << "the engine's strings are there";
    EXPECT_THAT(r.output, Not(HasSubstr("reads key paths no item of its source has")));
    // Its list shows its notes: no line says it bound something that is not a list.
    EXPECT_THAT(r.output, Not(HasSubstr("Attempt to databind a non-array")));
}

}  // namespace
}  // namespace e2e
