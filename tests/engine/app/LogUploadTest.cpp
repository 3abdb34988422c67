// The log upload against the loopback storage server (which checks every signature): batch
// files leave the log folder only once stored, oldest first, paced by the network, and
// survive refusals, dropped connections and a new launch.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/app/KXAppDelegate.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/KXLogHost.h"
#include "engine/foundation/KXLogger.h"
#include "engine/http/KXStorageObjectRequest.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/MainThreadWait.h"
#include "platform/net/Reachability.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"
#include "support/OnWorker.h"
#include "support/TestStorageServer.h"

namespace kx {
namespace {

namespace fs = std::filesystem;
using kx_test::TestStorageServer;

struct UploadHost : KXLogHost {
    std::map<std::string, Value, std::less<>> obfuscated{
        {"KXOString5", Value(TestStorageServer::kAccessKey)},
        {"KXOString6", Value(TestStorageServer::kSecretKey)},
        {"KXOString7", Value(TestStorageServer::kBucket)},
        {"KXOString8", Value("batches")},
    };
    int logReportLevel() const override { return 3; }
    Value obfuscatedString(std::string_view key) const override {
        auto it = obfuscated.find(key);
        return it == obfuscated.end() ? Value() : it->second;
    }
    // The cycles are run by the tests, not by a thread of their own.
    bool startLogUpload(const std::string& access, const std::string& secret) override {
        KXStorageRequest::setSharedAccessKey(access);
        KXStorageRequest::setSharedSecretAccessKey(secret);
        return true;
    }
};

class LogUpload : public ::testing::Test {
protected:
    void SetUp() override {
        home = fs::temp_directory_path() / ("kx-logupload-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(home);
        plat::ApplicationHome::setRoot(home.string());
        auto& storage = TestStorageServer::shared();
        ASSERT_TRUE(storage.isRunning());
        storage.control("reset=1");
        KXStorageRequest::setS3Host(storage.host());
        KXStorageRequest::setDefaultRequestScheme("http");
        KXLogSetConsoleSink([this](std::string_view line) { console.emplace_back(line); });
        launch();
        plat::Reachability::setOverride(plat::Reachability::Override::WiFi);
    }
    void TearDown() override {
        plat::Reachability::setOverride(std::nullopt);
        KXStorageRequest::setDefaultRequestScheme("https");
        KXLogSetConsoleSink(nullptr);
        KXLogger::setHost(nullptr);
        KXLogger::resetForTesting();
        fs::remove_all(home);
    }
    // A launch: logging set up afresh, a new delegate that has opted in.
    void launch() {
        KXLogger::resetForTesting();
        KXLogger::setHost(std::make_shared<UploadHost>());
        KXLogger::setSleepInterval(30);
        KXLogger::setLogWiFiSendBatchSize(25);
        KXLogger::setLogMaxFiles(200);
        KXLogger::setLogWiFiSleepInterval(15);
        KXLogger::setLogWWANSleepInterval(30);
        ASSERT_TRUE(KXLogger::setupLogging());
        delegate = std::make_shared<KXAppDelegate>();
        delegate->optedIn = true;
    }
    // Log files named as the logger names them, each one second older than the next.
    std::vector<std::string> writeLogs(int n, int first = 0) {
        std::vector<std::string> names;
        auto now = fs::file_time_type::clock::now();
        for (int i = first; i < first + n; ++i) {
            std::string name = std::to_string(1000000 + i) + "-" + std::to_string(i) + "-42";
            auto path = fs::path(KXLogger::logDirectory()) / name;
            std::ofstream(path) << "{\"log\":[" << i << "]}";
            fs::last_write_time(path, now - std::chrono::seconds(10000 - i));
            names.push_back(name);
        }
        return names;
    }
    std::vector<std::string> remaining() const {
        std::vector<std::string> out;
        for (auto& e : fs::directory_iterator(KXLogger::logDirectory())) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // One cycle of the upload thread, run on a thread of its own as that thread runs it.
    void cycle() {
        kx_test::onWorker([&] { delegate->processLogsCycle(); });
    }
    static std::string stored(const std::string& name) {
        auto r = KXStorageObjectRequest::requestWithBucketKey(TestStorageServer::kBucket, "batches/" + name + ".js");
        plat::DeclaredWait declared("the test reads back what the storage server holds");
        r->startSynchronous();
        return r->error() ? "<missing>" : std::string(r->responseData().view());
    }
    static int served() { return std::stoi(TestStorageServer::shared().control("count=1")); }

    fs::path home;
    Ref<KXAppDelegate> delegate;
    std::vector<std::string> console;
};

TEST_F(LogUpload, TheNetworkSetsThePaceAndTheBatch) {
    struct Case {
        const char* name;
        std::optional<plat::Reachability::Override> network;
        bool optedIn;
        int sent;
        int interval;
    };
    const std::vector<Case> cases = {
        {"not opted in", plat::Reachability::Override::WiFi, false, 0, 60},
        {"no network", plat::Reachability::Override::None, true, 0, 30},
        {"cellular", plat::Reachability::Override::WWAN, true, 1, 30},
        {"wi-fi", plat::Reachability::Override::WiFi, true, 25, 15},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        TestStorageServer::shared().control("reset=1");
        fs::remove_all(KXLogger::logDirectory());
        fs::create_directories(KXLogger::logDirectory());
        auto names = writeLogs(30);
        plat::Reachability::setOverride(k.network);
        delegate->optedIn = k.optedIn;
        int before = served();
        cycle();
        EXPECT_EQ(served() - before, k.sent);
        EXPECT_EQ(KXLogger::sleepInterval(), k.interval);
        EXPECT_EQ(remaining().size(), 30u - static_cast<unsigned>(k.sent));
        // The oldest went first, and each stored object is the file as it was.
        for (int i = 0; i < k.sent; ++i) EXPECT_EQ(stored(names[i]), "{\"log\":[" + std::to_string(i) + "]}");
    }
    // The rest of the Wi-Fi batch goes in the next cycle.
    cycle();
    EXPECT_TRUE(remaining().empty());
}

TEST_F(LogUpload, ARefusedOrInterruptedUploadKeepsThatFileAndEveryNewerOne) {
    struct Case {
        const char* name;
        std::string control;
    };
    const std::vector<Case> cases = {
        {"refused with an error document", "fail=403&kind=xml"},
        {"refused by a proxy's HTML page", "fail=502&kind=html"},
        {"connection dropped", "drop=2"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        TestStorageServer::shared().control("reset=1");
        fs::remove_all(KXLogger::logDirectory());
        fs::create_directories(KXLogger::logDirectory());
        auto names = writeLogs(5);
        // Two files go through, then the third is refused or cut off.
        KXLogger::setLogWiFiSendBatchSize(2);
        cycle();
        ASSERT_EQ(remaining(), std::vector<std::string>(names.begin() + 2, names.end()));
        TestStorageServer::shared().control(k.control);
        KXLogger::setLogWiFiSendBatchSize(25);
        console.clear();
        cycle();
        EXPECT_EQ(remaining(), std::vector<std::string>(names.begin() + 2, names.end()));
        EXPECT_EQ(stored(names[2]), "<missing>");
        EXPECT_FALSE(console.empty());

        // The next launch's cycle sends what was kept, oldest first.
        launch();
        cycle();
        EXPECT_TRUE(remaining().empty());
        for (int i = 2; i < 5; ++i) EXPECT_EQ(stored(names[i]), "{\"log\":[" + std::to_string(i) + "]}");
    }
}

TEST_F(LogUpload, OtherFilesAreNeverSentAndAnOverfullFolderLosesItsOldestHalf) {
    std::ofstream(fs::path(KXLogger::logDirectory()) / "notes.txt") << "not a batch";
    writeLogs(2);
    cycle();
    EXPECT_EQ(remaining(), std::vector<std::string>{"notes.txt"});
    EXPECT_EQ(stored("notes.txt"), "<missing>");

    fs::remove(fs::path(KXLogger::logDirectory()) / "notes.txt");
    auto names = writeLogs(200, 100);
    EXPECT_EQ(delegate->getNextLogBatch(0).size(), 0u);
    EXPECT_EQ(remaining().size(), 200u);
    writeLogs(1, 300);
    auto batch = delegate->getNextLogBatch(3);
    EXPECT_EQ(remaining().size(), 101u);
    ASSERT_EQ(batch.size(), 3u);
    EXPECT_EQ(batch[0], names[100]);  // the 100 oldest are gone
    // The trimming is reported through analytics (code 50) with the number deleted.
    auto written = KXLogger::flushLogNow();
    ASSERT_TRUE(written);
    std::ifstream in(*written);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("100"), std::string::npos) << text;
    EXPECT_NE(text.find("50"), std::string::npos) << text;
}

// With no upload keys (the demo) or a bucket out of reach no upload cycle ever takes a batch
// away: the folder is bounded where the batches are written, the oldest half going when it is
// full, so that a long life of writing levels off.
TEST_F(LogUpload, WithoutAnUploadTheFolderLevelsOffWhereBatchesAreWritten) {
    KXLogger::setLogMaxFiles(20);
    console.clear();
    std::vector<std::size_t> sizes;
    std::string newest;
    for (int i = 0; i < 100; ++i) {
        KXLogger::addLogRecordFlushNow(Dictionary::of({{"n", i}}), false);
        const auto written = KXLogger::flushLogNow();
        ASSERT_TRUE(written);
        newest = fs::path(*written).filename().string();
        sizes.push_back(remaining().size());
    }
    for (std::size_t size : sizes) EXPECT_LE(size, 20u);
    // The newest batch is always kept.
    const auto left = remaining();
    EXPECT_NE(std::find(left.begin(), left.end(), newest), left.end());
    int trimmed = 0;
    for (const std::string& line : console) trimmed += line.find("Log batches trimmed") != std::string::npos;
    EXPECT_GE(trimmed, 1);
}

TEST_F(LogUpload, DeleteLogsEmptiesTheFolder) {
    writeLogs(3);
    std::ofstream(fs::path(KXLogger::logDirectory()) / "notes.txt") << "x";
    EXPECT_TRUE(delegate->deleteLogs());
    EXPECT_TRUE(remaining().empty());
}

}  // namespace
}  // namespace kx
