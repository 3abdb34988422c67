// Fetching configurations from the loopback server and local files: the fetch and its update
// modes, turning bytes into a configuration, updates with their twenty-second suppression and
// URL choice, and the download and update worker threads.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "RegistryTestContext.h"
#include "engine/http/KXMadeBounds.h"
#include "engine/app/KXConfigManager.h"
#include "engine/config/KXConfig.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/ManualClock.h"
#include "platform/net/Reachability.h"
#include "platform/runtime/AllocationMeter.h"
#include "platform/runtime/Dictionary.h"
#include "platform/ui/ViewController.h"
#include "support/OnWorker.h"
#include "support/TestHTTPServer.h"

using kx::KXConfig;
using kx::KXConfigManager;
using kx::Ref;
using kx::Value;
using registry_test::configPlist;
using registry_test::readFile;
using registry_test::setModified;
using registry_test::writeFile;
namespace fs = std::filesystem;

namespace {

class ConfigDownload : public registry_test::RegistryHome {
protected:
    void SetUp() override {
        // The base class goes first because the paths below are built from home_, which is used
        // here as already set.
        RegistryHome::SetUp();
        // Local update files must lie in the application's folders.
        served_ = home_ + "/Library/Caches/served";
        fs::create_directories(served_);
        fs::create_directories(documents("Definitions"));
    }
    void TearDown() override {
        // The network override and the installed clock are set through static calls and would
        // outlast the test object. Clearing them here also covers a test that a failed ASSERT
        // ended early.
        plat::Reachability::setOverride(std::nullopt);
        plat::Clock::install(nullptr);
        RegistryHome::TearDown();
    }
    static kx_test::TestHTTPServer& server() { return kx_test::TestHTTPServer::shared(); }
    // A configuration file on the server: its URL.
    std::string serve(const std::string& name, const std::string& text, int modifiedFromNow = -3600) {
        // The URL carries the file's path on disk, so calling serve again with the same name
        // replaces what that URL answers. The modification time is an offset in seconds from now:
        // the default of -3600 makes the file an hour old, a positive offset puts it in the
        // future.
        std::string path = served_ + "/" + name;
        writeFile(path, text);
        // This has to follow the write, which would itself set the modification time to the
        // present.
        setModified(path, modifiedFromNow);
        return server().url("/file?path=" + path);
    }
    static Ref<KXConfig> config(const char* uid, int version = 1, const std::string& updateUrl = "") {
        auto c = std::make_shared<KXConfig>();
        // An empty uid leaves uid_ unset rather than set to an empty string, which is how a test
        // gets a configuration without a uid.
        if (*uid) c->uid_ = uid;
        c->version_ = version;
        if (!updateUrl.empty()) c->updateUrl_ = updateUrl;
        return c;
    }
    // A value that holds no data gives an empty string, so a comparison with an expected body
    // fails cleanly instead of dereferencing null.
    static std::string text(const Value& data) { return data.data() ? std::string(data.data()->view()) : std::string(); }
    // Counted from plat::Clock, not the system time, so the dates move along with a manual clock
    // when one is installed.
    static Value date(int secondsFromNow) {
        return Value(kx::Date{plat::Clock::date().sinceReferenceDate + secondsFromNow});
    }

