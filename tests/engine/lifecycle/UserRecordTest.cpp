// The user record, read from the master configuration's user source (served by the loopback
// server): on a worker thread while another configuration is on screen, and from the
// "refreshUserData" application method on the main thread. Neither may move what the rest of
// the application sees: the configuration on screen, its registries and its live sources.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "engine/actions/KXActionManager.h"
#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXConfigManager.h"
#include "engine/config/KXConfig.h"
#include "engine/config/KXDataSourceDefinition.h"
#include "engine/data/KXDataSourceBase.h"
#include "engine/data/KXDataStore.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/Dictionary.h"
#include "support/ConsoleLogCapture.h"
#include "support/MainLoopWait.h"
#include "support/TestHTTPServer.h"

namespace {

using kx::Ref;
using kx::Value;

Ref<kx::KXDataSourceDefinition> jsonSource(const std::string& uid, const std::string& url) {
    auto def = std::make_shared<kx::KXDataSourceDefinition>();
    def->uid_ = uid;
    def->className_ = "KXJsonSource";
    def->properties_->setObjectForKey(Value(url), Value("dataUrl"));
    return def;
}

class UserRecord : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.isRunning());
        std::string pattern = (std::filesystem::temp_directory_path() / "kx-user-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        home_ = pattern;
        plat::ApplicationHome::setRoot(home_);
        plat::Bundle::setMainBundlePath(std::string(KX_SOURCE_DIR) + "/examples/demo");
        plat::UserDefaults::resetStandardUserDefaults();
        auto configs = kx::KXConfigManager::sharedInstance();
        configs->removeAllObjects();
        kx::KXActionManager::setSharedInstance(nullptr);
        delegate = std::make_shared<kx::KXAppDelegate>();
        delegate->appId = "app1";
        kx::KXAppDelegate::setAppDelegate(delegate);

        master = std::make_shared<kx::KXConfig>();
        master->uid_ = "master";
        master->userDataSourceId_ = "user";
        master->addDataSourceDefinition(jsonSource("user", userUrl(0)));
        configs->setMasterConfig(master);
        configs->focusConfig(master);

        // Another configuration on screen, with a source of its own that a screen observes.
        shown = std::make_shared<kx::KXConfig>();
        shown->uid_ = "shown";
        shown->addDataSourceDefinition(jsonSource("items", server.url("/file?path=" + write("items.json", "[1, 2]"))));
        configs->focusConfig(shown);
        items = kx::KXDataStore::sharedInstance()->getSourceWithShareKey(Value("items"), {});
        ASSERT_TRUE(items.isObject());
        ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return !items.as<kx::KXDataSourceBase>()->isLoading(); }));
    }
    void TearDown() override {
        kx_test::drainMainLoop(0.1);
        kx::KXConfigManager::sharedInstance()->focusConfig(nullptr);
        kx::KXConfigManager::sharedInstance()->removeAllObjects();
        kx::KXAppDelegate::setAppDelegate(nullptr);
        kx::KXActionManager::setSharedInstance(nullptr);
        plat::UserDefaults::resetStandardUserDefaults();
        plat::Bundle::setMainBundlePath(".");
        plat::ApplicationHome::setRoot("");
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }

    std::string write(const std::string& name, const std::string& text) {
        std::string path = home_ + "/" + name;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        return path;
    }
    std::string userUrl(double delay) {
        return server.url("/file?path=" + home_ + "/user.json&delay=" + std::to_string(delay));
    }
    void serveUser(const std::string& json, double delay) {
        write("user.json", json);
        master->dataSourceDefinitions_->removeAllObjects();
        master->addDataSourceDefinition(jsonSource("user", userUrl(delay)));
    }

    // What the main thread sees as the configuration on screen and its registries.
    bool mainSeesTheShownConfiguration() {
        auto configs = kx::KXConfigManager::sharedInstance();
        auto current = configs->currentConfig();
        auto store = kx::KXDataStore::sharedInstance();
        return current == shown && store->getDefinition(Value("items")) && !store->getDefinition(Value("user")) &&
               store->getSourceWithShareKey(Value("items"), {}) == items;
    }

    std::string home_;
    kx_test::TestHTTPServer& server = kx_test::TestHTTPServer::shared();
    Ref<kx::KXAppDelegate> delegate;
    Ref<kx::KXConfig> master;
    Ref<kx::KXConfig> shown;
    Value items;
    log_test::ConsoleLogCapture log;
};

