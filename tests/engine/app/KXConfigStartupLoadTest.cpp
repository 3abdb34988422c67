// The start-up load across several launches of one home: first run, unchanged and changed
// launches, restore and upgrade detection, and the master configuration fetched from the
// loopback server under each update mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "RegistryTestContext.h"
#include "engine/app/KXConfigManager.h"
#include "engine/config/KXConfig.h"
#include "platform/runtime/Dictionary.h"
#include "support/TestHTTPServer.h"

using kx::Ref;
using kx::Value;
using registry_test::configPlist;
using registry_test::readFile;
using registry_test::setModified;
using registry_test::writeFile;
namespace fs = std::filesystem;

namespace {

// Both helpers ask the shared manager for its registry at the time of the call, so after a launch
// or a refresh they have to be called again to see the new state.
class StartupLoad : public registry_test::RegistryHome {
protected:
    Ref<kx::Dictionary> record(const char* uid) {
        return kx::KXConfigManager::sharedInstance()->configInfos()->objectForKey(uid).dictionary();
    }
    // Sorted, so that the comparisons with a fixed list don't depend on the order in which the
    // dictionary is walked.
    std::vector<std::string> registeredUids() {
        std::vector<std::string> out;
        for (const auto& [uid, info] : *kx::KXConfigManager::sharedInstance()->configInfos()) out.push_back(uid.str());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Follows one launch on an empty home from the copied files through the registry, its file and
// both configuration slots to the preferences that later launches compare with.
TEST_F(StartupLoad, FirstRunCopiesTheBundleRegistersEveryConfigurationAndFillsBothSlots) {
    auto mgr = launch();

    EXPECT_TRUE(kx::KXConfigManager::configInfosLoaded());
    EXPECT_EQ(log_.count("[A] First time initialization"), 1);
    EXPECT_EQ(log_.count("[A] App restore detected"), 0);
    for (const char* file : {"masterConfig.plist", "inspector.plist", "configs.plist", "Definitions/alpha.plist",
                             "Definitions/com-example-beta.plist", "Definitions/nouid.plist"}) {
        EXPECT_TRUE(fs::exists(documents(file))) << file;
    }
    // The copy under the old name must not remain beside the renamed one, or the same
    // configuration would be found twice.
    EXPECT_FALSE(fs::exists(documents("Definitions/com.example.beta.plist")));
    EXPECT_EQ(log_.count("Renaming bundle Config.\n    Old name: com.example.beta.plist\n    New name: com-example-beta.plist"),
              1);
    EXPECT_EQ(log_.count("Detected Config without uid. Using file name: nouid"), 1);

    // Records are keyed by uid and not by file name: "com.example.beta" keeps its dots although
    // its file is "com-example-beta.plist". "nouid" has taken its key from the file name.
    EXPECT_EQ(registeredUids(), (std::vector<std::string>{"alpha", "com.example.beta", "nouid"}));
    auto alpha = record("alpha");
    ASSERT_TRUE(alpha);
    EXPECT_EQ(alpha->objectForKey("path"), Value("~/Documents/Definitions/alpha.plist"));
    EXPECT_EQ(alpha->objectForKey("name"), Value("Alpha"));
    EXPECT_EQ(alpha->objectForKey("version"), Value(3));
    EXPECT_EQ(alpha->objectForKey("description"), Value(""));
    EXPECT_TRUE(alpha->objectForKey("lastModified").date());
    EXPECT_TRUE(alpha->objectForKey("creationDate").date());
    EXPECT_EQ(alpha->objectForKey("size").int64Value(), static_cast<std::int64_t>(fs::file_size(documents("Definitions/alpha.plist"))));
    // Only the missing uid was made up from the file name; the display name is still the
    // configuration's own.
    EXPECT_EQ(record("nouid")->objectForKey("name"), Value("No uid"));
    EXPECT_EQ(record("com.example.beta")->objectForKey("path"), Value("~/Documents/Definitions/com-example-beta.plist"));

    // The registry file holds what the manager holds; worker threads read it directly.
    auto direct = kx::KXConfigManager::loadConfigInfoDirectly(Value("alpha"));
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->objectForKey("path"), alpha->objectForKey("path"));
    // Both direct calls are static: the first finds the record in the registry file by uid, the
    // second loads the configuration that the record points to. Neither needs the manager object.
    auto loaded = kx::KXConfigManager::loadConfigDirectly(direct);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->version_, 3);

