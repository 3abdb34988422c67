// The runner end to end: kxrun is started on a bundle in a home of the test's own, and what it
// leaves behind (exit status, output, screenshots, the home's files) is checked.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/app/KXRegion.h"
#include "engine/config/KXConfig.h"
#include "engine/config/KXControllerDefinition.h"
#include "engine/config/KXSerialize.h"
#include "engine/foundation/JZJSON.h"
#include "engine/foundation/KXLogger.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/graphics/Image.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "support/KxrunProcess.h"

namespace {

// A configuration written into a bundle: fixtures lie outside any home, where the engine's own
// saves never write.
void writeConfigFile(const kx::Ref<kx::KXConfig>& config, const std::string& path) {
    ASSERT_TRUE(plat::FileManager::writeData(*kx::KXSerialize::dataFromObject(kx::Value(config)), path, true)) << path;
}

namespace fs = std::filesystem;

using kxtest::RunResult;
using kxtest::runnerPath;

std::string demoBundle() { return std::string(KX_SOURCE_DIR) + "/examples/demo"; }

RunResult run(const std::vector<std::string>& args) { return kxtest::runKxrun(args); }

// Starts the runner and sends it `signal` (by default a kill, as a crash would) once its output
// shows `until`, after `whileShown` has looked at the running process; false when the runner
// ended before that or the text never came within the time limit. What the runner prints up to
// its end lands in `output`, and its wait status in `status`.
bool runAndKillWhenShown(const std::vector<std::string>& args, const std::string& until, std::string& output,
                         const std::function<void(pid_t)>& whileShown = {}, int signal = SIGKILL,
                         int* status = nullptr) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return false;
    std::vector<std::string> argv{runnerPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        ::dup2(pipeFds[1], 2);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        if (!std::getenv("LSAN_OPTIONS"))
            ::setenv("LSAN_OPTIONS", ("suppressions=" + std::string(KX_SOURCE_DIR) + "/tests/lsan.supp").c_str(), 1);
        std::vector<char*> cargs;
        for (auto& a : argv) cargs.push_back(a.data());
        cargs.push_back(nullptr);
        ::execv(cargs[0], cargs.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    bool shown = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    char buf[4096];
    while (!shown && std::chrono::steady_clock::now() < deadline) {
        pollfd p{pipeFds[0], POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
        if (n <= 0) break;
        output.append(buf, static_cast<std::size_t>(n));
        shown = output.find(until) != std::string::npos;
    }
    if (shown && whileShown) whileShown(pid);
    ::kill(pid, signal);
    // After a signal it may handle, the rest of what it prints, up to its end (the pipe closes
    // with its last holder; a safety net bounds the wait).
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (signal != SIGKILL && std::chrono::steady_clock::now() < end) {
        pollfd p{pipeFds[0], POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
        if (n <= 0) break;
        output.append(buf, static_cast<std::size_t>(n));
    }
    int waited = 0;
    ::waitpid(pid, &waited, 0);
    if (status) *status = waited;
    ::close(pipeFds[0]);
    return shown;
}

// The command names of a process's descendants (its children's children too).
std::multiset<std::string> descendantsOf(pid_t pid) {
    std::multiset<std::string> names;
    std::vector<std::string> pending{std::to_string(pid)};
    while (!pending.empty()) {
        const std::string parent = pending.back();
        pending.pop_back();
        std::error_code ec;
        for (const auto& task : fs::directory_iterator("/proc/" + parent + "/task", ec)) {
            std::ifstream children(task.path() / "children");
            for (std::string child; children >> child;) {
                std::ifstream comm("/proc/" + child + "/comm");
                std::string name;
                if (std::getline(comm, name)) names.insert(name);
                pending.push_back(child);
            }
        }
    }
    return names;
}

// The pids of a process's descendants.
std::vector<pid_t> descendantPids(pid_t pid) {
    std::vector<pid_t> out;
    std::vector<pid_t> pending{pid};
    while (!pending.empty()) {
        const pid_t parent = pending.back();
        pending.pop_back();
        std::error_code ec;
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(parent) + "/task", ec)) {
            std::ifstream children(task.path() / "children");
            for (pid_t child; children >> child;) {
                out.push_back(child);
                pending.push_back(child);
            }
        }
    }
    return out;
}

// Waits for a process that is not our child to end (a zombie has ended); false when it still
// runs after the seconds.
bool endsWithin(pid_t pid, int seconds) {
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return errno == ESRCH;
    pollfd p{fd, POLLIN, 0};
    int n;
    while ((n = ::poll(&p, 1, seconds * 1000)) < 0 && errno == EINTR) {
    }
    ::close(fd);
    return n > 0;
}

// Whether the process has a library whose file name holds `name` loaded.
bool hasLoaded(pid_t pid, const std::string& name) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.find(name) != std::string::npos) return true;
    }
    return false;
}