    std::string served_;
};

TEST_F(ConfigDownload, FetchAnswersTheBodyOnlyForASuccessfulNonEmptyAnswer) {
    std::string body = configPlist("a", 1);
    std::string url = serve("a.plist", body);
    writeFile(documents("local.plist"), body);
    // The outside file really exists, so its refusal in the table below cannot come from a missing
    // file.
    writeFile(root_ + "/outside.plist", body);
    struct Case {
        const char* name;
        std::string url;
        bool data;
        std::string logged;
    };
    // Each row gives a log fragment that must appear exactly once. The NUL row passes an explicit
    // length because a plain C string would end at the NUL: 14 characters of /outside.plist, the
    // NUL itself, and 25 more make 40. Code that cut the path at the NUL would open the existing
    // outside file, so the row expects no data.
    const Case cases[] = {
        {"200 with a body", url, true, "Successful communication, new Config data received."},
        {"server error", server().url("/status?code=500"), false,
         "Can't retrieve Config data from " + server().url("/status?code=500") + ".\n    Status: 500\n    Result: status 500"},
        {"not modified", server().url("/status?code=304"), false, "Status: 304\n    Result: \n"},
        {"empty body", server().url("/bytes?n=0"), false, "Successful communication, no Config data sent."},
        {"connection dropped", server().url("/drop"), false, "Can't retrieve Config data from "},
        {"empty URL", "", false, "Empty Config URL specified. No data retrieval attempted."},
        {"local file, absolute", "file://" + documents("local.plist"), true,
         "Successful communication, new Config data received."},
        {"local file, Documents form", "file://^/local.plist", true,
         "Successful communication, new Config data received."},
        {"local file missing", "file://^/missing.plist", false, "Can't retrieve Config data from file://^/missing.plist."},
        {"local file outside the folders", "file://" + root_ + "/outside.plist", false,
         "Can't retrieve Config data from file://" + root_ + "/outside.plist.\n    Error: The file lies outside"},
        {"local file with a NUL", "file://" + root_ + std::string("/outside.plist\0/../Documents/local.plist", 40), false,
         "Can't retrieve Config data from file://"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_.clear();
        Value data = kx_test::onWorker([&] { return KXConfigManager::downloadConfigDataIfChangedSince(Value(c.url), Value()); });
        EXPECT_EQ(data.isPresent(), c.data);
        if (c.data) {
            EXPECT_EQ(text(data), body);
        }
        // Counting to exactly one catches a message reported twice as well as one that is missing.
        // The log is cleared for each row, so earlier rows do not add to the count.
        EXPECT_EQ(log_.count(c.logged), 1) << log_.all();
        // A failure without a reason of its own says none, rather than a reason of "(null)".
        EXPECT_EQ(log_.count("(null)"), 0) << log_.all();
    }
}

TEST_F(ConfigDownload, FetchWithADateFollowsTheUpdateModeAndTheServersChangeAnswer) {
    // Both files are compared with date(0), the present. This one was modified an hour before that
    // and counts as unchanged; the next was modified an hour after it and counts as changed.
    std::string unchanged = serve("old.plist", configPlist("a", 1), -3600);
    std::string changed = serve("new.plist", configPlist("a", 2), 3600);
    std::string localOld = "file://" + served_ + "/old.plist";
    struct Case {
        const char* name;
        Value mode;
        bool force;
        std::string url;
        bool data;
        int requests;
        const char* logged;
    };
    // The requests column shows which path was taken. Mode 1 fetches straight away, one request.
    // Asking about a change costs one request, and a 304 ends it there; a changed file needs a
    // second request for the body, hence 2. Mode 2 and local files send nothing to the server,
    // except that a forced update overrides mode 2 and fetches once.
    const Case cases[] = {
        {"always", Value(1), false, unchanged, true, 1, "Config update mode: Always. Attempting to retrieve data."},
        {"never", Value(2), false, changed, false, 0, "Config update mode: Never. No data retrieval attempted."},
        {"never, but forced", Value(2), true, changed, true, 1, "Forcing update from Config URL."},
        {"if changed: not changed (304)", Value(), false, unchanged, false, 1,
         "Config data has not changed since: "},
        {"if changed: changed", Value(0), false, changed, true, 2,
         "Config data has changed. Attempting to retrieve data."},
        {"if changed: unchanged local file", Value(), false, localOld, false, 0,
         "Config data has not changed since: "},
        // A file outside the home is refused, and said to be, in any mode.
        {"if changed: a file outside the home", Value(), false, "file://" + root_ + "/outside.plist", false, 0,
         "Error: The file lies outside the application's folders"},
        {"always: a file outside the home", Value(1), false, "file://" + root_ + "/outside.plist", false, 0,
         "Error: The file lies outside the application's folders"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An absent mode removes the preference instead of storing a value, so these rows test the
        // behaviour with nothing set. It takes the same path as mode 0: ask about a change first,
        // then fetch.
        if (c.mode.isPresent()) {
            setPref("kx_update_mode", c.mode);
        } else {
            plat::UserDefaults::standardUserDefaults()->removeObjectForKey("kx_update_mode");
        }
        delegate_->forceUpdate = c.force;
        log_.clear();
        // Requests are counted per row, so what earlier rows sent has to be dropped before the
        // call.
        server().resetCounts();
        // Asked on a worker, as the step machine asks: the server's change answer is waited for.
        Value data =
            kx_test::onWorker([&] { return KXConfigManager::downloadConfigDataIfChangedSince(Value(c.url), date(0)); });
        EXPECT_EQ(data.isPresent(), c.data);
        EXPECT_EQ(server().requestCount(), c.requests);
        EXPECT_EQ(log_.count(c.logged), 1) << log_.all();
        // A refused file must not also be reported as unchanged, since that would present a
        // refusal as an ordinary up-to-date answer.
        if (c.url.find("outside") != std::string::npos) {
            EXPECT_EQ(log_.count("has not changed"), 0) << log_.all();
        }
    }
    delegate_->forceUpdate = false;
}

TEST_F(ConfigDownload, NoNetworkMeansNoRequestButLocalFilesStillLoad) {
    // The loopback server is still running and could answer, so a request count of zero shows that
    // the reachability check stops the fetch before anything is sent.
    plat::Reachability::setOverride(plat::Reachability::Override::None);
    std::string url = serve("a.plist", configPlist("a", 1));
    server().resetCounts();
    EXPECT_TRUE(KXConfigManager::downloadConfigDataIfChangedSince(Value(url), Value()).isAbsent());
    EXPECT_EQ(log_.count("Network not available, can't retrieve Config data."), 1);
    EXPECT_EQ(server().requestCount(), 0);
    // The same file, now named by path while the override still stands: the network check applies
    // to server URLs and does not hold back local ones.
    EXPECT_TRUE(KXConfigManager::downloadConfigDataIfChangedSince(Value("file://" + served_ + "/a.plist"), Value())
                    .isPresent());
}

TEST_F(ConfigDownload, ConfigDataMustBeAConfigurationPropertyList) {
    EXPECT_FALSE(KXConfigManager::configFromConfigData(Value(kx::Data::fromString("garbage <<"))));
    EXPECT_EQ(log_.count("Can't process downloaded Config data.\n    Error: "), 1);
    // The next message begins with the same text as the one just counted. Without clearing the
    // log, the count after the second call would be 2.
    log_.clear();
    // This input parses as a property list but does not describe a configuration, so it is refused
    // at a later stage than the garbage above.
    std::string notConfig = "<plist version=\"1.0\"><dict><key>a</key><string>b</string></dict></plist>";
    EXPECT_FALSE(KXConfigManager::configFromConfigData(Value(kx::Data::fromString(notConfig))));
    EXPECT_EQ(log_.count("Can't process downloaded Config data."), 1);
    auto c = KXConfigManager::configFromConfigData(Value(kx::Data::fromString(configPlist("a", 7))));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->uid(), Value("a"));
    EXPECT_EQ(c->version_, 7);
}

// A downloaded configuration is read whole into values: one that makes more than a configuration
// may is refused with a line naming the bound, before more is made.
TEST_F(ConfigDownload, ConfigDataThatMakesMoreThanItsBoundIsRefused) {
    // The bound has two parts, a number of values and a number of bytes. Here they are 1000 values
    // and 1 MiB, and the message expected below names the first.
    kx::KXBodyBounds::setMadeBoundForTesting(kx::KXBodyPurpose::Configuration, 1000, 1 << 20);
    // The bound is shared state, so a destructor takes the lowered one off again however the test
    // body is left. Otherwise later tests would read their configurations under it.
    struct Restore {
        ~Restore() { kx::KXBodyBounds::setMadeBoundForTesting(kx::KXBodyPurpose::Configuration, 0, 0); }
    } restore;
    std::string many = "<plist version=\"1.0\"><dict><key>uid</key><string>a</string><key>pad</key><array>";
    // 5000 empty dictionaries are five times the permitted 1000 values. The document is well
    // formed and has a uid, so its size is the reason left for refusing it.
    for (int i = 0; i < 5000; ++i) many += "<dict/>";
    many += "</array></dict></plist>";
    EXPECT_FALSE(KXConfigManager::configFromConfigData(Value(kx::Data::fromString(many))));
    EXPECT_EQ(log_.count("Can't process downloaded Config data.\n    Error: it makes more than 1000 values, the most for a "
                         "configuration"),
              1)
        << log_.all();
    // Read while the lowered bound still stands. A small configuration passes, which also shows
    // that the values counted for the refused one are not carried over into the next read.
    EXPECT_TRUE(KXConfigManager::configFromConfigData(Value(kx::Data::fromString(configPlist("a", 7)))));
}

// The memory a configuration takes as it is read, its values and the configuration made of them,
// is measured as it is taken: one of many small elements is refused once it holds more than its
// bound, and the most the thread held while reading it, measured around the whole read, stays
// within the bound and a small margin. Without the bound it takes several times as much.
TEST_F(ConfigDownload, AConfigurationsPeakMemoryStaysWithinItsBound) {
    // 32 MiB, which is 32 * 1,048,576 = 33,554,432 bytes, the figure the refusal message below
    // must show.
    constexpr std::uint64_t kBound = std::uint64_t{32} << 20;
    struct Restore {
        ~Restore() { kx::KXBodyBounds::setMadeBoundForTesting(kx::KXBodyPurpose::Configuration, 0, 0); }
    } restore;
    std::string styles = "<key>styles</key><array>";
    // The number of styles is chosen against the bound: read without it, they must take more than
    // twice 32 MiB, as the last check of the test requires. With far fewer, the bounded read might
    // not reach its limit at all.
    for (int i = 0; i < 70000; ++i) {
        styles += "<dict><key>KXClass</key><string>KXStyle</string><key>uid</key><string>s" + std::to_string(i) +
                  "</string><key>fontSize</key><real>12</real></dict>";
    }
    styles += "</array>";
    const Value data(kx::Data::fromString(configPlist("a", 7, "root", styles)));
    // The meter is created after the input has been built, so it measures the read and not the
    // preparation of the text. The configuration goes out through the reference, leaving the
    // return value free for the peak.
    const auto peakOfRead = [&](Ref<KXConfig>& config) {
        plat::AllocationMeter meter;
        config = KXConfigManager::configFromConfigData(data);
        return meter.peak();
    };
    Ref<KXConfig> config;
    // The value count is set to 2 to the power 40, far beyond what this input can make, so that
    // the byte bound is the one that refuses it.
    kx::KXBodyBounds::setMadeBoundForTesting(kx::KXBodyPurpose::Configuration, std::uint64_t{1} << 40, kBound);
    const std::uint64_t bounded = peakOfRead(config);
    EXPECT_FALSE(config);
    EXPECT_EQ(log_.count("Can't process downloaded Config data.\n    Error: it makes more than 33554432 bytes of values, "
                         "the most for a configuration"),
              1)
        << log_.all();
    // Refusal comes once the bound has been passed, so the peak lies slightly above it. The margin
    // is an eighth, 4 MiB, so the accepted range is between 32 and 36 MiB.
    EXPECT_GT(bounded, kBound);
    EXPECT_LT(bounded, kBound + kBound / 8);
    kx::KXBodyBounds::setMadeBoundForTesting(kx::KXBodyPurpose::Configuration, 0, 0);
    const std::uint64_t unbounded = peakOfRead(config);
    EXPECT_TRUE(config);
    // The control measurement: the same input, read whole, takes more than 64 MiB. This shows that
    // the small peak above comes from stopping early and not from a small input.
    EXPECT_GT(unbounded, 2 * kBound);
}

TEST_F(ConfigDownload, UpdateKeepsOrFillsTheUidAndRecordsTheUpdate) {
    auto mgr = KXConfigManager::sharedInstance();
    struct Case {
        const char* name;
        const char* servedUid;
        const char* expectedUid;
        bool differentLogged;
    };
    const Case cases[] = {
        {"same uid", "cfgA", "cfgA", false},
        {"no uid takes the old one", "", "cfgA", false},
        {"another uid is kept", "other", "other", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All three rows update the uid cfgA. Without the reset, the second and third would fall
        // within the twenty-second interval of the first and be suppressed.
        KXConfigManager::resetForTesting();
        std::string url = serve("cfgA.plist", configPlist(c.servedUid, 2));
        log_.clear();
        auto updated = kx_test::onWorker([&] { return mgr->updateConfig(config("cfgA", 1, url)); });
        ASSERT_TRUE(updated) << log_.all();
        EXPECT_EQ(updated->uid(), Value(c.expectedUid));
        EXPECT_EQ(updated->version_, 2);
        EXPECT_EQ(log_.count("Received Config with different id than expected (new: other, original: cfgA)"),
                  c.differentLogged ? 1 : 0);
        // The line names the uid the configuration ends up with, so a served file without a uid is
        // logged under the old one, cfgA.
        EXPECT_EQ(log_.count(std::string("[A] Config update: ") + c.expectedUid + ", from 1 to 2"), 1);
    }
}

TEST_F(ConfigDownload, ConfigurationMacrosInTheUpdateUrlReadTheConfigurationBeingUpdated) {
    serve("cfgA-v1.plist", configPlist("cfgA", 2));
    // The macros expand with the values held before the update: uid cfgA and version 1 give
    // cfgA-v1.plist, the one file served. Version 2 is known only after the fetch, so a URL built
    // from it would find nothing.
    std::string templateUrl = server().url("/file?path=" + served_ + "/$CONFIG(uid)-v$CONFIG(version).plist");
    auto updated = kx_test::onWorker([&] { return KXConfigManager::sharedInstance()->updateConfig(config("cfgA", 1, templateUrl)); });
    ASSERT_TRUE(updated) << log_.all();
    EXPECT_EQ(updated->version_, 2);
}

TEST_F(ConfigDownload, UpdateRequestsForOneUidAreSuppressedForTwentySeconds) {
    auto mgr = KXConfigManager::sharedInstance();
    // The first request counts even when it fetched nothing.
    auto failing = config("cfgA", 1, server().url("/status?code=500"));
    EXPECT_FALSE(kx_test::onWorker([&] { return mgr->updateConfig(failing) != nullptr; }));
    server().resetCounts();
    log_.clear();
    // Called directly, without a worker, because a suppressed request returns before it contacts
    // the server.
    EXPECT_FALSE(mgr->updateConfig(failing));
    EXPECT_EQ(server().requestCount(), 0);
    EXPECT_EQ(log_.count("Suppressing update request for Config (cfgA) within twenty second interval."), 1);
    // Another uid is not held off.
    EXPECT_FALSE(kx_test::onWorker([&] { return mgr->updateConfig(config("cfgB", 1, server().url("/status?code=500"))) != nullptr; }));
    // The count was reset before the suppressed call, so this single request is the one for cfgB.
    EXPECT_EQ(server().requestCount(), 1);

    // Under a manual clock: held off until twenty seconds have passed.
    auto clock = plat::ManualClock::install();
    writeFile(served_ + "/c.plist", configPlist("cfgC", 2));
    auto local = config("cfgC", 1, "file://" + served_ + "/c.plist");
    EXPECT_TRUE(mgr->updateConfig(local));
    // 19.5 seconds is still inside the interval; one more second makes 20.5 and lets the request
    // through. The attempt refused at 19.5 must not restart the interval, or just 1 second would
    // have passed at the final call and it would be refused too.
    clock->advance(19.5);
    EXPECT_FALSE(mgr->updateConfig(local));
    clock->advance(1.0);
    EXPECT_TRUE(mgr->updateConfig(local));
}

TEST_F(ConfigDownload, SimultaneousUpdateRequestsForOneUidLetExactlyOneThrough) {
    auto mgr = KXConfigManager::sharedInstance();
    writeFile(served_ + "/same.plist", configPlist("same", 2));
    std::atomic<int> fetched{0};
    // Holds the threads back until all six have been created, so that their requests overlap as
    // far as possible instead of running one after another.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            // Each thread has its own configuration object with the same uid, so the suppression
            // has to go by uid and not by object. Checking the last request and recording the new
            // one must be a single step, or two threads could both pass: of six, one fetches and
            // five are logged as suppressed.
            auto mine = config("same", 1, "file://" + served_ + "/same.plist");
            while (!go) std::this_thread::yield();
            if (mgr->updateConfig(mine)) ++fetched;
        });
    }
    go = true;
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(fetched.load(), 1);
    EXPECT_EQ(log_.count("Suppressing update request for Config (same) within twenty second interval."), 5);
}

