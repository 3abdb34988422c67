// Every action and engine step that writes, run with its write failing as on a full disk: each
// ends in failure with a line naming why, and what was kept before stays whole, on disk and in
// what this life reads. A write whose failure passed for a success would end the run with 0,
// or leave the new value readable in memory though the next launch would not have it.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "ActionsFixture.h"
#include "engine/app/KXConfigManager.h"
#include "engine/config/KXConfig.h"
#include "engine/config/KXResourceDefinition.h"
#include "engine/config/KXSerialize.h"
#include "engine/config/KXURL.h"
#include "engine/data/KXManagedItem.h"
#include "engine/foundation/KXLogger.h"
#include "engine/foundation/KXKeychainUtils.h"
#include "engine/resources/KXResourceManager.h"
#include "platform/device/Keychain.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PathString.h"
#include "platform/runtime/KeyValueCoding.h"
#include "platform/foundation/UserDefaults.h"

namespace actions_test {
namespace {

namespace fs = std::filesystem;

// Reads in binary, so the bytes come back unaltered. A file that can't be opened gives an empty
// string, the same as an empty file.
std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every regular file under the folder (none when there is no folder), with its bytes.
std::string filesUnder(const std::string& folder) {
    // The error code given to the iterator and to increment() keeps a missing or unreadable folder
    // from throwing: the loop just stops. Paths are part of the text, so a search of the result
    // matches file names as well as contents, and the order of entries is whatever the file system
    // gives.
    std::string all;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_regular_file()) all += it->path().string() + "=" + fileBytes(it->path().string()) + "\n";
    }
    return all;
}

// Adds to the action fixture a blocking way to run one action, and readers that look at a setting
// in three places: the preferences file, the shared preferences in memory, and the keychain.
class WriteFailures : public ServerActionsTest {
protected:
    void TearDown() override {
        // The failure rule is static state of FileManager and would outlast this test. It is
        // lifted before the base class tears down, which covers a test that an exception ended
        // before the loop's own clear.
        plat::FileManager::clearWriteFailures();
        ServerActionsTest::TearDown();
    }

    // Runs an action to its end: its result and reason.
    std::pair<int, std::string> run(const char* type, const Ref<kx::Dictionary>& properties, const Invocation& i = {}) {
        // Each call defines its action under the one name "act" and invokes it at once, so runs
        // have to follow one another; the wait below sees to that.
        define("act", type, properties);
        invoke("act", i);
        // The deadline is real time. runFor() turns the loop while the short sleep leaves room for
        // work on other threads. A run counts as ended only when no action, no action list and no
        // configuration operation is left, since a download can go on beyond the action that began
        // it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while ((manager()->actionRunning() || manager()->listRunning() ||
                kx::KXConfigManager::sharedInstance()->configOperationUnderWay()) &&
               std::chrono::steady_clock::now() < deadline) {
            runFor(0.05);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // An EXPECT, because a fatal assertion can't be used in a function that returns a value.
        // After a timeout the result and reason are still read and returned.
        EXPECT_FALSE(manager()->actionRunning()) << "the run never ended";
        // An alert put up by the failed run would stay visible into the next case, so each is
        // dismissed with button 0, and the loop turns a little longer to let the dismissal finish.
        for (const auto& alert : app->visibleAlerts()) alert->dismissWithClickedButtonIndexAnimated(0, false);
        runFor(0.2);
        // A run that left no reason gives an empty string, which fails the prefix check of each
        // case that names a reason.
        Value reason = manager()->errorReason();
        return {manager()->actionResult(), reason.isString() ? reason.str() : std::string()};
    }

    static std::string prefsPath() { return plat::UserDefaults::standardUserDefaults()->path(); }
    // A setting of the current configuration as the next launch reads it, and as this one does.
    static Value settingOnDisk(const char* key) {
        // Builds a second UserDefaults from the file itself, so a value held only in the shared
        // instance's memory doesn't show here. For "city" the key looked up is
        // kx_setting_cfg_city.
        return plat::UserDefaults(prefsPath()).objectForKey(std::string("kx_setting_cfg_") + key);
    }
    static Value settingNow(const char* key) {
        return plat::UserDefaults::standardUserDefaults()->objectForKey(std::string("kx_setting_cfg_") + key);
    }
    // The keychain item is filed under the app's id, with the same prefixed name as service that
    // the preferences entry has as key. That shared name ties the two together.
    Value secret(const char* key) {
        return kx::KXKeychainUtils::getPasswordForUsernameAndServiceName(Value(delegate->appId),
                                                                         Value(std::string("kx_setting_cfg_") + key));
    }
};