class Runner : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(runnerPath())) GTEST_SKIP() << "runner not built";
        char pattern[] = "/tmp/kxrunnertest.XXXXXX";
        root = ::mkdtemp(pattern);
        home = root + "/home";
    }
    void TearDown() override {
        if (!root.empty()) fs::remove_all(root);
    }
    std::string write(const std::string& name, const std::string& text) {
        std::string path = root + "/" + name;
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // A copy of the demo bundle that a test may spoil.
    std::string demoCopy() {
        std::string bundle = root + "/bundle";
        fs::copy(demoBundle(), bundle, fs::copy_options::recursive);
        return bundle;
    }
    // The record types of every analytics batch left in the home's log folder.
    std::multiset<std::int64_t> loggedTypes() const {
        std::multiset<std::int64_t> types;
        std::string dir = home + "/Documents/kxlog";
        if (!fs::is_directory(dir)) return types;
        for (const auto& entry : fs::directory_iterator(dir)) {
            auto bytes = plat::FileManager::contentsAtPath(entry.path().string());
            if (!bytes) continue;
            kx::Value batch = kx::JZJSON().objectWithString(bytes->view());
            if (!batch.isDictionary()) continue;
            auto log = batch.dictionary()->objectForKey("log").array();
            if (!log) continue;
            for (const kx::Value& record : *log) {
                if (record.isDictionary()) types.insert(record.dictionary()->objectForKey("type").int64Value());
            }
        }
        return types;
    }
    kx::Value preference(const std::string& key) const {
        auto bytes = plat::FileManager::contentsAtPath(home + "/Library/Preferences/com.example.kxdemo.plist");
        if (!bytes) return {};
        auto plist = plat::PropertyList::read(*bytes);
        return plist && plist->isDictionary() ? plist->dictionary()->objectForKey(key) : kx::Value();
    }

    std::string root;
    std::string home;
};

TEST_F(Runner, TheDemoShowsItsFirstScreenWhichIsShotAndPrinted) {
    RunResult r = run({demoBundle(), "--home", home, "--shots", root + "/shots"});
    EXPECT_EQ(r.status, 0) << r.output;
    std::string shot = root + "/shots/screen.png";
    ASSERT_TRUE(fs::exists(shot)) << r.output;
    auto image = plat::Image::fromFile(shot);
    ASSERT_TRUE(image) << "not a PNG";
    EXPECT_EQ(image->pixelWidth(), 640);  // the phone's screen at its scale
    EXPECT_EQ(image->pixelHeight(), 960);
    EXPECT_TRUE(r.has("---- view tree\nUIWindow frame={{0, 0}, {320, 480}}")) << r.output;
    EXPECT_TRUE(r.has("text=\"KX Demo\"")) << "the root screen's title shows";
    EXPECT_TRUE(r.has("UITabBar frame={{0, 411}, {320, 49}}")) << "the demo's root is a tab bar";
    EXPECT_TRUE(r.has("text=\"Feed\"")) << "its second tab";
    EXPECT_TRUE(r.has("[I] App did finish launching with options")) << "the bundle's console level is 3";
    EXPECT_TRUE(fs::exists(home + "/Documents/configs.plist"));
}

TEST_F(Runner, ATappedTabShowsItsScreenAndDeviceEventsReachTheScreens) {
    std::string events = write("events.txt",
                               "wait-for-screen\n"
                               "tap Feed\n"
                               "wait-for \"Tide tables for January are out\" 60\n"
                               "rotate landscape-left\n"
                               "shake\n"
                               "status-bar-tap double\n"
                               "tree\n"
                               "quit\n");
    RunResult r = run({demoBundle(), "--home", home, "--events", events});
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string tree = r.output.substr(r.output.find("---- view tree"));
    // The feed screen's title in the navigation bar, besides its tab's title.
    std::size_t abouts = 0;
    for (std::size_t at = tree.find("text=\"Feed\""); at != std::string::npos; at = tree.find("text=\"Feed\"", at + 1)) {
        ++abouts;
    }
    EXPECT_EQ(abouts, 2u) << tree;
    EXPECT_TRUE(r.has("kxrun: line 6: status-bar-tap double")) << r.output;
}

