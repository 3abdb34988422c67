/*
 * Checks how a configuration downloads its startup resources, using a test HTTP server and an
 * application home in a temporary folder. A test adds resource definitions to a hand-built
 * KXConfig, where the load policy decides what takes part and the cache policy where the copy is
 * kept. It then starts the load and turns the main run loop until the watcher has been called. The
 * outcome is read from the files in the home, the captured log and the server's request count. The
 * resource manager and the server are shared by the whole process, so a test that changes them has
 * to put them back or reset them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/config/ConfigTestContext.h"
#include "engine/config/KXConfig.h"
#include "engine/config/KXResourceDefinition.h"
#include "engine/config/KXURL.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/http/KXNetworkQueue.h"
#include "engine/resources/KXLeftoverFiles.h"
#include "engine/resources/KXResourceManager.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/Array.h"
#include "support/ConsoleLogCapture.h"
#include "support/TestHTTPServer.h"

namespace kx {

// Receives the configuration's "resources loaded" call.
class StartupWatcher : public Object {
    KX_DECLARE_CLASS(StartupWatcher)
public:
    int loaded = 0;
    Ref<KXConfig> config;
    void configResourcesDidLoad(Ref<KXConfig> c) {
        // Counted rather than flagged, so a second notification for the same load shows up as 2.
        ++loaded;
        config = c;
    }
};
KX_CLASS(StartupWatcher, Object) { c.method("configResourcesDidLoad:", &StartupWatcher::configResourcesDidLoad); }

// Keeps the progress values in order of arrival, so a test can check that they do not fall and
// that the last one is 1.0.
class StartupProgress : public Object {
    KX_DECLARE_CLASS(StartupProgress)
public:
    std::vector<double> values;
    void setProgress(double p) { values.push_back(p); }
};
KX_CLASS(StartupProgress, Object) { c.method("setProgress:", &StartupProgress::setProgress); }

}  // namespace kx

using kx::KXConfig;
using kx::KXResourceDefinition;
using kx::Ref;
using kx::Value;

namespace {

class StartupResources : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/kxstartuptest.XXXXXX";
        root_ = ::mkdtemp(pattern);
        plat::UserDefaults::resetStandardUserDefaults();
        plat::ApplicationHome::setRoot(root_);
        // The shared resource manager can have made its cache folders in an earlier test's home,
        // so this home gets its own.
        std::filesystem::create_directories(root_ + "/Documents/kxcache");
        std::filesystem::create_directories(root_ + "/Documents/kxcache_perm");
    }
    void TearDown() override {
        // The downloads' threads end with the test that started them, as with the application
        // that would have: one still running at the process's exit would read what exit frees.
        EXPECT_EQ(plat::Thread::endAll(plat::Thread::kEndSeconds), std::vector<std::string>{});
        plat::UserDefaults::resetStandardUserDefaults();
        // The home goes only after the download threads have ended, as one still running could
        // write into it.
        std::filesystem::remove_all(root_);
    }

    // Adds the definition to the configuration only, not to the resource manager. In these tests
    // load policy 2 takes part in the startup load and 0 does not. The definition is returned so
    // that the test can ask for its cache path later.
    static Ref<KXResourceDefinition> add(KXConfig& config, const char* uid, const std::string& url, int loadPolicy,
                                         int cachePolicy) {
        auto d = std::make_shared<KXResourceDefinition>();
        d->uid_ = uid;
        d->dataUrl_ = kx::KXURL::initWithString(url);
        d->loadPolicy_ = loadPolicy;
        d->cachePolicy_ = cachePolicy;
        config.addResourceDefinition(d);
        return d;
    }
    // Answers where the copy belongs, whether or not a file is there yet, so tests can plant an
    // old copy before the load. The check is reset first because files may have changed since the
    // last one.
    static std::string cachePathOf(KXResourceDefinition& d) {
        d.resetCacheCheck();
        return kx::KXResourceManager::sharedInstance()->cachePathForPolicyAndCacheName(d.cachePolicy_,
                                                                                       Value(*d.checkCache().name));
    }
    static void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    // A missing file reads as an empty string, so a download that stored nothing fails the size
    // check instead of throwing.
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Turns the main loop in slices of 0.05 seconds, because the loads report back while it runs.
    // It gives up silently after 30 seconds, so the caller has to check the condition again
    // afterwards.
    static void runMainUntil(const std::function<bool()>& done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            plat::RunLoop::main()->runMode(plat::RunLoop::kDefaultMode, plat::Clock::now() + 0.05);
        }
    }

    std::string root_;
    config_test::ShownConfig shown_;
    log_test::ConsoleLogCapture log_;
};

}  // namespace

TEST_F(StartupResources, DownloadAsOneQueueWithOneProgressAndOneNotification) {
    auto& server = kx_test::TestHTTPServer::shared();
    auto config = std::make_shared<KXConfig>();
    config->uid_ = "cfg";
    // Policy 0 counts its copy as expired, so the planted "old copy" must be replaced by 1000 new
    // bytes.
    auto replaced = add(*config, "replaced", server.url("/bytes?n=1000"), 2, 0);
    auto fresh = add(*config, "fresh", server.url("/bytes?n=3000"), 2, 1);
    // The server answers 404, and a failed download must leave the planted copy as it was.
    auto refused = add(*config, "refused", server.url("/status?code=404"), 2, 0);
    add(*config, "notStartup", server.url("/bytes?n=10"), 0, 1);
    add(*config, "local", "file://" + root_ + "/nowhere.bin", 2, 1);
    write(cachePathOf(*replaced), "old copy");
    write(cachePathOf(*refused), "kept copy");
    EXPECT_TRUE(config->missingStartupResources());
    EXPECT_TRUE(config->expiredStartupResources());
    EXPECT_TRUE(config->missingOrExpiredStartupResources());

    auto watcher = std::make_shared<kx::StartupWatcher>();
    auto progress = std::make_shared<kx::StartupProgress>();
    server.resetCounts();
    ASSERT_TRUE(config->loadStartupResourcesWithProgressDelegateAndNotifyDelegate(progress, watcher));
    runMainUntil([&] { return watcher->loaded > 0; });
    // One more turn of the loop gives a wrongly repeated notification time to arrive before the
    // count is compared with 1.
    plat::RunLoop::main()->runMode(plat::RunLoop::kDefaultMode, plat::Clock::now() + 0.2);

    EXPECT_EQ(watcher->loaded, 1);
    EXPECT_EQ(watcher->config, config);
    EXPECT_FALSE(config->resourceQueue());
    ASSERT_FALSE(progress->values.empty());
    // Progress ends at 1.0 although one of the downloads failed.
    EXPECT_DOUBLE_EQ(progress->values.back(), 1.0);
    for (std::size_t i = 1; i < progress->values.size(); ++i) EXPECT_GE(progress->values[i], progress->values[i - 1]);

    EXPECT_EQ(read(cachePathOf(*replaced)).size(), 1000u);
    EXPECT_EQ(read(cachePathOf(*fresh)).size(), 3000u);
    EXPECT_EQ(read(cachePathOf(*refused)), "kept copy");
    EXPECT_EQ(log_.count("Unable to download startup resource from " + server.url("/status?code=404")), 1);
    for (const auto& entry : std::filesystem::directory_iterator(root_ + "/Documents/kxcache")) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("kx_")) << entry.path();
    }
    // The file of "local" still does not exist, so a missing local file does not count as a
    // missing startup resource. "refused" is not missing either, because its old copy stayed.
    EXPECT_FALSE(config->missingStartupResources());
}

TEST_F(StartupResources, NothingToDownloadStartsNothing) {
    auto& server = kx_test::TestHTTPServer::shared();
    auto config = std::make_shared<KXConfig>();
    config->uid_ = "cfg";
    auto cached = add(*config, "cached", server.url("/bytes?n=10"), 2, 1);
    write(cachePathOf(*cached), "copy");
    // A local file is never downloaded, even when it is missing.
    add(*config, "local", "file://" + root_ + "/nowhere.bin", 2, 1);
    EXPECT_FALSE(config->missingStartupResources());
    // The cached copy is not expired under policy 1; it is the local file without a copy that
    // counts as expired. The load below must still refuse to start, since there is nothing to
    // fetch for it.
    EXPECT_TRUE(config->expiredStartupResources());

    auto watcher = std::make_shared<kx::StartupWatcher>();
    server.resetCounts();
    EXPECT_FALSE(config->loadStartupResourcesWithProgressDelegateAndNotifyDelegate(nullptr, watcher));
    // Nothing will report back, so nothing is held for a report: no queue, no delegate.
    EXPECT_FALSE(config->resourceQueue());
    // A count of 1 means the test holds the sole reference, so the refused load kept none.
    EXPECT_EQ(watcher.use_count(), 1);
    plat::RunLoop::main()->runMode(plat::RunLoop::kDefaultMode, plat::Clock::now() + 0.2);
    EXPECT_EQ(watcher->loaded, 0);
    EXPECT_EQ(server.requestCount(), 0);
}

// The request sent is the one the copy is stored under: a template's query parameters and
// headers go with it, so the copy names a request that was made.
TEST_F(StartupResources, TheTemplateIsFetchedWholeAndStoredUnderItsName) {
    auto& server = kx_test::TestHTTPServer::shared();
    auto config = std::make_shared<KXConfig>();
    config->uid_ = "cfg";
    auto templated = add(*config, "templated", server.url("/bytes"), 2, 1);
    // The parameter is added to the template and not to the URL text, so the 40 bytes expected
    // below show that the request was built from the whole template.
    templated->dataUrl_->addQueryParameterValue(Value("n"), Value("40"));
    auto watcher = std::make_shared<kx::StartupWatcher>();
    ASSERT_TRUE(config->loadStartupResourcesWithProgressDelegateAndNotifyDelegate(nullptr, watcher));
    runMainUntil([&] { return watcher->loaded > 0; });
    ASSERT_EQ(watcher->loaded, 1);
    EXPECT_EQ(read(cachePathOf(*templated)).size(), 40u);
    EXPECT_FALSE(config->missingStartupResources());
}

// A startup download kept in the trimmed cache is held to the cache's bound, not to the disk's
// free space (a body without end filled gigabytes): it fails with a line naming the bound and
// leaves no partial file. One kept in the permanent folder is not the cache's to bound.
TEST_F(StartupResources, ADownloadKeptInTheCacheIsHeldToTheCachesBound) {
    auto& server = kx_test::TestHTTPServer::shared();
    auto manager = kx::KXResourceManager::sharedInstance();
    manager->setCacheLimit(200000);
    // The limit belongs to the shared manager. A destructor puts it back even when a failing
    // ASSERT leaves the test early.
    struct Restore {
        ~Restore() { kx::KXResourceManager::sharedInstance()->setCacheLimit(kx::KXResourceManager::kDefaultCacheLimit); }
    } restore;
    auto config = std::make_shared<KXConfig>();
    config->uid_ = "cfg";
    const std::string endless = server.url("/endless?chunk=65536");
    add(*config, "endless", endless, 2, 1);
    // At 300000 bytes this is over the limit of 200000, yet it must arrive whole, because policy 5
    // keeps it in the permanent folder.
    auto permanent = add(*config, "permanent", server.url("/bytes?n=300000"), 2, 5);
    auto watcher = std::make_shared<kx::StartupWatcher>();
    ASSERT_TRUE(config->loadStartupResourcesWithProgressDelegateAndNotifyDelegate(nullptr, watcher));
    runMainUntil([&] { return watcher->loaded > 0; });
    ASSERT_EQ(watcher->loaded, 1);
    EXPECT_EQ(log_.count("Response cut: " + endless), 1) << log_.all();
    EXPECT_EQ(log_.count("200000 bytes"), 1) << log_.all();
    EXPECT_EQ(read(cachePathOf(*permanent)).size(), 300000u);
    for (const auto& entry : std::filesystem::directory_iterator(root_ + "/Documents/kxcache")) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("kx_")) << entry.path();
    }
}

// A clean quit while a startup download is under way takes its partial file away at once,
// rather than leaving it for the next launch's sweep.
TEST_F(StartupResources, AQuitRemovesThePartialFilesOfDownloadsUnderWay) {
    auto& server = kx_test::TestHTTPServer::shared();
    auto config = std::make_shared<KXConfig>();
    config->uid_ = "cfg";
    // The body comes in small pieces with pauses, so the download is still running when its
    // partial file is looked for.
    add(*config, "slow", server.url("/trickle?n=100000&every=0.05"), 2, 1);
    auto watcher = std::make_shared<kx::StartupWatcher>();
    ASSERT_TRUE(config->loadStartupResourcesWithProgressDelegateAndNotifyDelegate(nullptr, watcher));
    // The body's own file, in the application's temporary folder, holds the bytes come so far.
    auto partial = [&] {
        // With an error code, a temporary folder that does not exist yet gives an empty listing
        // instead of an exception.
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(root_ + "/tmp", ec)) {
            if (entry.path().filename().string().starts_with("kxhttp-") && entry.file_size() > 0) return true;
        }
        return false;
    };
    runMainUntil(partial);
    ASSERT_TRUE(partial());
    EXPECT_EQ(kx::removeStartupDownloadsInProgress(), 1u);
    EXPECT_FALSE(partial());
    // The first call also forgot the download, so a second one finds nothing to remove.
    EXPECT_EQ(kx::removeStartupDownloadsInProgress(), 0u);
    // The load is cancelled and its report awaited while the watcher and the configuration are
    // still alive.
    if (auto queue = config->resourceQueue()) queue->cancelAllOperations();
    runMainUntil([&] { return watcher->loaded > 0; });
}

// A local startup resource whose URL holds a macro is found at the file the macro names.
TEST_F(StartupResources, ALocalUrlWithAMacroIsFoundWhereItsMacroPoints) {
    auto& macros = *kx::KXMacroManager::sharedInstance();
    macros.setValueForVar(Value("present"), "startupFile");
    write(root_ + "/Documents/present.bin", "here");
    auto config = std::make_shared<KXConfig>();
    config->uid_ = "cfg";
    auto local = add(*config, "local", "file://" + root_ + "/Documents/$VAR(startupFile).bin", 2, 1);
    local->resetCacheCheck();
    EXPECT_TRUE(local->isCached());
    // Only the variable changes, not the definition. The same URL now names absent.bin, which
    // shows that the macro is resolved at the check and not when the URL is made.
    macros.setValueForVar(Value("absent"), "startupFile");
    local->resetCacheCheck();
    EXPECT_FALSE(local->isCached());
}