    ASSERT_TRUE(mgr->masterConfig());
    EXPECT_EQ(mgr->masterConfig()->uid(), Value("master1"));
    EXPECT_EQ(mgr->masterConfigInfo()->objectForKey("path"), Value("~/Documents/masterConfig.plist"));
    EXPECT_EQ(mgr->inspectorConfigInfo()->objectForKey("uid"), Value("inspector"));
    ASSERT_TRUE(mgr->workingConfig());
    EXPECT_EQ(mgr->workingConfig()->uid(), Value("alpha"));
    EXPECT_EQ(log_.count("Working Config id specified by masterConfig: alpha"), 1);
    EXPECT_EQ(log_.count("Loaded workingConfig: alpha"), 1);
    // Loading picks a master and a working configuration but shows neither. The two slots are
    // filled all the same, each with the root id of its own configuration.
    EXPECT_FALSE(mgr->currentConfig());
    EXPECT_EQ(slotValue("master", "rootControllerDefId"), Value("masterRoot"));
    EXPECT_EQ(slotValue("working", "rootControllerDefId"), Value("alphaRoot"));

    // The next launch compares these two values with what it finds: another bundle version means
    // an upgrade, another application folder a restore.
    EXPECT_EQ(pref("kx_lastrun_bundle_version"), Value("1.0"));
    EXPECT_EQ(pref("kx_last_appdir"), Value("App-1"));
    EXPECT_EQ(pref("kx_push_registration_url_cfg"), Value("http://127.0.0.1:9/push"));
    EXPECT_TRUE(pref("kx_notification_url_cfg").isAbsent());
    EXPECT_TRUE(pref("kx_first_run_datetime").date());
    // On a first run both keys hold the same moment.
    EXPECT_EQ(pref("kx_first_run_datetime"), pref("kx_last_reset_datetime"));
}

TEST_F(StartupLoad, UnchangedConfigurationsAreNotReadAgainAndKeepTheirRecords) {
    launch();
    Value firstRun = pref("kx_first_run_datetime");
    // A launch that read beta again would find it broken and drop it; its date says unchanged.
    std::string beta = documents("Definitions/com-example-beta.plist");
    auto stamp = fs::last_write_time(beta);
    writeFile(beta, "not a property list");
    // Putting the old date back is what makes this a test: the launch goes by the date, so only
    // one that opens the file can notice the broken text.
    fs::last_write_time(beta, stamp);
    // Alpha did change.
    std::string alpha = documents("Definitions/alpha.plist");
    writeFile(alpha, configPlist("alpha", 4, "alphaRoot"));
    // Dates are stored in whole seconds, so a rewrite within the same second could pass for
    // unchanged. The offset makes the new date clearly different.
    setModified(alpha, 5);

    auto mgr = launch();
    EXPECT_EQ(log_.count("[A] First time initialization"), 0);
    EXPECT_EQ(log_.count("Can't process Config file"), 0);
    EXPECT_EQ(log_.count("Detected Config without uid"), 0);  // nouid was not read either
    EXPECT_EQ(registeredUids(), (std::vector<std::string>{"alpha", "com.example.beta", "nouid"}));
    EXPECT_EQ(record("alpha")->objectForKey("version"), Value(4));
    EXPECT_EQ(mgr->workingConfig()->version_, 4);
    // The registry file has been written again because alpha changed; beta's record must be
    // carried over into it without its file being read.
    auto rewritten = kx::KXConfigManager::loadConfigInfoDirectly(Value("com.example.beta"));
    ASSERT_TRUE(rewritten);
    EXPECT_EQ(rewritten->objectForKey("path"), Value("~/Documents/Definitions/com-example-beta.plist"));
    // Stored dates keep whole seconds.
    ASSERT_TRUE(pref("kx_first_run_datetime").date());
    // A time of 100.7 comes back from the store as 100, so both sides are rounded down before they
    // are compared.
    EXPECT_EQ(std::floor(pref("kx_first_run_datetime").date()->sinceReferenceDate),
              std::floor(firstRun.date()->sinceReferenceDate));

    // A third launch with nothing changed reads no configuration file from the folder.
    log_.clear();
    launch();
    EXPECT_EQ(registeredUids(), (std::vector<std::string>{"alpha", "com.example.beta", "nouid"}));
    EXPECT_EQ(log_.count("Can't process Config file"), 0);
}

// Beta is broken but keeps its date, as in the test above. There it stayed registered; here it
// must disappear, which shows that the old records were not used.
TEST_F(StartupLoad, RestoredHomeDropsTheRegistryFileAndRecordsTheRestore) {
    launch();
    std::string beta = documents("Definitions/com-example-beta.plist");
    auto stamp = fs::last_write_time(beta);
    writeFile(beta, "not a property list");
    fs::last_write_time(beta, stamp);

    // The stored folder name is still "App-1", and the mismatch with the new one is how a restore
    // is noticed. The path in beta points into the old home and is of no use from here on.
    renameHome("App-2");
    auto mgr = launch();
    EXPECT_EQ(log_.count("[A] App restore detected"), 1);
    EXPECT_EQ(log_.count("[A] First time initialization"), 0);
    EXPECT_EQ(pref("kx_last_appdir"), Value("App-2"));
    // Without the registry file every configuration is read again: the broken one is dropped.
    EXPECT_EQ(log_.count("Can't process Config file"), 1);
    EXPECT_EQ(registeredUids(), (std::vector<std::string>{"alpha", "nouid"}));
    // The path is stored relative to the home, so it reads the same after the move.
    EXPECT_EQ(record("alpha")->objectForKey("path"), Value("~/Documents/Definitions/alpha.plist"));
    EXPECT_TRUE(mgr->masterConfig());

    // "App-2" has been stored by now, so the same restore is not reported a second time.
    launch();
    EXPECT_EQ(log_.count("[A] App restore detected"), 0);
}

TEST_F(StartupLoad, NewBundleVersionUnderEachUpgradeMode) {
    struct Case {
        const char* name;
        Value mode;
        // Whether the bundle's alpha, version 3, replaces the locally edited one, version 99.
        bool recopied;
        // Whether the launch also counts as a first run, which is expected only from the full
        // reset.
        bool firstRun;
    };
    const Case cases[] = {
        {"mode 1 recopies the bundle's configurations", Value(1), true, false},
        {"mode 2 resets and counts as a first run", Value(2), true, true},
        {"no mode keeps the Documents copies", Value(), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each mode gets a home of its own, named "upgrade-1", "upgrade-2" or "upgrade-none", so
        // no case starts from the version that another one stored.
        setHome(std::string("upgrade-") + (c.mode.isAbsent() ? "none" : std::to_string(c.mode.int64Value())));
        setInfo({{"CFBundleVersion", Value("1.0")}, {"KXUpgradeMode", c.mode}});
        launch();
        // Local edits of the bundle's copies.
        writeFile(documents("Definitions/alpha.plist"), configPlist("alpha", 99, "alphaRoot"));
        setModified(documents("Definitions/alpha.plist"), 5);
        writeFile(documents("inspector.plist"), configPlist("inspector", 99));

        // Only the bundle version changes between the two launches, so what differs afterwards
        // comes from the upgrade and its mode.
        setInfo({{"CFBundleVersion", Value("2.0")}, {"KXUpgradeMode", c.mode}});
        auto mgr = launch();
        EXPECT_EQ(log_.count("[A] Upgrade version: from 1.0 to 2.0"), 1);
        EXPECT_EQ(log_.count("KXUpgradeMode specifies recopy bundle configs."), c.mode == Value(1) ? 1 : 0);
        EXPECT_EQ(log_.count("KXUpgradeMode specifies full app reset."), c.mode == Value(2) ? 1 : 0);
        EXPECT_EQ(log_.count("[A] First time initialization"), c.firstRun ? 1 : 0);
        // With mode 1 or 2 the edited 99 is overwritten and the record says 3 again. Without a
        // mode the edit stays, and the changed date makes the launch read 99 from the file.
        EXPECT_EQ(record("alpha")->objectForKey("version"), Value(c.recopied ? 3 : 99));
        EXPECT_EQ(mgr->workingConfig()->version_, c.recopied ? 3 : 99);
        if (c.mode == Value(1)) {
            EXPECT_EQ(mgr->inspectorConfigInfo()->objectForKey("version"), Value(1));
        }
        EXPECT_EQ(pref("kx_lastrun_bundle_version"), Value("2.0"));

        // "2.0" is the stored version now, so the next launch sees no upgrade and must not run it
        // again.
        launch();
        EXPECT_EQ(log_.count("[A] Upgrade version"), 0);
    }
}

// Without the Definitions folder (a full disk, a file in its place) no configuration can be
// installed, but the load goes on to the master: the application starts on it, where the load
// stopped and the launch showed the emergency screen.
TEST_F(StartupLoad, ADefinitionsFolderThatCannotBeMadeStillLoadsTheMaster) {
    writeFile(documents("Definitions"), "a file where the folder belongs");
    auto mgr = launch();
    // The failure is reported once, and the two checks after it show that the load still ran to
    // its end.
    EXPECT_EQ(log_.count("Can't create Definitions folder.\n    Error: "), 1);
    EXPECT_TRUE(kx::KXConfigManager::configInfosLoaded());
    EXPECT_TRUE(mgr->masterConfig());
}

TEST_F(StartupLoad, MasterWithoutUsableUidBecomesKxmaster) {
    // Both spellings count as having no uid: an empty one, and "masterConfig", which is merely the
    // base name of the file.
    for (const char* uid : {"", "masterConfig"}) {
        SCOPED_TRACE(uid);
        setHome(std::string("uid-") + uid);
        // Written into the bundle before the launch, because a first run takes its master from
        // there.
        writeFile(bundle_ + "/masterConfig.plist", configPlist(uid, 1, "masterRoot"));
        auto mgr = launch();
        ASSERT_TRUE(mgr->masterConfig());
        EXPECT_EQ(mgr->masterConfig()->uid(), Value("kxmaster"));
        // The record has to carry the replaced uid as well, or looking up the master by its new
        // uid would not lead to it.
        EXPECT_EQ(mgr->masterConfigInfo()->objectForKey("uid"), Value("kxmaster"));
        EXPECT_EQ(log_.count("Final masterConfig: kxmaster"), 1);
        // No working uid: the master is the working configuration too.
        EXPECT_EQ(mgr->workingConfig(), mgr->masterConfig());
        EXPECT_EQ(log_.count("No working Config specified.\n    Using master Config (kxmaster)."), 1);
    }
}

// A later activation rescans the registry; the working configuration must stay what it was,
// the same object while its file is unchanged, whether it is the master or an installed one.
TEST_F(StartupLoad, RefreshKeepsTheWorkingConfigurationItHad) {
    struct Case {
        const char* name;
        bool masterIsWorking;
    };
    for (const Case& c : {Case{"the master", true}, Case{"an installed configuration", false}}) {
        SCOPED_TRACE(c.name);
        setHome(std::string("refresh-") + (c.masterIsWorking ? "master" : "alpha"));
        // Without a default working id the master is the working configuration.
        writeFile(bundle_ + "/masterConfig.plist",
                  c.masterIsWorking ? configPlist("master1", 1, "masterRoot")
                                    : configPlist("master1", 1, "masterRoot",
                                                  "\t<key>defaultWorkingConfigId</key>\n\t<string>alpha</string>\n"));
        auto mgr = launch();
        // This reference keeps the old object alive for the whole case. Its address can't be
        // reused by a newly loaded configuration, so comparing pointers below is reliable.
        Ref<kx::KXConfig> live = mgr->workingConfig();
        ASSERT_TRUE(live);
        EXPECT_EQ(live->uid(), Value(c.masterIsWorking ? "master1" : "alpha"));
        // When the master is the working configuration, both must be one object and not two loaded
        // from the same file.
        EXPECT_EQ(live == mgr->masterConfig(), c.masterIsWorking);

        mgr->refreshConfigInfos();
        EXPECT_EQ(mgr->workingConfig(), live);
        // Repeated because the second refresh starts from the state that the first one left, not
        // from the state after the launch.
        mgr->refreshConfigInfos();
        EXPECT_EQ(mgr->workingConfig(), live);

        // A file changed behind it is read again.
        std::string file = c.masterIsWorking ? documents("masterConfig.plist") : documents("Definitions/alpha.plist");
        writeFile(file, configPlist(c.masterIsWorking ? "master1" : "alpha", 7, "root"));
        // Moves the date clearly away from the recorded one, so the refresh takes the file as
        // changed.
        setModified(file, 5);
        mgr->refreshConfigInfos();
        ASSERT_TRUE(mgr->workingConfig());
        // A new object is required, not only a new version number: the file is loaded again and
        // the old object, which others may hold, is replaced.
        EXPECT_NE(mgr->workingConfig(), live);
        EXPECT_EQ(mgr->workingConfig()->version_, 7);
    }
}

// The master configuration lives on the loopback server only.
class MasterDownload : public StartupLoad {
protected:
    // The base class goes first, since bundle_ and root_ are its fields and are used right after.
    // Removing the bundle's master leaves the URL as the only source.
    void SetUp() override {
        StartupLoad::SetUp();
        fs::remove(bundle_ + "/masterConfig.plist");
        served_ = root_ + "/served/master.plist";
        writeFile(served_, configPlist("master1", 1, "masterRoot"));
        // An hour in the past makes the served file older than the copy that a launch saves, so it
        // does not look newer than that copy.
        setModified(served_, -3600);
        // The URL names a file on disk, so a test changes what the server sends by rewriting
        // served_.
        setInfo({{"KXMasterConfigurationUrl", Value(server().url("/file?path=" + served_))}});
    }
    static kx_test::TestHTTPServer& server() { return kx_test::TestHTTPServer::shared(); }
    std::string served_;
};

TEST_F(MasterDownload, FirstRunDownloadsAndSavesTheMaster) {
    // One server is shared by the tests, so requests made before this point have to be cleared
    // before they are counted.
    server().resetCounts();
    auto mgr = launch();
    EXPECT_EQ(log_.count("Can't locate masterConfig.plist in bundle. Will check for download URL later."), 1);
    EXPECT_EQ(log_.count("Attempting to obtain masterConfig from URL: "), 1);
    // Fetched once: the master just downloaded is not asked for again in the same launch.
    EXPECT_EQ(log_.count("Data received, saving masterConfig."), 1);
    ASSERT_TRUE(mgr->masterConfig());
    EXPECT_EQ(mgr->masterConfig()->uid(), Value("master1"));
    // A second request would mean that the update check ran on the master that had just been
    // downloaded.
    EXPECT_EQ(server().requestCount(), 1);
    EXPECT_TRUE(fs::exists(documents("masterConfig.plist")));
    EXPECT_EQ(mgr->masterConfigInfo()->objectForKey("path"), Value("~/Documents/masterConfig.plist"));
    EXPECT_EQ(slotValue("master", "rootControllerDefId"), Value("masterRoot"));
}

// The home has no master copy at the first launch of an application whose master comes only
// from its URL: nothing critical about that. A copy that cannot be read, or no master anywhere,
// is still reported as critical.
TEST_F(MasterDownload, OnlyAMissingCopyBesideAMasterUrlGoesUnreported) {
    struct Case {
        const char* name;
        const char* copy;  // the Documents copy's text, or none
        bool url;
        const char* critical;  // the critical line expected, or none
        bool master;
    };
    const Case cases[] = {
        {"first launch, master from the URL", nullptr, true, nullptr, true},
        {"an unreadable copy", "not a property list", true, "Can't process Config file: ", true},
        {"no copy and no URL", nullptr, false, "Can't read Config file: ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one home, and the first one saves the master that it downloads. Without
        // this line the last case would find that copy and not run without a master. Removing a
        // file that is not there is no error.
        fs::remove(documents("masterConfig.plist"));
        if (c.copy) writeFile(documents("masterConfig.plist"), c.copy);
        // An absent Value stands for having no master URL, which overrides the one set up by the
        // fixture.
        setInfo({{"KXMasterConfigurationUrl", c.url ? Value(server().url("/file?path=" + served_)) : Value()}});
        auto mgr = launch();
        if (c.critical) {
            EXPECT_EQ(log_.count(std::string("[C] ") + c.critical), 1) << log_.all();
        } else {
            // The prefix "[C]" marks critical lines. Both forms are ruled out, since a failed load
            // may be logged as "Can't ..." or as "Error: ...".
            EXPECT_EQ(log_.count("[C] Can't"), 0) << log_.all();
            EXPECT_EQ(log_.count("[C] Error: "), 0) << log_.all();
        }
        // The unreadable copy is reported but does not stop the launch: the URL still supplies a
        // master, so only the case without a URL ends without one.
        EXPECT_EQ(mgr->masterConfig() != nullptr, c.master);
    }
}

TEST_F(MasterDownload, LaterLaunchesUpdateTheMasterByUpdateMode) {
    // Creates the home's own copy, so that the cases below are later launches and not first runs.
    launch();
    struct Case {
        const char* name;
        Value preference;  // "kx_update_mode"
        Value info;        // "KXUpdateMode"
        bool changedOnServer;
        const char* logged;
        // "Always" fetches with one request. "If changed" spends one on asking for the state and a
        // second on the data when there is something new; "never" sends none.
        int requests;
        int version;
    };
    // The preference is looked at before the information property list. 1 means always, 2 never,
    // and 0 or no value at all "if changed".
    const Case cases[] = {
        {"always", Value(1), Value(), false, "Config update mode: Always. Attempting to retrieve data.", 1, 2},
        {"never (information property list)", Value(), Value(2), true,
         "Config update mode: Never. No data retrieval attempted.", 0, 1},
        {"never (the preference wins)", Value(2), Value(1), true,
         "Config update mode: Never. No data retrieval attempted.", 0, 1},
        {"if changed: unchanged", Value(), Value(), false, "Config data has not changed since: ", 1, 1},
        {"if changed: changed", Value(0), Value(), true, "Config data has changed. Attempting to retrieve data.", 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The Documents copy is version 1 and newer than the served file.
        writeFile(documents("masterConfig.plist"), configPlist("master1", 1, "masterRoot"));
        // The served file is version 2 in each case, even where it counts as unchanged, so an
        // unwanted download would show up as version 2 instead of 1.
        writeFile(served_, configPlist("master1", 2, "masterRoot"));
        // Newer or older than the Documents copy by an hour. The date alone decides in "if
        // changed" mode: with -3600 the launch keeps version 1 although the contents differ.
        setModified(served_, c.changedOnServer ? 3600 : -3600);
        setInfo({{"KXUpdateMode", c.info}});
        fresh();
        if (c.preference.isPresent()) {
            setPref("kx_update_mode", c.preference);
        } else {
            // A preference left by an earlier case would win over this case's own settings, so
            // "absent" has to be made true by removing it.
            plat::UserDefaults::standardUserDefaults()->removeObjectForKey("kx_update_mode");
        }
        server().resetCounts();
        auto mgr = launch();
        EXPECT_EQ(log_.count(c.logged), 1) << log_.all();
        EXPECT_EQ(server().requestCount(), c.requests);
        ASSERT_TRUE(mgr->masterConfig());
        EXPECT_EQ(mgr->masterConfig()->version_, c.version);
        // The update line belongs to a launch that ends on version 2; one that keeps version 1
        // must not claim an update.
        EXPECT_EQ(log_.count("[A] Config update: master1, from 1 to 2"), c.version == 2 ? 1 : 0);
        // A received master is saved for the next launch.
        EXPECT_NE(readFile(documents("masterConfig.plist")).find(c.version == 2 ? "<integer>2</integer>" : "<integer>1</integer>"),
                  std::string::npos);
    }
}

TEST_F(MasterDownload, NoMasterAnywhereLeavesTheRegistryLoadedWithoutMaster) {
    // The URL is present but the server answers with an error, so with no copy in the bundle or in
    // Documents every source of a master fails.
    setInfo({{"KXMasterConfigurationUrl", Value(server().url("/status?code=500"))}});
    auto mgr = launch();
    EXPECT_EQ(log_.count("Can't retrieve Config data from "), 1);
    EXPECT_EQ(log_.count("No masterConfig available. Defaulting to emergency Config."), 1);
    EXPECT_FALSE(mgr->masterConfig());
    EXPECT_FALSE(mgr->workingConfig());
    // The registry counts as loaded even without a master, and the bundle's three configurations
    // are still registered.
    EXPECT_TRUE(kx::KXConfigManager::configInfosLoaded());
    EXPECT_EQ(registeredUids(), (std::vector<std::string>{"alpha", "com.example.beta", "nouid"}));
    // The first-run test finds a value here after loading its master; with no master there is
    // nothing to take one from.
    EXPECT_TRUE(pref("kx_push_registration_url_cfg").isAbsent());
}

TEST_F(MasterDownload, DownloadedMasterWithoutUidIsSavedAsKxmaster) {
    // Leaves the uid empty, so the replacement has to happen between receiving the data and saving
    // it.
    writeFile(served_, configPlist("", 1, "masterRoot"));
    setModified(served_, -3600);
    auto mgr = launch();
    EXPECT_EQ(log_.count("Missing uid in new masterConfig. Using 'kxmaster'."), 1);
    ASSERT_TRUE(mgr->masterConfig());
    EXPECT_EQ(mgr->masterConfig()->uid(), Value("kxmaster"));
    // Looks at the saved text and not only at the loaded object: the uid must be in the file, so
    // that the next launch reads the same one.
    EXPECT_NE(readFile(documents("masterConfig.plist")).find("<string>kxmaster</string>"), std::string::npos);
}

}  // namespace