TEST_F(Runner, TheDemosMapTabShowsAPinForEachPlace) {
    std::string events = write("events.txt", "wait-for-screen\ntap Map\nwait 1\ntree\nquit\n");
    RunResult r = run({demoBundle(), "--home", home, "--events", events});
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string tree = r.output.substr(r.output.find("---- view tree"));
    EXPECT_TRUE(r.has("KXMapView frame=")) << tree;
    std::size_t pins = 0;
    for (std::size_t at = tree.find("MKPinAnnotationView"); at != std::string::npos;
         at = tree.find("MKPinAnnotationView", at + 1)) {
        ++pins;
    }
    EXPECT_EQ(pins, 3u) << tree;
}

TEST_F(Runner, TheDemosWebTabShowsItsPage) {
    std::string events = write("events.txt", "wait-for-screen\ntap Web\nwait-for \"About this demo\" 60\ntree\nshot web\nquit\n");
    RunResult r = run({demoBundle(), "--home", home, "--events", events});
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string tree = r.output.substr(r.output.find("---- view tree"));
    EXPECT_NE(tree.find("KXWebView frame="), std::string::npos) << tree;
    EXPECT_NE(tree.find("About this demo"), std::string::npos) << tree;
    EXPECT_TRUE(fs::exists(home + "/shots/web.png"));
}

// The web engine, its display and its helper processes start with the first page shown, not
// with the application: a run that never shows one pays for none of it.
TEST_F(Runner, OnlyARunThatShowsAWebPageStartsTheWebEngine) {
    struct Case {
        const char* what;
        const char* script;
        bool web;
    };
    const Case cases[] = {
        {"the first screen and the tools list", "wait-for-screen\ntap Tools\nwait-for Gallery\nwait 3600\n", false},
        {"the web tab", "wait-for-screen\ntap Web\nwait-for \"About this demo\" 60\nwait 3600\n", true},
    };
    // Without a display of its own, the run starts one for its first page.
    const char* display = std::getenv("DISPLAY");
    const bool ownDisplay = !display || !*display;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home);
        std::string events = write("events.txt", c.script);
        std::multiset<std::string> helpers;
        bool engineLoaded = false;
        std::string output;
        ASSERT_TRUE(runAndKillWhenShown({demoBundle(), "--home", home, "--events", events}, "wait 3600", output,
                                        [&](pid_t pid) {
                                            helpers = descendantsOf(pid);
                                            engineLoaded = hasLoaded(pid, "libwebkit2gtk");
                                        }))
            << output;
        EXPECT_EQ(engineLoaded, c.web);
        if (!c.web) {
            EXPECT_TRUE(helpers.empty()) << helpers.size() << " helper processes, the first " << *helpers.begin();
            continue;
        }
        // Command names are cut at 15 characters.
        EXPECT_EQ(helpers.count("WebKitWebProces"), 1u);
        EXPECT_EQ(helpers.count("WebKitNetworkPr"), 1u);
        EXPECT_EQ(helpers.count("Xvfb"), ownDisplay ? 1u : 0u);
    }
}

// A signal to end the runner is a quit: the application terminates as at the end of a script
// (its log flushed, its defaults saved, no crash marker left), the exit status names the
// signal, and nothing it started outlives it.
TEST_F(Runner, SignalsThatEndItQuitTheApplicationAndLeaveNoProcessBehind) {
    struct Case {
        const char* what;
        int signal;
        const char* script;
        bool helpers;
    };
    const Case cases[] = {
        {"SIGTERM while a page shows", SIGTERM,
         "wait-for-screen\ntap Web\nwait-for \"About this demo\" 60\nwait 3600\n", true},
        {"SIGINT on the first screen", SIGINT, "wait-for-screen\nwait 3600\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home);
        std::string events = write("events.txt", c.script);
        std::vector<pid_t> helpers;
        std::string output;
        int status = 0;
        ASSERT_TRUE(runAndKillWhenShown({demoBundle(), "--home", home, "--events", events}, "wait 3600", output,
                                        [&](pid_t pid) { helpers = descendantPids(pid); }, c.signal, &status))
            << output;
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "\n"
                                       << output;
        EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal) << output;
        EXPECT_NE(output.find("App will terminate."), std::string::npos) << output;
        EXPECT_EQ(loggedTypes().count(kx::KXLogger::analyticCode(kx::kKXAnalyticAppQuit)), 1u);
        EXPECT_FALSE(fs::exists(home + "/Documents/kxcf")) << "a clean end leaves no crash marker";
        EXPECT_EQ(preference("kx_appstarts").int64Value(), 1);
        EXPECT_EQ(!helpers.empty(), c.helpers) << helpers.size();
        for (pid_t helper : helpers) EXPECT_TRUE(endsWithin(helper, 30)) << "helper " << helper << " lives on";
    }
}

