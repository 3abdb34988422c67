// The application quits at any moment while background work of each kind is under way: a
// configuration download, a startup resource, a data source load, a sync upload, the log
// upload, the web engine's start, a reverse geocode (several kinds share a life). Whatever runs on threads of its own is
// ended with the application: the run exits 0, with no crash, no hang, no thread left running
// and no report from the sanitizers.
//
// Each life of the table runs once per run of the suite, at a moment drawn anew. For a longer
// trial by hand, N rounds of the table (the runner beside the test binary is the one tried: a
// copy of the binary beside build/release/kxrun tries the release build):
//   KX_QUIT_LIVES=N build/debug/test_engine_e2e --gtest_filter='QuitMidWork.*'
// (KX_QUIT_SEED=S repeats the moments of an earlier trial, whose seed each failure names).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "EndToEnd.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

long fromEnvironment(const char* name, long fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::strtol(text, nullptr, 10) : fallback;
}

// Work of several kinds at once, started from the script or by the launch itself.
struct Life {
    const char* work;
    const char* root;     // the first screen
    const char* go;       // the action the "Go" button runs
    bool startup;         // the master has a startup resource
    bool logUpload;       // the bundle names an object-storage bucket for the logs
    const char* script;   // up to the moment of the quit ("@FILE@": a file to send)
};

const Life kLives[] = {
    // The first screen's list loads from a server that trickles.
    {"a data source load, a configuration download and a reverse geocode", "items", "download", false, false,
     "wait-for-screen\nlocation 52.37 4.89\ntap \"Go\"\n"},
    // Quit while the launch is still under way.
    {"a startup resource and the log upload", "home", "download", true, true, ""},
    {"the web engine's start", "home", "web", false, false, "wait-for-screen\ntap \"Go\"\n"},
    {"a sync upload", "sync", "download", false, false, "wait-for-screen\nsync @FILE@\n"},
};

// Where the configuration download goes: a server that answers late, one that trickles, one
// that refuses.
const char* const kDownloads[] = {"/stall?delay=30", "/trickle?n=200&amp;every=0.02", "/status?code=404"};

class QuitMidWork : public EndToEnd {
protected:
    std::string bundleFor(const Life& life, std::mt19937& random) {
        fs::remove_all(root + "/quit.bundle");
        std::string bundle = makeBundle("quit");
        std::string master = readAll(bundle + "/masterConfig.plist");
        replaceAll(master, "@ROOT@", life.root);
        replaceAll(master, "@GO@", life.go);
        replaceAll(master, "@STARTUP@", life.startup ? "2" : "0");
        replaceAll(master, "@DOWNLOAD@", kDownloads[random() % std::size(kDownloads)]);
        std::ofstream(bundle + "/masterConfig.plist", std::ios::trunc) << master;
        if (life.logUpload) {
            std::string info = readAll(bundle + "/Info.plist");
            for (const char* key : {"KXOString5", "KXOString6", "KXOString7", "KXOString8"}) {
                replaceAll(info, std::string("<key>") + key + "</key>\n\t<string></string>",
                           std::string("<key>") + key + "</key>\n\t<string>quitlogs</string>");
            }
            replaceAll(info, "<key>KXPublisherId</key>",
                       "<key>KXStorageHost</key>\n\t<string>127.0.0.1:9</string>\n\t<key>KXPublisherId</key>");
            std::ofstream(bundle + "/Info.plist", std::ios::trunc) << info;
        }
        return bundle;
    }
};

TEST_F(QuitMidWork, BackgroundWorkOfEveryKindEndsWithTheApplicationWhenItQuits) {
    const long rounds = std::max(1L, fromEnvironment("KX_QUIT_LIVES", 1));
    const auto seed = static_cast<std::uint32_t>(
        fromEnvironment("KX_QUIT_SEED", std::chrono::steady_clock::now().time_since_epoch().count() & 0x7fffffff));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> moment(0, 400);  // milliseconds after the work began
    const std::string upload = root + "/upload.plist";
    std::ofstream(upload) << "<plist>" << std::string(200000, 'x') << "</plist>";

    for (long round = 0; round < rounds; ++round) {
        for (const Life& life : kLives) {
            const int ms = moment(random);
            SCOPED_TRACE(std::string(life.work) + ", quit after " + std::to_string(ms) + " ms (KX_QUIT_SEED=" +
                         std::to_string(seed) + ", round " + std::to_string(round) + ")");
            std::string bundle = bundleFor(life, random);
            fs::remove_all(home);
            std::string script = life.script;
            replaceAll(script, "@FILE@", upload);
            script += "wait " + std::to_string(ms / 1000.0) + "\nquit\n";

            RunResult r = run(bundle, script);
            ASSERT_FALSE(r.timedOut) << r.output;
            ASSERT_EQ(r.status, 0) << r.output;
            EXPECT_TRUE(r.has("App will terminate.")) << r.output;
            EXPECT_FALSE(r.has("did not end within")) << r.output;
            EXPECT_FALSE(r.has("Sanitizer")) << r.output;
            EXPECT_FALSE(r.has("runtime error")) << r.output;
            if (HasFailure()) return;
        }
    }
}

}  // namespace
}  // namespace e2e
