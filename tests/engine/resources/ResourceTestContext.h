/*
 * Sets up the process-wide state a resource load depends on, undoes it afterwards, and lets a test
 * drive and observe a load. Constructing a ResourceWorld comes first, since it points the home and
 * bundle at a new temporary folder and empties the shared manager. A test can then register a
 * definition, plant or age a cached copy with the file helpers, and collect the outcome in a
 * Recorder. Two worlds alive at once would overwrite each other's settings.
 */
#pragma once
// A resource test's world: a fresh application home (documents, caches, bundle), a shown
// configuration whose registry the manager fills, the loopback server, and the network as
// the test says (the reachability override, cleared at the end).
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "engine/config/ConfigTestContext.h"
#include "engine/config/KXResourceDefinition.h"
#include "engine/config/KXURL.h"
#include "engine/resources/KXLoadResource.h"
#include "engine/resources/KXResourceManager.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/Reachability.h"
#include "support/MainLoopWait.h"
#include "support/TestHTTPServer.h"

namespace resource_test {

// A file that cannot be opened reads as an empty string, so a missing file and an empty one look
// alike here.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces what the file held. The temporary stream closes at the end of its statement, so the
// bytes can be read back on return.
inline void writeFile(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Sets a file's access date (last use) and modification date (download time) to the given
// number of seconds before now.
inline void setTimes(const std::string& path, double usedAgo, double modifiedAgo) {
    double now = plat::Clock::date().unixTime();
    // Splits a time into whole seconds and microseconds: 12.25 becomes 12 and 250000.
    auto tv = [](double t) {
        timeval v{};
        v.tv_sec = static_cast<time_t>(t);
        v.tv_usec = static_cast<suseconds_t>((t - static_cast<double>(v.tv_sec)) * 1e6);
        return v;
    };
    timeval times[2] = {tv(now - usedAgo), tv(now - modifiedAgo)};
    ::utimes(path.c_str(), times);
}

using kx_test::runMainLoopUntil;

// Counts a load's reports and notes whether each came on the main thread.
class Recorder : public kx::Object, public kx::KXLoadResource {
public:
    int finished = 0;
    int failed = 0;
    // Starts true and is and-ed with each report, so one report off the main thread leaves it
    // false for good. It means something only once done() is true.
    bool onMainThread = true;
    kx::Value data;
    kx::Ref<kx::Error> error;
    void loadResourceFinished(const kx::Value& d) override {
        ++finished;
        data = d;
        onMainThread = onMainThread && plat::Thread::isMainThread();
    }
    void loadResourceFailedWithError(const kx::Ref<kx::Object>&, const kx::Ref<kx::Error>& e) override {
        ++failed;
        error = e;
        onMainThread = onMainThread && plat::Thread::isMainThread();
    }
    bool done() const { return finished + failed > 0; }
};

class ResourceWorld {
public:
    ResourceWorld() {
        // mkdtemp writes the new folder's name over the X's, so the pattern has to be a writable
        // array.
        char pattern[] = "/tmp/kxresourcetest.XXXXXX";
        root = ::mkdtemp(pattern);
        plat::UserDefaults::resetStandardUserDefaults();
        plat::ApplicationHome::setRoot(root);
        std::filesystem::create_directories(documents() + "/kxcache");
        std::filesystem::create_directories(documents() + "/kxcache_perm");
        std::filesystem::create_directories(root + "/bundle/Images");
        plat::Bundle::setMainBundlePath(root + "/bundle");
        shown.emplace();
        // The manager is one shared instance: without these calls, definitions, counters and a
        // cache limit from an earlier test would carry over.
        manager()->removeAllObjects();
        manager()->resetCacheCounters();
        manager()->setCacheLimit(kx::KXResourceManager::kDefaultCacheLimit);
        plat::Reachability::setOverride(plat::Reachability::Override::WiFi);
    }
    ~ResourceWorld() {
        plat::Reachability::setOverride(std::nullopt);
        shown.reset();
        plat::Bundle::setMainBundlePath(".");
        plat::UserDefaults::resetStandardUserDefaults();
        std::filesystem::remove_all(root);
    }
    // A copy would delete the same folder and reset the shared settings a second time.
    ResourceWorld(const ResourceWorld&) = delete;
    ResourceWorld& operator=(const ResourceWorld&) = delete;

    static kx::Ref<kx::KXResourceManager> manager() { return kx::KXResourceManager::sharedInstance(); }
    static kx_test::TestHTTPServer& server() { return kx_test::TestHTTPServer::shared(); }
    std::string documents() const { return root + "/Documents"; }
    std::string bundle() const { return root + "/bundle"; }

    // Registers a definition for the URL under the id.
    kx::Ref<kx::KXResourceDefinition> define(const std::string& id, const std::string& url, int policy,
                                             double expiry = 0, unsigned connectivity = 1) {
        auto definition = std::make_shared<kx::KXResourceDefinition>();
        definition->uid_ = id;
        definition->dataUrl_ = kx::KXURL::initWithString(url);
        definition->cachePolicy_ = policy;
        definition->expiry_ = expiry;
        definition->connectivityRequired_ = connectivity;
        // Added once its fields are filled; the caller gets back the same object that was handed
        // to the manager.
        manager()->addResourceDefinition(definition);
        return definition;
    }

    // Where the manager keeps the copy of a URL under a policy.
    static std::string cachePath(const std::string& url, int policy) {
        // Takes both the cache name and the folder from the manager, building the URL as define()
        // does, so tests hold no copy of the naming rule.
        return manager()->cachePathForPolicyAndCacheName(
            policy, kx::KXResourceManager::cacheNameForUrl(kx::KXURL::initWithString(url)));
    }

    std::string root;

private:
    // Optional so that it can be built after the paths are set and destroyed before they are
    // reset.
    std::optional<config_test::ShownConfig> shown;
};

}  // namespace resource_test
