// The example bundle whose master configuration lives on a server (examples/remote): the first
// launch downloads it, a later launch updates it when the server's copy changed, and leaves it
// when the server answers that nothing changed.
#include <gmock/gmock.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "EndToEnd.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

class RemoteMaster : public EndToEnd {
protected:
    // The example with its URLs pointed at the loopback server, which serves the copies of
    // its server folder.
    std::string exampleBundle() {
        std::string bundle = root + "/remote";
        fs::copy(std::string(KX_SOURCE_DIR) + "/examples/remote", bundle, fs::copy_options::recursive);
        served = bundle + "/server";
        std::string info = readAll(bundle + "/Info.plist");
        replaceAll(info, "http://127.0.0.1:8000/master.plist", serverURL("/file?path=" + served + "/master.plist"));
        std::ofstream(bundle + "/Info.plist", std::ios::trunc) << info;
        master = readAll(served + "/master.plist");
        replaceAll(master, "http://127.0.0.1:8000/notes.json", serverURL("/file?path=" + served + "/notes.json"));
        serve(master);
        return bundle;
    }
    // The server's copy of the master: the first one an hour old, a changed one written a
    // second after the application last saved its copy (the server compares whole seconds).
    void serve(const std::string& text) {
        if (edits++) std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        std::ofstream(served + "/master.plist", std::ios::trunc) << text;
        if (edits == 1) fs::last_write_time(served + "/master.plist", fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
    std::string served, master;
    int edits = 0;
};

TEST_F(RemoteMaster, IsDownloadedAtTheFirstLaunchAndUpdatedAtTheNextWhenItChanged) {
    std::string bundle = exampleBundle();
    const char* script = "wait-for-screen\nwait-for \"Edit master.plist\" 60\ntree\nquit\n";
    RunResult first = run(bundle, script);
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_THAT(first.lastTree(), HasSubstr("text=\"Served news\""));
    EXPECT_THAT(first.lastTree(), HasSubstr("text=\"2 items\"")) << "the served list";
    EXPECT_THAT(first.lastTree(), HasSubstr("text=\"Served from your own machine\"")) << "its rows show the items";
    EXPECT_THAT(first.output, Not(HasSubstr("no item of its source has"))) << first.output;
    // The home has no master file yet at the first launch: that is no fault to report.
    EXPECT_THAT(criticalLines(first), IsEmpty()) << first.output;
    EXPECT_TRUE(fs::exists(home + "/Documents/masterConfig.plist")) << "the downloaded master is kept";

    // The server's copy changes: the next launch shows the new one.
    std::string changed = master;
    replaceAll(changed, "<string>Served news</string>", "<string>Served news, updated</string>");
    serve(changed);
    RunResult second = run(bundle, script);
    ASSERT_EQ(second.status, 0) << second.output;
    EXPECT_THAT(second.lastTree(), HasSubstr("text=\"Served news, updated\"")) << second.output;
    EXPECT_THAT(criticalLines(second), IsEmpty()) << second.output;

    // Unchanged on the server: the launch asks, hears so, and keeps its copy.
    RunResult third = run(bundle, script);
    ASSERT_EQ(third.status, 0) << third.output;
    EXPECT_THAT(third.lastTree(), HasSubstr("text=\"Served news, updated\""));
    std::vector<std::int64_t> statuses;
    for (const auto& line : trace("request")) {
        if (line->objectForKey("url").str().find("master.plist") != std::string::npos)
            statuses.push_back(line->objectForKey("status").int64Value());
    }
    EXPECT_THAT(statuses, ::testing::AllOf(::testing::Not(IsEmpty()), ::testing::Each(304)))
        << "asked if changed, and it was not";
}

// The start-up check has no file to read for a served master: it checks the master once the
// launch has downloaded it, and says so when none came. The URL's user and password are not
// written in its lines.
TEST_F(RemoteMaster, IsCheckedOnceDownloadedOrSaidUnchecked) {
    std::string bundle = exampleBundle();
    std::string info = readAll(bundle + "/Info.plist");
    replaceAll(info, "http://", "http://checker:hunter2@");
    std::ofstream(bundle + "/Info.plist", std::ios::trunc) << info;
    std::string mistaken = master;
    replaceAll(mistaken, "\t<key>controllerDefinitions</key>",
               "\t<key>actions</key>\n\t<array><dict><key>KXClass</key><string>KXAction</string><key>type</key>"
               "<string>dialPhon</string><key>uid</key><string>call</string></dict></array>\n"
               "\t<key>controllerDefinitions</key>");
    serve(mistaken);
    const char* script = "wait-for-screen\nwait-for \"Edit master.plist\" 60\nquit\n";
    RunResult checked = run(bundle, script);
    ASSERT_EQ(checked.status, 0) << checked.output;
    EXPECT_EQ(linesWith(checked, {"kxrun: warning: http://***@", "master.plist: the action \"call\" has the type "
                                                             "\"dialPhon\", which does not exist"})
                  .size(),
              1u)
        << checked.output;

    fs::remove(served + "/master.plist");
    fs::remove_all(home);
    fs::create_directories(home);
    RunResult missing = run(bundle, "wait-for-screen 60\nquit\n");
    EXPECT_EQ(linesWith(missing, {"kxrun: warning: the master configuration from http://***@", "did not come, so it was not "
                                                                                           "checked"})
                  .size(),
              1u)
        << missing.output;
    for (const RunResult* result : {&checked, &missing}) {
        EXPECT_THAT(linesWith(*result, {"kxrun: warning: ", "hunter2"}), IsEmpty()) << result->output;
    }
}

}  // namespace
}  // namespace e2e
