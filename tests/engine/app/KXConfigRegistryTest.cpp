// The registry's records, loading by path and uid, and deletion.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "RegistryTestContext.h"
#include "engine/app/KXConfigManager.h"
#include "engine/config/KXConfig.h"
#include "engine/config/KXResourceDefinition.h"
#include "engine/config/KXURL.h"
#include "platform/runtime/Dictionary.h"

using kx::KXConfig;
using kx::KXConfigManager;
using kx::Ref;
using kx::Value;
using registry_test::configPlist;
using registry_test::writeFile;
namespace fs = std::filesystem;

namespace {

class ConfigRegistry : public registry_test::RegistryHome {};

// Building a record also writes to the configuration: a missing uid is filled in from the file
// name, or with a placeholder when there is no path either.
TEST_F(ConfigRegistry, RecordsNameTheirFileAndFillAMissingUid) {
    auto mgr = KXConfigManager::sharedInstance();
    mgr->setMasterConfigUid(Value("m"));

    auto unnamed = std::make_shared<KXConfig>();
    auto info = mgr->getInfoForConfigAtPath(unnamed, Value());
    EXPECT_EQ(unnamed->uid(), Value("[unknown_id]"));
    EXPECT_EQ(info->objectForKey("name"), Value("[unknown_id]"));
    EXPECT_EQ(info->objectForKey("type"), Value(""));
    EXPECT_EQ(info->objectForKey("version"), Value(0));
    // Without a file these entries stay absent, so a reader can tell "unknown" from a size of
    // zero.
    for (const char* key : {"lastModified", "creationDate", "size"}) EXPECT_TRUE(info->objectForKey(key).isAbsent()) << key;

    std::string file = documents("Definitions/some.name.plist");
    writeFile(file, configPlist("", 1));
    auto fromFile = std::make_shared<KXConfig>();
    info = mgr->getInfoForConfigAtPath(fromFile, Value(file));
    // Only the last extension is cut off: "some.name.plist" gives "some.name", with the inner dot
    // kept.
    EXPECT_EQ(fromFile->uid(), Value("some.name"));
    // The record holds the path relative to the home folder, although the full path was passed in.
    EXPECT_EQ(info->objectForKey("path"), Value("~/Documents/Definitions/some.name.plist"));
    EXPECT_TRUE(info->objectForKey("lastModified").date());
    EXPECT_EQ(info->objectForKey("size").int64Value(), static_cast<std::int64_t>(fs::file_size(file)));

    // Without a path: the master's own file, else the safe file name in the folder.
    struct Case {
        const char* uid;
        const char* path;
    };
    for (const Case& c : {Case{"m", "~/Documents/masterConfig.plist"},
                          Case{"www.example.com/x", "~/Documents/Definitions/example-com-x.plist"},
                          Case{"..", "~/Documents/Definitions/--.plist"}}) {
        auto config = std::make_shared<KXConfig>();
        config->uid_ = c.uid;
        EXPECT_EQ(mgr->getInfoForConfigAtPath(config, Value())->objectForKey("path"), Value(c.path)) << c.uid;
    }

    // The icon: the configuration's own, a default, or the data URL of a resource of that id.
    auto withIcon = std::make_shared<KXConfig>();
    withIcon->uid_ = "i";
    EXPECT_EQ(mgr->getInfoForConfigAtPath(withIcon, Value())->objectForKey("iconUrl"),
              Value("file://^/Images/kx_config_icon.png"));
    withIcon->iconUrl_ = "icon";
    auto resource = std::make_shared<kx::KXResourceDefinition>();
    resource->uid_ = "icon";
    resource->dataUrl_ = kx::KXURL::initWithString("http://127.0.0.1:9/icon.png");
    withIcon->addResourceDefinition(resource);
    EXPECT_EQ(mgr->getInfoForConfigAtPath(withIcon, Value())->objectForKey("iconUrl"),
              Value("http://127.0.0.1:9/icon.png"));
}

TEST_F(ConfigRegistry, MasterAndInspectorRecordsStayOutOfTheRegistry) {
    auto mgr = KXConfigManager::sharedInstance();
    mgr->setMasterConfigUid(Value("m"));
    // The two special records are set first, because their uids are what addConfigInfo has to
    // recognise and turn away below.
    mgr->setMasterConfigInfo(kx::Dictionary::of({{"uid", Value("m")}}));
    mgr->setInspectorConfigInfo(kx::Dictionary::of({{"uid", Value("inspector")}}));
    auto before = mgr->configInfos();
    mgr->addConfigInfo(kx::Dictionary::of({{"uid", Value("m")}}));
    mgr->addConfigInfo(kx::Dictionary::of({{"uid", Value("inspector")}}));
    mgr->addConfigInfo(kx::Dictionary::of({{"uid", Value("")}}));
    EXPECT_TRUE(mgr->configInfos()->empty());

    mgr->addConfigInfo(kx::Dictionary::of({{"uid", Value("a")}}));
    EXPECT_EQ(mgr->configInfos()->count(), 1u);
    EXPECT_TRUE(before->empty());  // a dictionary handed out earlier is not changed under its holder

    // Records kept out of configInfos can still be found by uid: getConfigInfo answers with the
    // separately held ones.
    EXPECT_EQ(mgr->getConfigInfo(Value("m")), mgr->masterConfigInfo());
    EXPECT_EQ(mgr->getConfigInfo(Value("inspector")), mgr->inspectorConfigInfo());
    EXPECT_TRUE(mgr->configAvailable(Value("a")));
    EXPECT_FALSE(mgr->configAvailable(Value("zz")));
    // One failed check leaves two lines, one about the record and one about the configuration,
    // each logged once.
    EXPECT_EQ(log_.count("ConfigInfo not found: zz"), 1);
    EXPECT_EQ(log_.count("Config not available: zz"), 1);
    // The empty uid names no record; the call must simply return, and removing "a" then leaves the
    // registry empty.
    mgr->removeConfigInfo(Value(""));
    mgr->removeConfigInfo(Value("a"));
    EXPECT_TRUE(mgr->configInfos()->empty());
}

// The cases fail at successive stages, each with its own message: reading the file, parsing it,
// and building a configuration from what was parsed.
TEST_F(ConfigRegistry, LoadFailuresAreLoggedAndYieldNothing) {
    auto mgr = KXConfigManager::sharedInstance();
    writeFile(documents("garbage.plist"), "<plist><dict><key>");
    // A well-formed property list, but its root is an array and not a dictionary, so it gets
    // through parsing and fails one stage later.
    writeFile(documents("other.plist"), "<plist version=\"1.0\"><array/></plist>");
    struct Case {
        std::string path;
        const char* logged;
    };
    for (const Case& c : {Case{documents("missing.plist"), "Can't read Config file: "},
                          Case{documents("garbage.plist"), "Can't process Config file: "},
                          Case{"~/Documents/other.plist", "Error: [unknown]"}}) {
        // Cleared for each case so that the count of 1 belongs to this path alone. The last case
        // passes a path with "~", which must be expanded, or it would fail as unreadable instead.
        log_.clear();
        EXPECT_FALSE(mgr->loadConfigFromPath(Value(c.path))) << c.path;
        EXPECT_EQ(log_.count(c.logged), 1) << c.path << "\n" << log_.all();
    }

    log_.clear();
    EXPECT_FALSE(mgr->loadConfig(Value("nothing")));
    EXPECT_EQ(log_.count("Invalid Config id: nothing"), 1);
    // Here the record exists but its file does not, so the lookup succeeds, the load fails, and
    // the message differs from that for an unregistered uid.
    mgr->addConfigInfo(kx::Dictionary::of({{"uid", Value("gone")}, {"path", Value("~/Documents/gone.plist")}}));
    EXPECT_FALSE(mgr->loadConfig(Value("gone")));
    EXPECT_EQ(log_.count("Unable to load Config: gone"), 1);

    // A file without uid loaded by uid takes the uid asked for.
    writeFile(documents("Definitions/anon.plist"), configPlist("", 1));
    mgr->addConfigInfo(kx::Dictionary::of({{"uid", Value("anon")}, {"path", Value("~/Documents/Definitions/anon.plist")}}));
    auto anon = mgr->loadConfig(Value("anon"));
    ASSERT_TRUE(anon);
    EXPECT_EQ(anon->uid(), Value("anon"));
}

TEST_F(ConfigRegistry, DeleteRemovesTheFileAndRecordButNeverTheMasterOrAnUnknownUid) {
    auto mgr = launch();
    ASSERT_TRUE(fs::exists(documents("configs.plist")));

    log_.clear();
    EXPECT_FALSE(mgr->deleteConfig(Value("master1")));
    EXPECT_EQ(log_.count("Attempt to delete masterConfig"), 1);
    EXPECT_FALSE(mgr->deleteConfig(Value("unknown")));
    EXPECT_EQ(log_.count("Attempt to delete unknown config: unknown"), 1);
    // The inspector has no entry in the registry, so it is refused as unknown, while the master
    // has a message of its own.
    EXPECT_FALSE(mgr->deleteConfig(Value("inspector")));
    EXPECT_EQ(log_.count("Attempt to delete unknown config: inspector"), 1);
    EXPECT_TRUE(fs::exists(documents("masterConfig.plist")));
    EXPECT_TRUE(fs::exists(documents("inspector.plist")));
    EXPECT_TRUE(fs::exists(documents("configs.plist")));
    // Still alpha, com.example.beta and nouid: the refusals have changed nothing.
    EXPECT_EQ(mgr->configInfos()->count(), 3u);

    EXPECT_TRUE(mgr->deleteConfig(Value("com.example.beta")));
    EXPECT_FALSE(fs::exists(documents("Definitions/com-example-beta.plist")));
    // The registry file goes along with the configuration, since it still lists the deleted one
    // and would bring its record back if it were read.
    EXPECT_FALSE(fs::exists(documents("configs.plist")));
    EXPECT_TRUE(mgr->configInfos()->objectForKey("com.example.beta").isAbsent());

    // The current configuration can be deleted too (the master is shown instead).
    mgr->setCurrentConfig(mgr->workingConfig());
    EXPECT_TRUE(mgr->deleteConfig(Value("alpha")));
    EXPECT_FALSE(fs::exists(documents("Definitions/alpha.plist")));
    EXPECT_TRUE(mgr->configInfos()->objectForKey("alpha").isAbsent());
    // The change to the master finishes on the main loop, so the loop has to run until the log
    // shows it; comparing the current configuration straight away would be too early.
    EXPECT_TRUE(kx_test::runMainLoopUntil([&] { return log_.count("Config did show: master1") > 0; }));
    EXPECT_EQ(mgr->currentConfig(), mgr->masterConfig());

    // The next refresh writes the registry again, without the deleted ones.
    mgr->refreshConfigInfos();
    auto written = kx::KXConfigManager::loadConfigInfoDirectly(Value("nouid"));
    EXPECT_TRUE(written);
    EXPECT_FALSE(kx::KXConfigManager::loadConfigInfoDirectly(Value("alpha")));

    EXPECT_TRUE(mgr->deleteAllConfigs());
    // is_empty throws for a path that does not exist, so this also requires that the folder itself
    // is still there.
    EXPECT_TRUE(fs::is_empty(documents("Definitions")));
    EXPECT_FALSE(fs::exists(documents("configs.plist")));
    EXPECT_TRUE(mgr->configInfos()->empty());
}

}  // namespace