TEST_F(UserRecord, AWorkerRefreshLeavesTheMainThreadOnTheShownConfiguration) {
    serveUser(R"({"name": "Ann", "level": 3})", 0.5);
    std::atomic<bool> finished = false;
    ASSERT_TRUE(plat::Thread::detach("", [this, &finished] {
        delegate->refreshUserData();
        finished = true;
    }));
    // While the worker waits for the server, the main thread keeps its configuration.
    bool steady = true;
    kx_test::runMainLoopUntil([&] {
        steady = steady && mainSeesTheShownConfiguration();
        return finished.load();
    });
    ASSERT_TRUE(finished);
    EXPECT_TRUE(steady);
    EXPECT_EQ(log.count("Starting thread: Refresh User Data thread"), 1);
    EXPECT_EQ(log.count("Exiting thread: Refresh User Data thread"), 1);
    // The record reaches the delegate on the main thread.
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return delegate->userAvailable; }, 5));
    ASSERT_TRUE(delegate->userData);
    EXPECT_EQ(delegate->userData->objectForKey("name"), Value("Ann"));
    EXPECT_TRUE(mainSeesTheShownConfiguration());
}

TEST_F(UserRecord, TheApplicationMethodReadsTheRecordWithoutDisturbingTheShownConfiguration) {
    std::string threadName = plat::Thread::currentName();
    struct Case {
        const char* name;
        std::string json;
        bool available;
        Value userName;
        const char* logged;
    } cases[] = {
        {"a dictionary", R"({"name": "Ann"})", true, Value("Ann"), nullptr},
        {"a list: its first element", R"([{"name": "Bo"}, {"name": "Cy"}])", true, Value("Bo"), nullptr},
        {"no dictionary", R"([1, 2])", false, Value(),
         "Unexpected (non-dictionary) data retrieved from userDataSourceId: user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serveUser(c.json, 0);
        kx::KXActionManager::sharedInstance()->perform("refreshUserData");
        // The main thread does not wait on the record's server: the record is applied when it comes.
        ASSERT_TRUE(kx_test::runMainLoopUntil([&] {
            if (!c.available) return log.count(c.logged) == 1;
            return delegate->userAvailable && delegate->userData && delegate->userData->objectForKey("name") == c.userName;
        }));
        EXPECT_EQ(delegate->userAvailable, c.available);
        if (c.available) {
            ASSERT_TRUE(delegate->userData);
            EXPECT_EQ(delegate->userData->objectForKey("name"), c.userName);
        }
        if (c.logged) {
            EXPECT_EQ(log.count(c.logged), 1);
        }
        EXPECT_TRUE(mainSeesTheShownConfiguration());
        EXPECT_EQ(plat::Thread::currentName(), threadName) << "the main thread keeps its name";
    }
    // A master without the source.
    master->dataSourceDefinitions_->removeAllObjects();
    kx::KXActionManager::sharedInstance()->perform("refreshUserData");
    EXPECT_FALSE(delegate->userAvailable);
    EXPECT_EQ(log.count("Unable to load userDataSourceId: user"), 1);
    EXPECT_TRUE(mainSeesTheShownConfiguration());
}

// A refresh on the main thread applies the record when its own load ends, though a worker's
// refresh is still waiting for the server; what the worker reads later is older than what is shown, and is not
// published over it.
TEST_F(UserRecord, TheMainThreadsRefreshDoesNotWaitForAWorkersAndTheNewestRecordStays) {
    const std::string key = "user-" + std::to_string(::getpid());
    master->dataSourceDefinitions_->removeAllObjects();
    master->addDataSourceDefinition(jsonSource("user", server.url("/held?key=" + key)));
    std::atomic<bool> finished = false;
    ASSERT_TRUE(plat::Thread::detach("", [this, &finished] {
        delegate->refreshUserData();
        finished = true;
    }));
    ASSERT_TRUE(kx_test::runMainLoopUntil(
        [&] { return server.rawGet("/_held?key=" + key).find("\r\n\r\nheld") != std::string::npos; }));

    serveUser(R"({"name": "Ann"})", 0);
    kx::KXActionManager::sharedInstance()->perform("refreshUserData");
    EXPECT_FALSE(finished.load()) << "the main thread waited for the worker's load";
    // Nor for its own: the record is applied when it comes, the worker's load still held.
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return delegate->userAvailable; }));
    EXPECT_FALSE(finished.load());
    ASSERT_TRUE(delegate->userData);
    EXPECT_EQ(delegate->userData->objectForKey("name"), Value("Ann"));

    server.rawGet("/_release?key=" + key);
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return finished.load(); }));
    // The worker's record was handed to the main thread before it finished: a call queued now
    // runs after it.
    bool after = false;
    plat::RunLoop::main()->perform([&] { after = true; });
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return after; }));
    EXPECT_TRUE(delegate->userAvailable);
    ASSERT_TRUE(delegate->userData);
    EXPECT_EQ(delegate->userData->objectForKey("name"), Value("Ann"));
}

}  // namespace