TEST_F(ConfigDownload, UpdateUrlIsTakenInOrderOfPrecedence) {
    auto mgr = KXConfigManager::sharedInstance();
    auto master = config("m", 1);
    master->configurationUrl_ = "file:///from-master-configurationUrl";
    mgr->setMasterConfig(master);
    struct Case {
        const char* name;
        bool isMaster;
        const char* preference;
        const char* updateUrl;
        const char* info;
        const char* chosen;
    };
    const Case cases[] = {
        {"other: preference first", false, "file:///pref", "file:///own", "file:///info", "file:///pref"},
        {"other: own update URL", false, nullptr, "file:///own", "file:///info", "file:///own"},
        {"other: master's configuration URL", false, nullptr, nullptr, "file:///info",
         "file:///from-master-configurationUrl"},
        {"master: preference first", true, "file:///pref", "file:///own", "file:///info", "file:///pref"},
        {"master: own update URL", true, nullptr, "file:///own", "file:///info", "file:///own"},
        {"master: information property list", true, nullptr, nullptr, "file:///info", "file:///info"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto defaults = plat::UserDefaults::standardUserDefaults();
        // The master and the other configurations read different preference keys. Both are removed
        // before each row, so a preference from an earlier row cannot win over the source under
        // test.
        const char* prefKey = c.isMaster ? "kx_master_configuration_url" : "kx_configuration_url";
        defaults->removeObjectForKey("kx_master_configuration_url");
        defaults->removeObjectForKey("kx_configuration_url");
        if (c.preference) defaults->setObjectForKey(Value(c.preference), prefKey);
        setInfo({{"KXMasterConfigurationUrl", c.isMaster ? Value(c.info) : Value()},
                 {"KXConfigurationUrl", c.isMaster ? Value() : Value(c.info)}});
        auto target = c.isMaster ? master : config("x", 1);
        if (c.updateUrl) target->updateUrl_ = c.updateUrl;
        log_.clear();
        // The returned data is ignored. The choice of URL is read from the log line, so the
        // made-up file URLs need not exist.
        mgr->downloadUpdatedConfigDataIfChangedSince(target, Value());
        EXPECT_EQ(log_.count(std::string("Resolved updateUrl for Config: ") + target->uid().str() + "\n    URL: " + c.chosen),
                  1)
            << log_.all();
        target->updateUrl_.reset();
    }

    // Nothing anywhere: no update, unless the delegate forces the master from the bundle.
    setInfo({{"KXMasterConfigurationUrl", Value()}, {"KXConfigurationUrl", Value()}});
    plat::UserDefaults::standardUserDefaults()->removeObjectForKey("kx_master_configuration_url");
    log_.clear();
    EXPECT_TRUE(mgr->downloadUpdatedConfigDataIfChangedSince(master, Value()).isAbsent());
    EXPECT_EQ(log_.count("No updateUrl specified, Config (m) did not update."), 1);
    delegate_->forceUpdate = true;
    // With no URL from any source, a forced update still answers data for the master: the bytes of
    // the bundled masterConfig.plist, compared below with the file itself.
    Value data = mgr->downloadUpdatedConfigDataIfChangedSince(master, Value());
    delegate_->forceUpdate = false;
    EXPECT_EQ(text(data), readFile(bundle_ + "/masterConfig.plist"));
}

TEST_F(ConfigDownload, UpdateIfModifiedSendsTheRecordsDateAndNeverTouchesTheInspector) {
    auto mgr = KXConfigManager::sharedInstance();
    std::string url = serve("a.plist", configPlist("a", 2), -3600);
    auto a = config("a", 1, url);
    // A record newer than the server's file: not changed.
    auto info = kx::Dictionary::of({{"uid", Value("a")}, {"lastModified", date(0)}});
    mgr->addConfigInfo(info);
    server().resetCounts();
    EXPECT_FALSE(kx_test::onWorker([&] { return mgr->updateConfigIfModified(a) != nullptr; }));
    EXPECT_EQ(log_.count("Config data has not changed since: "), 1);
    // A record without a date (a fresh download): fetched.
    KXConfigManager::resetForTesting();
    // Without lastModified there is no date to ask about, so the same hour-old file that counted
    // as unchanged a moment ago is now fetched.
    mgr->addConfigInfo(kx::Dictionary::of({{"uid", Value("a")}}));
    EXPECT_TRUE(kx_test::onWorker([&] { return mgr->updateConfigIfModified(a) != nullptr; }));

    log_.clear();
    server().resetCounts();
    // The inspector configuration is given a working URL, so the zero request count below shows
    // that its uid stopped the update and not a failed fetch.
    EXPECT_FALSE(mgr->updateConfig(config("inspector", 1, url)));
    EXPECT_FALSE(mgr->updateConfigIfModified(nullptr));
    EXPECT_EQ(log_.count("Request to update nil Config ignored"), 1);
    EXPECT_EQ(server().requestCount(), 0);
}

// ---- worker threads

class ConfigThreads : public ConfigDownload {
protected:
    // Runs the step on its thread and answers the operation as the thread hands it back (the
    // main loop is not turned while waiting, so the step machine has not seen it yet); then
    // lets the hand-back run.
    Ref<kx::Dictionary> run(void (KXConfigManager::*step)(const Ref<kx::Dictionary>&), const char* threadName,
                            Ref<kx::Dictionary> operation) {
        // Cleared before the step starts, so that the exit line waited for below belongs to this
        // run and not to an earlier one.
        log_.clear();
        (KXConfigManager::sharedInstance().get()->*step)(operation);
        EXPECT_TRUE(log_.waitFor(std::string("Exiting thread: ") + threadName)) << log_.all();
        // The copy must be taken before the main loop turns, because the step machine may then
        // change the operation. It still holds the same configuration objects, which lets callers
        // compare them by identity.
        Ref<kx::Dictionary> handedBack = operation->mutableCopy();
        kx_test::drainMainLoop(0.05);
        // Checked after the loop has turned, so it also shows that the hand-back did not start a
        // second thread of the same name.
        EXPECT_EQ(log_.count(std::string("Starting thread: ") + threadName), 1);
        return handedBack;
    }
    Ref<kx::Dictionary> download(const std::string& url, const Value& expectedUid) {
        // A plain download: the step machine ends it once it is back.
        auto operation = kx::Dictionary::of({{"type", Value("download")}, {"url", Value(url)}});
        // The key is left out entirely when no uid is expected, which is the case in which a
        // download without a uid cannot be saved.
        if (expectedUid.isPresent()) operation->setObjectForKey(expectedUid, Value("expected_uid"));
        return run(&KXConfigManager::downloadConfigStep, "Download Config thread", operation);
    }
};

TEST_F(ConfigThreads, DownloadSavesAndRegistersUnderTheConfigurationsOwnOrTheExpectedUid) {
    struct Case {
        const char* name;
        const char* servedUid;
        Value expected;
        const char* step;
        const char* uid;
        const char* file;
    };
    // The configuration's own uid wins over the expected one, which merely fills a gap. In the
    // last row the uid itself stays as it was sent and just the file name changes: the six
    // characters of ../../ become six hyphens, giving ------escape.plist.
    const Case cases[] = {
        {"own uid", "fromServer", Value("expected"), "download_succeed", "fromServer", "fromServer.plist"},
        {"missing uid: expected one", "", Value("expected"), "download_succeed", "expected", "expected.plist"},
        {"missing uid and none expected", "", Value(), "download_fail", nullptr, nullptr},
        {"unsafe uid is stored under a safe name", "../../escape", Value(), "download_succeed", "../../escape",
         "------escape.plist"},
    };
    auto mgr = KXConfigManager::sharedInstance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string url = serve("d.plist", configPlist(c.servedUid, 5));
        auto operation = download(url, c.expected);
        EXPECT_EQ(operation->objectForKey("step"), Value(c.step));
        EXPECT_EQ(log_.count("Downloaded Config is missing a uid. Saving as: expected."),
                  !*c.servedUid && c.expected.isPresent() ? 1 : 0);
        if (!c.uid) {
            EXPECT_EQ(log_.count("Downloaded Config is missing a uid. Can't save."), 1);
            EXPECT_TRUE(operation->objectForKey("config").isAbsent());
            continue;
        }
        EXPECT_EQ(operation->objectForKey("uid"), Value(c.uid));
        ASSERT_TRUE(operation->objectForKey("config").as<KXConfig>());
        EXPECT_EQ(operation->objectForKey("config").as<KXConfig>()->uid(), Value(c.uid));
        auto info = mgr->configInfos()->objectForKey(c.uid).dictionary();
        ASSERT_TRUE(info);
        EXPECT_EQ(info->objectForKey("path"), Value(std::string("~/Documents/Definitions/") + c.file));
        // A fresh download is recorded without a date, so the next update that goes by
        // modification date has nothing to compare with and fetches.
        EXPECT_TRUE(info->objectForKey("lastModified").isAbsent());
        EXPECT_TRUE(fs::exists(documents(std::string("Definitions/") + c.file)));
        // Loading by uid has to find the file through the record, since for the last row the file
        // name can no longer be matched to the uid.
        auto reloaded = mgr->loadConfig(Value(c.uid));
        ASSERT_TRUE(reloaded);
        EXPECT_EQ(reloaded->version_, 5);
    }
    EXPECT_FALSE(fs::exists(root_ + "/escape.plist"));

    auto failed = download(server().url("/status?code=404"), Value("x"));
    EXPECT_EQ(failed->objectForKey("step"), Value("download_fail"));
    EXPECT_EQ(log_.count("Can't download Config from specified URL: "), 1);
}