namespace {

// Worker threads register downloads while the main thread reads the registry.
TEST_F(ConfigRegistry, RecordsAddedFromWorkerThreadsAreNeitherLostNorSeenHalfWritten) {
    auto mgr = KXConfigManager::sharedInstance();
    constexpr int kThreads = 4;
    constexpr int kEach = 150;
    // Each worker lowers this after its last record, so the loop below reads the registry while
    // records are still being added.
    std::atomic<int> running{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Uids run from "t0-0" to "t3-149" without repeats, so no record replaces another
                // and 4 times 150 must give 600 at the end.
                mgr->addConfigInfo(kx::Dictionary::of({{"uid", Value("t" + std::to_string(t) + "-" + std::to_string(i))}}));
            }
            --running;
        });
    }
    std::size_t seen = 0;
    while (running > 0) {
        auto snapshot = mgr->configInfos();
        std::size_t n = 0;
        // Counts the entries that hold a dictionary. An entry visible before its record was in
        // place would make n smaller than the snapshot's count.
        for (const auto& [uid, info] : *snapshot) n += info.dictionary() != nullptr;
        EXPECT_EQ(n, snapshot->count());
        // Nothing is removed here, so a later snapshot can't hold fewer records. A drop would mean
        // that one worker's addition had overwritten another's.
        EXPECT_GE(n, seen);
        seen = n;
    }
    // A std::thread that is destroyed while still joinable ends the process, so each is joined
    // even though the workers have finished adding.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mgr->configInfos()->count(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