// Run by hand, a debug runner has none of the tests' sanitizer options: what system libraries
// keep to the end (the fonts, the web engine's script runtime) must not turn a sound run into a
// failure.
TEST_F(Runner, ARunByHandWithoutSanitizerOptionsShowsAPageAndEndsCleanly) {
    struct Saved {
        const char* name;
        std::optional<std::string> value;
    };
    std::vector<Saved> saved;
    // Present but empty: the runner's starter adds the tests' leak suppressions only when absent.
    for (const char* name : {"LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        const char* value = std::getenv(name);
        saved.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
        ::setenv(name, "", 1);
    }
    std::string events =
        write("events.txt", "wait-for-screen\ntap Web\nwait-for \"About this demo\" 60\ntap Feed\nquit\n");
    RunResult r = run({demoBundle(), "--home", home, "--events", events});
    for (const Saved& s : saved) {
        if (s.value) ::setenv(s.name, s.value->c_str(), 1);
        else ::unsetenv(s.name);
    }
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(r.has("Sanitizer")) << r.output;
    EXPECT_FALSE(r.has("runtime error")) << r.output;
}

TEST_F(Runner, TheDemosNewsListShowsTheBundledItemsAndATapOpensTheArticle) {
    std::string script = std::string(KX_SOURCE_DIR) + "/examples/events/open-article.txt";
    RunResult r = run({demoBundle(), "--home", home, "--events", script, "--shots", root + "/shots"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(r.has(" failed: ")) << r.output;
    EXPECT_TRUE(fs::exists(root + "/shots/news.png")) << r.output;
    EXPECT_TRUE(fs::exists(root + "/shots/article.png")) << r.output;
    // A tap that found no such headline would have failed the run: the list showed the file's items.
    const std::string tree = r.output.substr(r.output.find("---- view tree"));
    EXPECT_TRUE(r.has("text=\"Article\"")) << tree;
    // The article shows the tapped item's own fields.
    EXPECT_NE(tree.find("text=\"Twelve choirs sang until midnight under the winter lights.\""), std::string::npos)
        << tree;
}

TEST_F(Runner, BackgroundAndForegroundLeaveTheirAnalyticsRecordsAndASecondRunKeepsTheHome) {
    std::string events = write("events.txt",
                               "wait-for-screen\n"
                               "background\n"
                               "wait 0.1\n"
                               "foreground\n"
                               "memory-warning\n"
                               "tree\n"
                               "quit\n");
    RunResult first = run({demoBundle(), "--home", home, "--events", events});
    EXPECT_EQ(first.status, 0) << first.output;
    auto types = loggedTypes();
    for (const char* format : {kx::kKXAnalyticAppStart, kx::kKXAnalyticAppSleep, kx::kKXAnalyticAppWake,
                               kx::kKXAnalyticAppQuit, kx::kKXAnalyticConfigStart}) {
        EXPECT_GE(types.count(kx::KXLogger::analyticCode(format)), 1u) << format;
    }
    EXPECT_EQ(types.count(kx::KXLogger::analyticCode(kx::kKXAnalyticAppWake)), 2u) << "launch and foreground";
    EXPECT_FALSE(fs::exists(home + "/Documents/kxcf")) << "a clean end leaves no crash marker";
    EXPECT_EQ(preference("kx_appstarts").int64Value(), 1);

    RunResult second = run({demoBundle(), "--home", home});
    EXPECT_EQ(second.status, 0) << second.output;
    EXPECT_TRUE(second.has("text=\"KX Demo\"")) << second.output;
    EXPECT_EQ(preference("kx_appstarts").int64Value(), 2);
    EXPECT_TRUE(fs::exists(home + "/shots/screen.png")) << "the default screenshot place";

    // The demo's analytics opt-in is on by default, so the records of every launch stay: from
    // the third launch on, an application whose user has not opted in deletes them.
    RunResult third = run({demoBundle(), "--home", home});
    EXPECT_EQ(third.status, 0) << third.output;
    EXPECT_EQ(loggedTypes().count(kx::KXLogger::analyticCode(kx::kKXAnalyticAppStart)), 3u);
}

TEST_F(Runner, BadArgumentsBundlesAndScriptsStopBeforeAnythingStarts) {
    // Every kind of mistake is told apart in the runner's own tests; here the process answers
    // each with status 2 and its message, and starts nothing.
    std::string notAConfig = demoCopy();
    write("bundle/masterConfig.plist",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
          "\t<key>KXClass</key>\n\t<string>KXAction</string>\n</dict>\n</plist>\n");
    std::string badScript = write("bad.txt", "wait-for-screen\nswipe left\nwait\n");
    std::string emptyScript = write("empty.txt", "");
    std::string folder = fs::path(emptyScript).parent_path().string();
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{demoBundle(), "--colour"}, "kxrun: unknown option --colour\nusage: kxrun BUNDLE"},
        {{notAConfig}, "kxrun: " + notAConfig + "/masterConfig.plist is not a configuration"},
        {{demoBundle(), "--events", badScript}, "kxrun: " + badScript + ", line 2: unknown command \"swipe\"\n"
                                                "kxrun: " + badScript + ", line 3: wait takes a number of seconds"},
        {{demoBundle(), "--events", emptyScript}, "kxrun: " + emptyScript + " holds no command"},
        {{demoBundle(), "--events", folder}, "kxrun: " + folder + " is a folder, not an event script"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("--home");
        args.push_back(home);
        RunResult r = run(args);
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_TRUE(r.has(c.message)) << c.message << "\n" << r.output;
        EXPECT_FALSE(fs::exists(home)) << "nothing was started: " << c.message;
    }
}

TEST_F(Runner, AKilledRunIsToldApartFromAnOrderlyOneAtTheNextLaunch) {
    // Killed in front: the crash marker stays, and the next launch records the crash.
    std::string front = write("front.txt", "wait-for-screen\nwait 120\n");
    std::string output;
    ASSERT_TRUE(runAndKillWhenShown({demoBundle(), "--home", home, "--events", front}, "wait 120", output)) << output;
    EXPECT_TRUE(fs::exists(home + "/Documents/kxcf")) << "the crash marker of the running application";
    RunResult next = run({demoBundle(), "--home", home});
    EXPECT_EQ(next.status, 0) << next.output;
    const auto crash = kx::KXLogger::analyticCode(kx::kKXAnalyticUnexpectedTermination);
    const auto quit = kx::KXLogger::analyticCode(kx::kKXAnalyticAppQuit);
    auto types = loggedTypes();
    EXPECT_EQ(types.count(crash), 1u);
    EXPECT_EQ(types.count(quit), 1u) << "only the orderly second run quit";

    // Killed in the background: no crash, and the provisional quit record stands for the end.
    fs::remove_all(home);
    std::string behind = write("behind.txt", "wait-for-screen\nbackground\nwait 120\n");
    output.clear();
    ASSERT_TRUE(runAndKillWhenShown({demoBundle(), "--home", home, "--events", behind}, "wait 120", output)) << output;
    EXPECT_FALSE(fs::exists(home + "/Documents/kxcf"));
    types = loggedTypes();
    EXPECT_EQ(types.count(quit), 1u) << "the provisional quit record";
    next = run({demoBundle(), "--home", home});
    EXPECT_EQ(next.status, 0) << next.output;
    types = loggedTypes();
    EXPECT_EQ(types.count(crash), 0u);
    EXPECT_EQ(types.count(quit), 2u);
}

TEST_F(Runner, ACommandThatCannotBeDoneFailsTheRunWhichStillEndsCleanly) {
    std::string events = write("events.txt",
                               "wait-for-screen\n"
                               "tap \"No such text\"\n"
                               "tap-path 0/99\n"
                               "alert \"Nobody asked\"\n"
                               "foreground\n"
                               "shot after\n");
    RunResult r = run({demoBundle(), "--home", home, "--events", events, "--shots", root + "/shots"});
    EXPECT_EQ(r.status, 1) << r.output;
    for (const char* text : {"kxrun: line 2: tap failed: no visible view shows \"No such text\"",
                             "kxrun: line 3: tap-path failed: the view at \"0\" has ",
                             "kxrun: line 4: alert failed: no visible alert or action sheet has a button \"Nobody asked\"",
                             "kxrun: line 5: foreground failed: the application is not in the background"}) {
        EXPECT_TRUE(r.has(text)) << text << "\n" << r.output;
    }
    EXPECT_TRUE(fs::exists(root + "/shots/after.png")) << "the script goes on after a failure";
    EXPECT_EQ(loggedTypes().count(kx::KXLogger::analyticCode(kx::kKXAnalyticAppQuit)), 1u) << "terminated at the end";
}

TEST_F(Runner, AScriptPullsTheNewsListToRefreshIt) {
    // A pull that starts refreshing passes; the second passes only when the reload of the
    // first has ended the refreshing. A screen without such a list fails the command.
    std::string events = write("events.txt",
                               "wait-for-screen\n"
                               "pull-to-refresh\n"
                               "wait 1\n"
                               "pull-to-refresh\n"
                               "wait 1\n"
                               "tap Map\n"
                               "pull-to-refresh\n");
    RunResult r = run({demoBundle(), "--home", home, "--events", events, "--shots", root + "/shots"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_FALSE(r.has("line 2: pull-to-refresh failed")) << r.output;
    EXPECT_FALSE(r.has("line 4: pull-to-refresh failed")) << r.output;
    EXPECT_TRUE(r.has("kxrun: line 7: pull-to-refresh failed: no list on screen can be pulled to refresh")) << r.output;
}

TEST_F(Runner, APullIsReportedAsStartedWhenTheListRefreshesAtOnce) {
    // A table screen of the news as the first screen: it reloads as the pull starts the refresh
    // and ends the refreshing before the pull is let go of, and each pull is still one that
    // refreshed.
    std::string bundle = demoCopy();
    auto config = kx::KXSerialize::objectFromDataAtPath(bundle + "/masterConfig.plist").as<kx::KXConfig>();
    ASSERT_TRUE(config);
    auto table = std::make_shared<kx::KXControllerDefinition>();
    table->uid_ = "table";
    table->className_ = "KXTableViewController";
    table->properties_->setObjectForKey(kx::Value("news"), kx::Value("dataSourceId"));
    table->properties_->setObjectForKey(kx::Value("title"), kx::Value("textKeyPath"));
    table->properties_->setObjectForKey(kx::Value(true), kx::Value("pullToRefresh"));
    config->addControllerDefinition(table);
    config->rootControllerDefinitionId_ = "table";
    writeConfigFile(config, bundle + "/masterConfig.plist");
    std::string events = write("events.txt", "wait-for-screen\npull-to-refresh\npull-to-refresh\npull-to-refresh\n");
    RunResult r = run({bundle, "--home", home, "--events", events});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(r.has("pull-to-refresh failed")) << r.output;
}

TEST_F(Runner, TheDeviceWalksIntoARegionOfTheConfiguration) {
    // The demo with a geofence around the office.
    std::string bundle = demoCopy();
    auto config = kx::KXSerialize::objectFromDataAtPath(bundle + "/masterConfig.plist").as<kx::KXConfig>();
    ASSERT_TRUE(config);
    auto office = std::make_shared<kx::KXRegion>();
    office->uid_ = "office";
    office->type_ = 1;
    office->enabled_ = true;
    office->latitude_ = 52.0;
    office->longitude_ = 4.0;
    office->radius_ = 200;
    config->addRegion(kx::Value(office));
    writeConfigFile(config, bundle + "/masterConfig.plist");

    std::string events = write("events.txt",
                               "wait-for-screen\n"
                               "location 52.5 4.5\n"
                               "wait 0.3\n"
                               "location 52.0 4.0\n"
                               "wait 1\n"
                               "exit office\n"
                               "wait 0.3\n"
                               "enter nowhere\n"
                               "beacons 1/1/near\n");
    RunResult r = run({bundle, "--home", home, "--events", events, "--shots", root + "/shots"});
    EXPECT_EQ(r.status, 1) << r.output;
    for (const char* text : {"Start monitoring for region: demo/office", "Did enter region: demo/office",
                             "Did exit region: demo/office",
                             "kxrun: line 8: enter failed: no monitored region \"nowhere\"",
                             "kxrun: line 9: beacons failed: no beacon region is being ranged"}) {
        EXPECT_TRUE(r.has(text)) << text << "\n" << r.output;
    }
}

TEST_F(Runner, AMapScreenShowsItsPinsInTheScreenshot) {
    // The demo with a map of two places as its first screen.
    std::string bundle = demoCopy();
    auto config = kx::KXSerialize::objectFromDataAtPath(bundle + "/masterConfig.plist").as<kx::KXConfig>();
    ASSERT_TRUE(config);
    auto map = std::make_shared<kx::KXControllerDefinition>();
    map->uid_ = "places";
    map->className_ = "KXMapViewController";
    map->properties_->setObjectForKey(kx::Value("$ITEM(where)"), kx::Value("locationQuery"));
    map->properties_->setObjectForKey(kx::Value("green"), kx::Value("pinColorTemplate"));
    map->properties_->setObjectForKey(
        kx::Value(kx::Array::of({kx::Value(kx::Dictionary::of({{"where", "52.37,4.89"}})),
                                 kx::Value(kx::Dictionary::of({{"where", "52.36,4.88"}}))})),
        kx::Value("dataSource"));
    config->addControllerDefinition(map);
    config->rootControllerDefinitionId_ = "places";
    writeConfigFile(config, bundle + "/masterConfig.plist");

    std::string events = write("events.txt", "wait-for-screen\nwait 1\nshot map\n");
    RunResult r = run({bundle, "--home", home, "--events", events, "--shots", root + "/shots"});
    EXPECT_EQ(r.status, 0) << r.output;
    auto image = plat::Image::fromFile(root + "/shots/map.png");
    ASSERT_TRUE(image) << r.output;
    // Green pin heads are somewhere on the map.
    int green = 0;
    for (int y = 0; y < image->pixelHeight(); y += 2) {
        for (int x = 0; x < image->pixelWidth(); x += 2) {
            plat::Color c = image->pixelAt(x, y);
            green += c.green > 0.7 && c.red < 0.45 && c.blue < 0.55;
        }
    }
    EXPECT_GT(green, 20) << r.output;
}

}  // namespace

namespace {

TEST_F(Runner, AFileSentToTheSyncScreenLandsInTheDocuments) {
    // The demo with the sync screen as its first screen.
    std::string bundle = demoCopy();
    auto config = kx::KXSerialize::objectFromDataAtPath(bundle + "/masterConfig.plist").as<kx::KXConfig>();
    ASSERT_TRUE(config);
    auto sync = std::make_shared<kx::KXControllerDefinition>();
    sync->uid_ = "sync";
    sync->className_ = "KXSyncController";
    config->addControllerDefinition(sync);
    config->rootControllerDefinitionId_ = "sync";
    writeConfigFile(config, bundle + "/masterConfig.plist");

    std::string upload = write("upload.txt", "<plist>sent from the desk</plist>");
    // The file is kept once the question naming the sender is answered.
    std::string events = write("events.txt", "wait-for-screen\nsync " + upload + "\nalert OK\nwait 1\nsync " + root +
                                                 "/missing.txt\n");
    RunResult r = run({bundle, "--home", home, "--events", events, "--shots", root + "/shots"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(r.has("kxrun: line 5: sync failed: no file could be read at " + root + "/missing.txt")) << r.output;
    auto stored = plat::FileManager::contentsAtPath(home + "/Documents/upload.plist");
    ASSERT_TRUE(stored) << r.output;
    EXPECT_EQ(stored->view(), "<plist>sent from the desk</plist>");

    // A second file sent while the first one's question waits is refused at once, and the
    // command says so as it happens, with the service's reason.
    std::string twice = write("twice.txt", "wait-for-screen\nsync " + upload + "\nsync " + upload + "\nalert Cancel\n");
    RunResult refused = run({bundle, "--home", root + "/home3", "--events", twice});
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_TRUE(refused.has("kxrun: line 3: sync failed: the sync service turned the upload away: the connection from "
                            "127.0.0.1 was refused: an upload waits for an answer"))
        << refused.output;
    EXPECT_FALSE(refused.has("asked nothing")) << refused.output;

    // Without the screen nothing listens.
    std::string plain = write("plain.txt", "wait-for-screen\nsync " + upload + "\n");
    RunResult none = run({demoBundle(), "--home", root + "/home2", "--events", plain});
    EXPECT_EQ(none.status, 1) << none.output;
    EXPECT_TRUE(none.has("kxrun: line 2: sync failed: no sync service is advertised")) << none.output;
}

}  // namespace
