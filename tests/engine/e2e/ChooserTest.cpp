// A chooser whose choices end in the mail composer and in a call.
#include <gmock/gmock.h>

#include "EndToEnd.h"
#include "platform/runtime/Array.h"

namespace e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class Chooser : public EndToEnd {};

// The chooser is opened twice, once for each way out, and every step waits for what the one before
// it brings up.
TEST_F(Chooser, LeadsToMailAndToACall) {
    std::string bundle = makeBundle("chooser");
    RunResult r = run(bundle,
                      "wait-for-screen\n"
                      "tap Contact\n"
                      "wait-for-alert 60\n"
                      "alert Mail\n"
                      "wait-for \"Hello from chooser\" 60\n"
                      "mail sent\n"
                      "wait-for-action mail 60\n"
                      "tap Contact\n"
                      "wait-for-alert 60\n"
                      "alert Call\n"
                      "wait-for-action call 60\n"
                      "quit\n");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(r.has("still running")) << r.output;
    EXPECT_THAT(criticalLines(r), IsEmpty()) << r.output;

    auto sheets = trace("action-sheet");
    // One sheet for each tap on Contact. The count is asserted first because the next line reads
    // an element by index.
    ASSERT_EQ(sheets.size(), 2u);
    EXPECT_EQ(sheets[0]->objectForKey("title").str(), "Get in touch");
    auto mails = trace("mail");
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0]->objectForKey("subject").str(), "Hello from chooser");
    EXPECT_EQ(mails[0]->objectForKey("to").array()->objectAtIndex(0).str(), "desk@example.com");
    auto urls = trace("open-url");
    // The mail goes through the composer and opens no URL, so the call's is the only one.
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_EQ(urls[0]->objectForKey("url").str(), "tel:5550100");
    // The contact run ends before the action chosen from it, so each pair reads contact first.
    EXPECT_THAT(actionResults(), ElementsAre("contact success", "mail success", "contact success", "call success"));
}

}  // namespace
}  // namespace e2e
