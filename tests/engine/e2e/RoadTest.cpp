// A tap's road: a list loaded from the server, a tapped row opening its detail, and the
// detail's bar button running an approved fetch that carries the item's name to the server.
#include <gmock/gmock.h>

#include <filesystem>

#include "EndToEnd.h"
#include "engine/foundation/KXLogger.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"

namespace e2e {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class Road : public EndToEnd {};

TEST_F(Road, FromTheListToTheDetailToAnApprovedFetch) {
    std::string bundle = makeBundle("road");
    RunResult r = run(bundle,
                      "wait-for-screen\n"
                      "wait-for Mara 60\n"
                      "tree\n"
                      "tap \"Mara\"\n"
                      "wait-for Person 60\n"
                      "tap \"Greet\"\n"
                      "wait-for-alert 60\n"
                      "alert OK\n"
                      "wait-for \"Greeted Mara\" 60\n"
                      "alert OK\n"
                      "tree\n"
                      "tap Previous\n"
                      "wait-for Taipei 60\n"
                      "tree\n"
                      "quit\n");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(r.has("still running")) << r.output;
    EXPECT_THAT(criticalLines(r), IsEmpty()) << r.output;

    // The list showed the served rows; the detail shows the tapped one.
    std::string list = r.output.substr(r.output.find("---- view tree"));
    EXPECT_THAT(list, HasSubstr("text=\"Chen\""));
    std::size_t second = r.output.find("---- view tree", r.output.find("line 11: tree"));
    ASSERT_NE(second, std::string::npos);
    std::string detail = r.output.substr(second, r.output.find("\n----\n", second) - second);
    EXPECT_THAT(detail, HasSubstr("text=\"Person\""));
    EXPECT_THAT(detail, HasSubstr("text=\"Oslo\""));
    // The detail steps through the list it came from (sorted by name: Bruno, Chen, Mara).
    EXPECT_THAT(r.lastTree(), HasSubstr("text=\"Taipei\""));
    EXPECT_FALSE(r.has("[W] Unable to set")) << r.output;

    // What the server got: the list's file, then the fetch with the item's name.
    EXPECT_THAT(requestsReceived(),
                ElementsAre("GET /file?path=" + bundle + "/people.json", "GET /echo?greet=Mara"));

    // The trace: both requests, the two runs, the approval and the success message.
    std::vector<std::string> requests;
    for (const auto& line : trace("request")) {
        requests.push_back(line->objectForKey("method").str() + " " + line->objectForKey("url").str() + " " +
                           std::to_string(line->objectForKey("status").int64Value()));
    }
    EXPECT_THAT(requests, ElementsAre("GET " + serverURL("/file?path=" + bundle + "/people.json") + " 200",
                                      "GET " + serverURL("/echo?greet=Mara") + " 200"));
    EXPECT_THAT(actionResults(), ElementsAre("openPerson success", "greet success", "prevItem success"));
    auto alerts = trace("alert");
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0]->objectForKey("title").str(), "Greet");
    EXPECT_EQ(alerts[0]->objectForKey("message").str(), "Greet Mara?");
    EXPECT_EQ(alerts[1]->objectForKey("message").str(), "Greeted Mara");
    auto files = filesWritten();
    for (const char* path : {"Documents/configs.plist", "Library/Preferences/com.example.kxe2e.plist"})
        EXPECT_THAT(files, Contains(path));
    bool batch = false;
    for (const auto& f : files) batch |= f.starts_with("Documents/kxlog/");
    EXPECT_TRUE(batch) << "an analytics batch";

    // The registry holds the configuration, and the analytics recorded the three runs.
    kx::Value registry = homeFile("Documents/configs.plist");
    ASSERT_TRUE(registry.isDictionary() || registry.isArray());
    EXPECT_EQ(loggedTypes().count(kx::KXLogger::analyticCode(kx::kKXAnalyticActionInvoke)), 3u);
}

TEST_F(Road, ATraceThatCannotBeWrittenStopsTheRunBeforeItStarts) {
    std::string bundle = makeBundle("road");
    tracePath = root + "/no/such/folder/trace.jsonl";
    RunResult r = run(bundle, "wait-for-screen\n");
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_TRUE(r.has("kxrun: cannot write the trace " + tracePath)) << r.output;
    EXPECT_TRUE(requestsReceived().empty());
    EXPECT_FALSE(std::filesystem::exists(home)) << "nothing was started";
}

}  // namespace
}  // namespace e2e