// All cases run in one fixture with one home folder, so what one leaves behind is there for the
// next. Each therefore starts by writing its own earlier copy again.
TEST_F(WriteFailures, EveryWriteThatFailsEndsInFailureWithALineAndKeepsTheEarlierCopy) {
    const std::string documents = home_ + "/Documents";
    // The folder must exist before the first case that serves a configuration, as the source file
    // is written straight into it.
    fs::create_directories(documents);
    auto setting = [](const char* key, const char* value) {
        return dict({{Value("key"), Value(key)}, {Value("value"), Value(value)}});
    };
    // With keychain set to YES the value itself goes to the keychain, and the preferences entry
    // holds only the marker [SECURED], as the checks further down show.
    auto secured = [](const char* key, const char* value) {
        return dict({{Value("key"), Value(key)}, {Value("value"), Value(value)}, {Value("keychain"), Value("YES")}});
    };
    // A configuration file to download, written afresh for each download.
    const std::string source = documents + "/served-config.plist";
    // Each served file has the same uid and a different name, so the second download competes with
    // the first for one place, and the name tells which of them survived.
    auto serveConfig = [&](const char* title) {
        auto config = std::make_shared<kx::KXConfig>();
        config->uid_ = "fetched";
        config->name_ = title;
        ASSERT_TRUE(plat::FileManager::writeData(*kx::KXSerialize::dataFromObject(Value(config)), source, true));
    };
    // Asks the manager where it keeps the download and expands the tilde against the test's home.
    // Gives an empty string when the configuration isn't known. It serves both to read the copy
    // back and as the place where deleteConfig is made to fail.
    auto downloadedPath = [this] {
        Ref<kx::Dictionary> info = kx::KXConfigManager::sharedInstance()->getConfigInfo(Value("fetched"));
        return info ? plat::stringByExpandingTildeInPath(info->objectForKey("path").str(), home_) : std::string();
    };
    // Loads from the recorded path afresh, so the checks see what the file holds. Null when there
    // is no such configuration.
    auto downloaded = [&] {
        const std::string path = downloadedPath();
        return path.empty() ? nullptr : kx::KXConfigManager::sharedInstance()->loadConfigFromPath(Value(path));
    };
    const std::string served = home_ + "/served-resource";
    // One definition shared by the three fetchResource cases. Its address leads to the test
    // server, which hands out the file at the served path; each case writes that file before its
    // fetch.
    auto resource = std::make_shared<kx::KXResourceDefinition>();
    resource->uid_ = "pic";
    resource->dataUrl_ = std::make_shared<kx::KXURL>(server().url("/file?path=" + served));
    auto notes = [] { return kx::KXManagedItem::fetchItemsInCategoryShared(Value("notes"), false); };
    // A log batch the user's "no" to analytics must take away.
    const std::string logs = kx::KXLogger::logDirectory();
    // The stream is a temporary, so the file is closed and complete by the end of the statement.
    // The second log case writes over the batch that the first failed to delete.
    auto queueLog = [&] {
        fs::create_directories(logs);
        std::ofstream(logs + "/batch-1.js") << "[]";
    };
    // run() can't be used here: it touches alerts only after its wait, and then with button 0.
    // This prompt has to be answered by name while the action is under way, so the steps are
    // spelled out, with the same pair returned.
    auto declineAnalytics = [&]() -> std::pair<int, std::string> {
        define("ask", "invokeAppMethod", dict({{Value("method"), Value("promptForOptIn")}}));
        invoke("ask");
        EXPECT_TRUE(turnUntil([&] { return !app->visibleAlerts().empty(); }));
        EXPECT_TRUE(app->answerAlert("Don't Allow"));
        waitIdle();
        Value reason = manager()->errorReason();
        return {manager()->actionResult(), reason.isString() ? reason.str() : std::string()};
    };

    // One row of the table. The steps are functions, not values, because they must run in order:
    // before, then failing, then attempt, then earlierKept. The path to fail at may exist only
    // once before has run, as with the downloaded configuration.
    struct Case {
        const char* label;
        std::function<void()> before;             // keeps the earlier copy (a write that succeeds)
        std::function<std::string()> failing;     // where writes fail from then on
        std::function<std::pair<int, std::string>()> attempt;  // the write that fails
        const char* reason;                       // what the run's reason begins with
        const char* line;                         // a console line the failure gives
        std::function<void()> earlierKept;        // the earlier copy, whole
        // A row that gives no error and no count fails every write with "no space left". Removals
        // use other errors, EROFS or EACCES, as deleting a file isn't what a full disk refuses.
        int err = ENOSPC;                         // the system's error the writes fail with
        int times = -1;                           // how many writes fail (all of them: negative)
    };
    const Case cases[] = {
        {"saveSetting", [&] { ASSERT_EQ(run("saveSetting", setting("city", "Oslo")).first, 0); }, prefsPath,
         [&] { return run("saveSetting", setting("city", "Bergen")); },
         "Unable to save the setting city: the preferences could not be written (", "Settings not saved: ",
         [&] {
             // Oslo was saved while writes worked and Bergen was refused. Both readers must say
             // Oslo: Bergen in memory alone would be lost at the next launch.
             EXPECT_EQ(settingOnDisk("city"), Value("Oslo"));
             EXPECT_EQ(settingNow("city"), Value("Oslo")) << "this life reads what the next one will";
         }},
        {"saveSettings", [&] { ASSERT_EQ(run("saveSetting", setting("city", "Oslo")).first, 0); }, prefsPath,
         [&] {
             // The batch mixes a key that has a value, city, with one that has none, zip. Undoing
             // it takes both putting Oslo back and removing zip again.
             return run("saveSettings",
                        dict({{Value("settings"), Value(dict({{Value("city"), Value("Bergen")}, {Value("zip"), Value("5003")}}))}}));
         },
         "Unable to save settings: the preferences could not be written (", "Settings not saved: ",
         [&] {
             EXPECT_EQ(settingOnDisk("city"), Value("Oslo"));
             EXPECT_EQ(settingNow("city"), Value("Oslo"));
             EXPECT_TRUE(settingNow("zip").isAbsent()) << "none of the batch is kept";
         }},
        {"clearSetting", [&] { ASSERT_EQ(run("saveSetting", setting("city", "Oslo")).first, 0); }, prefsPath,
         [&] { return run("clearSetting", dict({{Value("key"), Value("city")}})); },
         "Unable to clear the setting city: the preferences could not be written (", "Settings not saved: ",
         [&] {
             // Here the refused write is a removal, so the entry must still be found in the file
             // and in memory with its old value.
             EXPECT_EQ(settingOnDisk("city"), Value("Oslo"));
             EXPECT_EQ(settingNow("city"), Value("Oslo"));
         }},
        {"clearSettings", [&] { ASSERT_EQ(run("saveSetting", setting("city", "Oslo")).first, 0); }, prefsPath,
         [&] { return run("clearSettings", dict({{Value("keys"), Value(kx::Array::of({Value("city")}))}})); },
         "Unable to clear settings: the preferences could not be written (", "Settings not saved: ",
         [&] {
             EXPECT_EQ(settingOnDisk("city"), Value("Oslo"));
             EXPECT_EQ(settingNow("city"), Value("Oslo"));
         }},
        {"saveSetting in the keychain: the keychain's file",
         [&] { ASSERT_EQ(run("saveSetting", secured("pin", "1111")).first, 0); }, plat::Keychain::path,
         [&] { return run("saveSetting", secured("pin", "2222")); }, "Unable to save the setting pin: the keychain refused it",
         "Error storing item in keychain.", [&] { EXPECT_EQ(secret("pin"), Value("1111")); }},
        {"saveSetting in the keychain: the preferences",
         [&] { ASSERT_EQ(run("saveSetting", secured("pin", "1111")).first, 0); }, prefsPath,
         [&] { return run("saveSetting", secured("pin", "2222")); },
         "Unable to save the setting pin: the preferences could not be written (", "Settings not saved: ",
         [&] {
             // Only the preferences file refuses writes in this case, so the keychain is free to
             // take 2222. Reading 1111 shows that the two stores are kept in step when the second
             // of them fails.
             EXPECT_EQ(secret("pin"), Value("1111")) << "the item goes back with the entry that names it";
             EXPECT_EQ(settingOnDisk("pin"), Value("[SECURED]"));
         }},
        {"saveSetting in the keychain over a plain value: the preferences",
         [&] { ASSERT_EQ(run("saveSetting", setting("pin", "plain")).first, 0); }, prefsPath,
         [&] { return run("saveSetting", secured("pin", "2222")); },
         "Unable to save the setting pin: the preferences could not be written (", "Settings not saved: ",
         [&] {
             // The two cases before left 1111 in the keychain, so this also requires that saving
             // the plain value took that item away. After the failure neither 1111 nor 2222 may
             // remain.
             EXPECT_TRUE(secret("pin").isAbsent()) << "no item is left that no entry names";
             EXPECT_EQ(settingOnDisk("pin"), Value("plain"));
             EXPECT_EQ(settingNow("pin"), Value("plain"));
         }},
        {"a run's completion setting", [&] { ASSERT_EQ(run("saveSetting", setting("done", "no")).first, 0); }, prefsPath,
         [&] { return run("none", nullptr, {.completeKey = Value("done"), .completeValue = Value("yes")}); },
         "Unable to save the completion setting done: the preferences could not be written (", "Settings not saved: ",
         [&] {
             // The action has type none and no properties; the write that fails is the setting
             // stored on completion, which would have turned no into yes. It alone must make the
             // run end in failure.
             EXPECT_EQ(settingOnDisk("done"), Value("no"));
             EXPECT_EQ(settingNow("done"), Value("no"));
         }},
        {"downloadConfig",
         [&] {
             // The first file is downloaded and kept, then the source is replaced. Both happen
             // before writes to Definitions start failing, so the attempt reads "second" without
             // trouble and fails only at saving it.
             serveConfig("first");
             ASSERT_EQ(run("downloadConfig", dict({{Value("url"), Value("file://" + source)}})).first, 0);
             serveConfig("second");
         },
         [&] { return documents + "/Definitions"; },
         [&] { return run("downloadConfig", dict({{Value("url"), Value("file://" + source)}})); },
         "Unable to download the configuration from file://", "could not be saved: ",
         [&] {
             // The name "first" proves that the stored file was neither replaced nor cut short by
             // the refused save.
             auto kept = downloaded();
             ASSERT_TRUE(kept);
             EXPECT_EQ(kept->name_, std::optional<std::string>("first"));
         }},
        {"deleteConfig: its file",
         [&] {
             // The download case left a configuration with this uid named "first". The new name
             // "kept" makes sure the check below sees the copy downloaded here.
             serveConfig("kept");
             ASSERT_EQ(run("downloadConfig", dict({{Value("url"), Value("file://" + source)}})).first, 0);
         },
         downloadedPath, [&] { return run("deleteConfig", dict({{Value("uid"), Value("fetched")}})); },
         "Unable to delete the configuration fetched: its file could not be removed (", "Unable to delete the file of Config fetched",
         [&] {
             // The manager must still list the configuration as well as have its file: dropping
             // the entry while the file stays would leave the two at odds.
             EXPECT_TRUE(kx::KXConfigManager::sharedInstance()->configAvailable(Value("fetched")));
             auto kept = downloaded();
             ASSERT_TRUE(kept);
             EXPECT_EQ(kept->name_, std::optional<std::string>("kept"));
         },
         EROFS},
        {"fetchResource: the copy to keep",
         [&] {
             // The download itself is free to succeed here; only writing into the cache folder
             // fails. A picture left there would also be found by the two fetch cases that follow,
             // since they search the same folder.
             kx::KXResourceManager::sharedInstance()->addResourceDefinition(resource);
             std::ofstream(served) << "picture";
         },
         [&] { return documents + "/kxcache"; }, [&] { return run("fetchResource", dict({{Value("uid"), Value("pic")}})); },
         "fetchResource failed: pic: ", "Unable to keep resource: pic",
         [&] { EXPECT_EQ(filesUnder(documents + "/kxcache").find("picture"), std::string::npos) << "nothing half kept"; }},
        {"fetchResource: the body as it arrives",
         [&] {
             // Only one write is refused in this case, and later ones go through. A single lost
             // piece of the body must still fail the fetch, or an incomplete file would pass for
             // the picture.
             kx::KXResourceManager::sharedInstance()->addResourceDefinition(resource);
             std::ofstream(served) << "picture";
         },
         [] { return plat::ApplicationHome::temporaryDirectory() + "/kxhttp-"; },
         [&] { return run("fetchResource", dict({{Value("uid"), Value("pic")}})); },
         "fetchResource failed: pic: The downloaded body could not be written to its file: ", "Unable to load resource: pic",
         [&] { EXPECT_EQ(filesUnder(documents + "/kxcache").find("picture"), std::string::npos) << "nothing half kept"; },
         ENOSPC, 1},
        {"fetchResource: the download's file",
         [&] {
             // This time the body arrives in its temporary file, and the step that fails is moving
             // it into the downloads folder.
             kx::KXResourceManager::sharedInstance()->addResourceDefinition(resource);
             std::ofstream(served) << "picture";
         },
         [] { return plat::ApplicationHome::temporaryDirectory() + "/kxdownloads"; },
         [&] { return run("fetchResource", dict({{Value("uid"), Value("pic")}})); },
         "fetchResource failed: pic: Failed to move file from ", "Unable to load resource: pic",
         [&] { EXPECT_EQ(filesUnder(documents + "/kxcache").find("picture"), std::string::npos) << "nothing half kept"; }},
        {"the cache",
         [&] {
             // This case calls the resource manager directly, without an action, to check that a
             // refused overwrite leaves the older cache file whole.
             ASSERT_TRUE(kx::KXResourceManager::sharedInstance()->saveDataInCacheWithFileNameAccordingToPolicy(
                 kx::Data::fromString("old copy"), Value("kept.bin"), 1));
         },
         [&] { return documents + "/kxcache"; },
         [&]() -> std::pair<int, std::string> {
             const bool saved = kx::KXResourceManager::sharedInstance()->saveDataInCacheWithFileNameAccordingToPolicy(
                 kx::Data::fromString("new copy"), Value("kept.bin"), 1);
             // Turns the bool into the shape the loop expects: 2 for a refused save, and no
             // reason, as no action ran. The empty reason in the row matches, and the check for
             // the system's words is skipped.
             return {saved ? 0 : 2, ""};
         },
         "", "Unable to write cachefile: ",
         [&] {
             EXPECT_EQ(kx::KXResourceManager::sharedInstance()->loadDataFromCacheWithFileNameAccordingToPolicy(
                           Value("kept.bin"), 1),
                       Value(kx::Data::fromString("old copy")));
         }},
        {"optOutNow: the logs", queueLog, [&] { return logs + "/"; },
         [&] { return run("invokeAppMethod", dict({{Value("method"), Value("optOutNow")}})); },
         "Unable to delete the logs: batch-1.js could not be removed (", "Unable to delete a log file: batch-1.js",
         [&] { EXPECT_TRUE(fs::exists(logs + "/batch-1.js")); }, EACCES},
        {"promptForOptIn answered no: the logs", queueLog, [&] { return logs + "/"; }, declineAnalytics,
         "Unable to delete the logs: batch-1.js could not be removed (", "Unable to delete a log file: batch-1.js",
         [&] { EXPECT_TRUE(fs::exists(logs + "/batch-1.js")); }, EACCES},
        {"saveItem: the managed-item store",
         [&] {
             // The first note is stored while the database can still be written, so there is one
             // row to lose.
             ASSERT_EQ(run("saveItem", dict({{Value("category"), Value("notes")},
                                             {Value("item"), Value(dict({{Value("text"), Value("first")}}))}}))
                           .first,
                       0);
         },
         kx::KXManagedItem::storePath,
         [&] {
             return run("saveItem", dict({{Value("category"), Value("notes")},
                                          {Value("item"), Value(dict({{Value("text"), Value("second")}}))}}));
         },
         "Unable to save specified item: database or disk is full", "Error saving ManagedItem: database or disk is full",
         [&] {
             // The failures are lifted ahead of the loop's own clear, so that nothing done by
             // reset() or by the fetch can be refused while the store is read back.
             plat::FileManager::clearWriteFailures();
             kx::KXManagedItem::reset();
             auto items = notes();
             ASSERT_TRUE(items && *items);
             // A count of one shows that the second note left no row behind, and its text that the
             // row is the first note.
             ASSERT_EQ((*items)->count(), 1u);
             EXPECT_EQ(kx::valueForKeyPath((*items)->objectAtIndex(0), "text"), Value("first"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A fatal assertion inside one of these functions returns from that function only. The
        // loop goes on with the case, so one broken setup may report several failures.
        c.before();
        // Cleared after the setup, so that the line counted below can come only from what follows.
        log.clear();
        // The path is worked out now, after the setup. It may be one file, a folder, or the
        // beginning of file names, such as kxhttp- in the temporary directory.
        plat::FileManager::failWritesUnder(c.failing(), c.err, c.times);
        auto [result, reason] = c.attempt();
        EXPECT_EQ(result, 2) << reason;
        // rfind with position 0 can match only at the very start, so this is a prefix test. An
        // empty expected reason passes.
        EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << reason << "\n" << log.all();
        // The reason names the cause: the system's words for it, or the database's.
        if (*c.reason) {
            // The second wording is for the managed-item store, whose error text comes from the
            // database and not from strerror.
            EXPECT_TRUE(reason.find(std::strerror(c.err)) != std::string::npos ||
                        reason.find("disk is full") != std::string::npos)
                << reason;
        }
        EXPECT_GE(log.count(c.line), 1) << log.all();
        // Runs with the failure rule still in place, except where a case lifts it itself, so the
        // earlier copy has to be readable without a write to that path.
        c.earlierKept();
        // Without this the next case's setup could be refused, for instance when two cases in a
        // row use the preferences file.
        plat::FileManager::clearWriteFailures();
    }
}

}  // namespace
}  // namespace actions_test