TEST_F(ConfigThreads, UpdateHandsTheNewMasterToTheMainThreadBeforeTheStepReturns) {
    auto mgr = KXConfigManager::sharedInstance();
    std::string url = serve("m.plist", configPlist("m", 2));
    auto master = config("m", 1, url);
    mgr->setMasterConfig(master);
    auto oldRoot = std::make_shared<plat::ViewController>();
    mgr->setMasterRoot(oldRoot);
    auto operation = run(&KXConfigManager::updateConfigStep, "Update Config thread",
                         kx::Dictionary::of({{"config", Value(master)}}));
    EXPECT_EQ(operation->objectForKey("step"), Value("update_done"));
    auto updated = operation->objectForKey("config").as<KXConfig>();
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->version_, 2);
    // Compared by identity: the manager must hold the very object that the operation carries, not
    // a second one read from the same data.
    EXPECT_EQ(mgr->masterConfig(), updated);
    EXPECT_NE(mgr->masterRoot(), oldRoot);  // the old root screen is dropped
    // The updated master is saved under this fixed name directly in Documents, not under its uid
    // in Definitions as a download is.
    EXPECT_TRUE(fs::exists(documents("masterConfig.plist")));

    // Nothing new: the operation comes back unchanged.
    KXConfigManager::resetForTesting();
    auto working = config("w", 1, server().url("/status?code=500"));
    mgr->setWorkingConfig(working);
    auto again = run(&KXConfigManager::updateConfigStep, "Update Config thread",
                     kx::Dictionary::of({{"config", Value(working)}}));
    // An update that fetched nothing still ends in update_done with the old configuration in
    // place, whereas a download that fetched nothing ends in download_fail.
    EXPECT_EQ(again->objectForKey("step"), Value("update_done"));
    EXPECT_EQ(again->objectForKey("config").as<KXConfig>(), working);
    EXPECT_EQ(mgr->workingConfig(), working);
}

}  // namespace
