#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/foundation/JZJsonParser.h"
#include "engine/foundation/KXLogHost.h"
#include "engine/foundation/KXLogRepeats.h"
#include "engine/foundation/KXLogShown.h"
#include "engine/foundation/KXLogger.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/ManualClock.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/KeyValueCoding.h"
#include "support/CallOutProbe.h"

namespace {

// An object whose description raises, as a broken model object's might.
class LogUndescribable : public kx::Object {
    KX_DECLARE_CLASS(LogUndescribable)

public:
    std::string descriptionText() const override { throw kx::Exception("NSInternalInconsistencyException", "no text"); }
};

}  // namespace

KX_CLASS(LogUndescribable, kx::Object) {}

namespace fs = std::filesystem;
using kx::KXLogger;
using kx::Value;

namespace {

struct TestHost : kx::KXLogHost {
    int report = 3, console = -1;
    bool analyticsToConsole = false, opted = false, answered = false;
    bool config = false;
    std::string uid = "cfg1";
    std::vector<std::int64_t> suppressed;
    int logReportLevel() const override { return report; }
    int logConsoleLevel() const override { return console; }
    bool logAnalyticsToConsole() const override { return analyticsToConsole; }
    bool countsRepeats = false;
    bool countsRepeatedLines() const override { return countsRepeats; }
    bool optedIn() const override { return opted; }
    bool optInAnswered() const override { return answered; }
    Value getKXID() const override { return Value("device-1"); }
    bool hasCurrentConfig() const override { return config; }
    std::string currentConfigUid() const override { return uid; }
    std::uint64_t currentConfigVersion() const override { return 7; }
    bool suppressesAnalytic(std::int64_t code) const override {
        return std::find(suppressed.begin(), suppressed.end(), code) != suppressed.end();
    }
    std::map<std::string, Value, std::less<>> obfuscated;
    std::vector<std::pair<std::string, std::string>> uploads;
    Value obfuscatedString(std::string_view key) const override {
        auto it = obfuscated.find(key);
        return it == obfuscated.end() ? Value() : it->second;
    }
    bool startLogUpload(const std::string& accessKey, const std::string& secretKey) override {
        uploads.emplace_back(accessKey, secretKey);
        return true;
    }
};

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        home = fs::temp_directory_path() / ("kxlog-test-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(home);
        plat::ApplicationHome::setRoot(home.string());
        KXLogger::resetForTesting();
        host = std::make_shared<TestHost>();
        KXLogger::setHost(host);
        kx::KXLogSetConsoleSink([this](std::string_view line) { console.emplace_back(line); });
        KXLogger::setLogRecordBatchSize(200);
        ASSERT_FALSE(KXLogger::setupLogging());  // no storage credentials: no upload
    }
    void TearDown() override {
        kx::KXLogSetConsoleSink(nullptr);
        KXLogger::setHost(nullptr);
        KXLogger::resetForTesting();
        fs::remove_all(home);
    }

    std::vector<std::string> logFiles() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(home / "Documents" / "kxlog")) out.push_back(e.path().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    static Value readJson(const std::string& path) {
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        kx::JZJsonParser parser;
        return parser.objectWithString(ss.str());
    }

    fs::path home;
    std::shared_ptr<TestHost> host;
    std::vector<std::string> console;
};

TEST_F(LoggerTest, BatchFileHoldsRecordsThatPythonReads) {
    host->config = true;
    kx::_KXLogVerbose(2, "Loaded %@ items from %@", 3, "feed");
    const char* noName = nullptr;
    kx::_KXLogAnalyticVerbose(kx::kKXAnalyticConfigStart, noName);
    kx::_KXLogAnalyticVerbose(kx::kKXAnalyticActionInvoke, "a1", "openUrl", Value(kx::Dictionary::of({{"k", "v"}})),
                              Value(kx::Dictionary::of({{"url", "http://x"}})));
    auto path = KXLogger::flushLogNow();
    ASSERT_TRUE(path);
    std::string name = fs::path(*path).filename().string();
    int dashes = 0;
    for (char c : name) {
        dashes += c == '-';
        EXPECT_TRUE(c == '-' || std::isdigit(static_cast<unsigned char>(c))) << name;
    }
    EXPECT_EQ(dashes, 2) << name;

    // The independent reader: Python's json module.
    std::string cmd = "python3 -c \"import json,sys; b=json.load(open(sys.argv[1])); "
                      "print(len(b['log']), b['kxid'], b['queue'], [r['type'] for r in b['log']], "
                      "b['log'][0]['msg'].encode('unicode_escape').decode(), b['log'][0]['args'], "
                      "b['log'][1]['args'], b['log'][0]['config'], b['log'][0]['ver'], len(b['log'][0]['date']))\" " +
                      *path;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[512] = {};
    std::string out;
    while (fgets(buf, sizeof buf, p)) out += buf;
    ASSERT_EQ(pclose(p), 0) << out;
    EXPECT_EQ(out, "3 device-1 0 [2, 210, 510] Loaded %@ items from %@\\n [3, 'feed'] ['[nil]'] cfg1 7 23\n");
    EXPECT_FALSE(KXLogger::flushLogNow());  // nothing pending any more
}

TEST_F(LoggerTest, LevelsDecideWhatIsRecordedAndPrinted) {
    struct Case {
        int report, console, level;
        bool recorded, printed;
    };
    const Case cases[] = {
        {2, 3, 3, false, true}, {3, -1, 3, true, false}, {-1, -1, 1, false, false},
        {0, 0, 1, false, false}, {1, 1, 1, true, true},  {3, 3, 2, true, true},
    };
    for (const auto& c : cases) {
        host->report = c.report;
        host->console = c.console;
        console.clear();
        kx::_KXLogVerbose(c.level, "line %@", c.level);
        auto path = KXLogger::flushLogNow();
        EXPECT_EQ(path.has_value(), c.recorded) << c.report << "/" << c.console << "/" << c.level;
        EXPECT_EQ(!console.empty(), c.printed) << c.report << "/" << c.console << "/" << c.level;
        if (c.printed) {
            EXPECT_EQ(console.back().substr(0, 4), c.level == 1 ? "[C] " : c.level == 2 ? "[W] " : "[I] ");
        }
    }
}

// A failure without a reason of its own shows none, rather than "Reason: (null)"; the record
// keeps the format and every argument as logged.
TEST_F(LoggerTest, AReasonThatIsAbsentIsLeftOutOfTheConsoleLine) {
    host->report = 3;
    host->console = 3;
    struct Case {
        Value reason;
        const char* shown;
    } cases[] = {
        {Value(), "[C] Failed at x: no file\n    after y\n"},
        {Value(""), "[C] Failed at x: no file\n    after y\n"},
        {Value("gone"), "[C] Failed at x: no file\n    Reason: gone\n    after y\n"},
    };
    for (const Case& c : cases) {
        console.clear();
        kx::_KXLogVerbose(1, "Failed at %@: %@\nReason: %@\nafter %@", "x", "no file", c.reason, "y");
        ASSERT_EQ(console.size(), 1u);
        EXPECT_EQ(console[0], c.shown);
    }
    auto path = KXLogger::flushLogNow();
    ASSERT_TRUE(path);
    auto records = kx::valueForKeyPath(readJson(*path), "log").array();
    ASSERT_EQ(records->count(), 3u);
    EXPECT_EQ(kx::valueForKeyPath(records->objectAtIndex(0), "msg"), Value("Failed at %@: %@\nReason: %@\nafter %@\n"));
}

// A value with a line break (or a return, an escape, a separator some consoles break at) is one
// console line still, its control characters escaped once: no line that reads as the engine's
// can be made by a value, at any level. The record keeps the value as it is.
TEST_F(LoggerTest, AValueNeverStartsAConsoleLineOfItsOwn) {
    host->report = 3;
    host->console = 3;
    struct Case {
        const char* value;
        const char* shown;
    };
    const Case cases[] = {
        {"a\n[C] forged", "a\\n[C] forged"},
        {"a\r[C] forged", "a\\r[C] forged"},
        {"a\r\n[C] forged\n", "a\\r\\n[C] forged\\n"},
        {"a\x1b[2K\r[C] forged", "a\\x1B[2K\\r[C] forged"},
        {"a\u2028[C] forged", "a\\u2028[C] forged"},
        {"a\u0085[C] forged", "a\\u0085[C] forged"},
        {"tab\tand caf\u00e9 \u2026", "tab\tand caf\u00e9 \u2026"},
    };
    for (int level : {1, 2, 3}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(level) + " " + c.shown);
            console.clear();
            kx::_KXLogVerbose(level, "value: %@", Value(c.value));
            ASSERT_EQ(console.size(), 1u);
            const std::string& line = console[0];
            EXPECT_EQ(line.substr(4), std::string("value: ") + c.shown + "\n");
            EXPECT_EQ(line.find_first_of("\r\x1b"), std::string::npos);
            EXPECT_EQ(line.find('\n'), line.size() - 1);
        }
    }
    auto path = KXLogger::flushLogNow();
    ASSERT_TRUE(path);
    auto records = kx::valueForKeyPath(readJson(*path), "log").array();
    ASSERT_TRUE(records);
    ASSERT_GE(records->count(), 1u);
    EXPECT_EQ(kx::valueForKeyPath(records->objectAtIndex(0), "args"), Value(kx::Array::of({"a\n[C] forged"})));
}

// The engine's own breaks (its format's, a list's or a dictionary's layout) start continuation
// lines, indented so that none reads as a record of its own; a value's breaks stay escaped.
TEST_F(LoggerTest, TheEnginesBreaksStartIndentedContinuationLines) {
    host->console = 3;
    host->analyticsToConsole = true;
    struct Case {
        const char* what;
        std::function<void()> log;
        std::string shown;
    };
    const Case cases[] = {
        {"a two-line message", [] { kx::_KXLogVerbose(3, "No working Config specified.\nUsing master Config (%@).", "demo"); },
         "[I] No working Config specified.\n    Using master Config (demo).\n"},
        {"a value with a break in a two-line message",
         [] { kx::_KXLogVerbose(2, "Unable to load: %@\nReason: %@", "a\n[C] forged", "b"); },
         "[W] Unable to load: a\\n[C] forged\n    Reason: b\n"},
        {"an action's parameters",
         [] {
             kx::_KXLogAnalyticVerbose(kx::kKXAnalyticActionInvoke, "go", "setVar", "[none]",
                                       Value(kx::Dictionary::of({{"value", "x\n[C] y"}})));
         },
         "[A] Action invoked: go\n    Type: setVar\n    Item: [none]\n    Parameters:\n    {\n        value = \"x\\n[C] y\";\n    }\n"},
    };
    for (const Case& c : cases) {
        console.clear();
        c.log();
        ASSERT_EQ(console.size(), 1u) << c.what;
        EXPECT_EQ(console[0], c.shown) << c.what;
    }
}

// A value is shown and kept to its bound, with its length: a megabyte argument named in a line
// neither fills the console nor grows the batch by a megabyte.
TEST_F(LoggerTest, AValueIsCutWithItsLength) {
    host->report = 3;
    host->console = 3;
    const std::string huge(1 << 20, 'x');
    const std::string wide = std::string(kx::kMostLoggedValueBytes - 1, 'a') + "\u00e9";  // a character across the cut
    struct Case {
        Value value;
        std::string shown;
    } cases[] = {
        {Value(huge), std::string(kx::kMostLoggedValueBytes, 'x') + "... [1048576 bytes in all]"},
        {Value(wide), std::string(kx::kMostLoggedValueBytes - 1, 'a') + "... [" + std::to_string(wide.size()) + " bytes in all]"},
        {Value(kx::Array::of({Value(huge)})), ""},
        {Value("short"), "short"},
    };
    for (const Case& c : cases) {
        console.clear();
        kx::_KXLogVerbose(2, "Refused: %@", c.value);
        ASSERT_EQ(console.size(), 1u);
        EXPECT_LT(console[0].size(), kx::kMostLoggedValueBytes + 100);
        if (!c.shown.empty()) {
            EXPECT_EQ(console[0], "[W] Refused: " + c.shown + "\n");
        }
    }
    auto path = KXLogger::flushLogNow();
    ASSERT_TRUE(path);
    std::ifstream file(*path, std::ios::binary | std::ios::ate);
    EXPECT_LT(static_cast<std::size_t>(file.tellg()), std::size_t{64} * 1024) << "the batch keeps each value to its bound";
    auto records = kx::valueForKeyPath(readJson(*path), "log").array();
    ASSERT_EQ(records->count(), std::size(cases));
    const std::string kept = kx::valueForKeyPath(records->objectAtIndex(0), "args").array()->objectAtIndex(0).str();
    EXPECT_TRUE(kept.ends_with("... [1048576 bytes in all]")) << kept.substr(kept.size() - 40);
    EXPECT_EQ(kx::valueForKeyPath(records->objectAtIndex(3), "args"), Value(kx::Array::of({"short"})));
}

// A URL's user and password are written in no line, printed or recorded, whichever argument or
// object carries the URL; the rest of the line stays as it was.
TEST_F(LoggerTest, AURLsUserAndPasswordAreInNoLine) {
    host->report = 3;
    host->console = 3;
    struct Case {
        Value argument;
        const char* shown;
    } cases[] = {
        {Value("http://alice:s3cret@feeds.test:8080/a@b?x=1"), "from http://***@feeds.test:8080/a@b?x=1"},
        {Value("https://token@cdn.test/p.png"), "from https://***@cdn.test/p.png"},
        {Value("http://user:s3c@ret@www.a.com/b.png"), "from http://***@www.a.com/b.png"},
        {Value("http://al%40ice:p%3Aw@[::1]/"), "from http://***@[::1]/"},
        {Value("see http://a:b@one.test/ and ftp://c:d@two.test"), "from see http://***@one.test/ and ftp://***@two.test"},
        {Value(plat::URL::withString("http://alice:s3cret@feeds.test/x")), "from http://***@feeds.test/x"},
        // No user: nothing to take out, an "@" further on included.
        {Value("http://feeds.test/a@b"), "from http://feeds.test/a@b"},
        {Value("mail alice@example.test"), "from mail alice@example.test"},
    };
    for (const Case& c : cases) {
        console.clear();
        kx::_KXLogVerbose(3, "Downloading startup resource from %@", c.argument);
        ASSERT_EQ(console.size(), 1u);
        EXPECT_EQ(console[0], std::string("[I] Downloading startup resource ") + c.shown + "\n");
    }
    auto path = KXLogger::flushLogNow();
    ASSERT_TRUE(path);
    auto records = kx::valueForKeyPath(readJson(*path), "log").array();
    ASSERT_EQ(records->count(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        Value args = kx::valueForKeyPath(records->objectAtIndex(i), "args");
        ASSERT_TRUE(args.isArray());
        EXPECT_EQ("from " + args.array()->objectAtIndex(0).str(), cases[i].shown);
    }
}

// Nor in any record written, whatever carries the URL: an action's parameters (a dictionary and
// a list within it, as an analytics record keeps them), a line's object, a repeated line's count.
TEST_F(LoggerTest, AURLsUserAndPasswordAreInNoRecordAtAnyDepth) {
    host->report = 3;
    host->console = 3;
    host->countsRepeats = true;
    auto clock = plat::ManualClock::install();
    const Value params(kx::Dictionary::of({{"url", "http://alice:s3cret@configs.test/master.plist"},
                                           {"attach", Value(kx::Array::of({"ftp://bob:hunter2@files.test/a.pdf"}))},
                                           {"http://carol:k3y@keys.test/", "a key"}}));
    kx::_KXLogAnalyticVerbose(kx::kKXAnalyticActionInvoke, "downloadConfig", "t", "i", params);
    kx::_KXLogVerbose(3, "Running %@", params);
    for (int i = 0; i < 3; ++i) {
        kx::_KXLogVerbose(1, "Refused %@", "http://dave:pa55@pages.test/");
        clock->advance(0.1);
    }
    clock->advance(120);
    kx::_KXLogVerbose(1, "Another line");
    plat::Clock::install(nullptr);
    auto path = KXLogger::flushLogNow();
    ASSERT_TRUE(path);
    std::ifstream in(*path);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_NE(written.find("configs.test"), std::string::npos) << written;
    ASSERT_NE(written.find("more times"), std::string::npos) << written;
    for (const char* secret : {"s3cret", "hunter2", "k3y", "pa55", "alice", "bob:", "carol", "dave"})
        EXPECT_EQ(written.find(secret), std::string::npos) << secret << " in " << written;
    EXPECT_NE(written.find("***@files.test"), std::string::npos) << written;
}

TEST_F(LoggerTest, AnalyticsFilteringAndConsole) {
    host->analyticsToConsole = true;
    host->config = true;
    host->suppressed = {230};
    kx::_KXLogAnalyticVerbose("Not an event %@", 1);
    kx::_KXLogAnalyticVerbose(kx::kKXAnalyticConfigWake, "c");  // suppressed by the configuration
    kx::_KXLogAnalyticVerbose(kx::kKXAnalyticActionInvoke, "a", "t", "i",
                              Value(kx::Dictionary::of({{"suppressAnalytic", "YES"}})));
    auto path = KXLogger::flushLogNow();
    ASSERT_TRUE(path);
    Value batch = readJson(*path);
    auto log = kx::valueForKeyPath(batch, "log").array();
    ASSERT_EQ(log->count(), 1u);
    EXPECT_EQ(kx::valueForKeyPath(log->objectAtIndex(0), "type"), Value(0));
    ASSERT_GE(console.size(), 5u);
    EXPECT_EQ(console[0], "Error logging analytic - invalid log format:\n     (Not an event %@)\n");
    EXPECT_EQ(console[1], "[A] Not an event 1\n");
    EXPECT_EQ(console[2], "[Analytic suppressed]\n");
    EXPECT_EQ(console[4], "[Analytic suppressed]\n");
    EXPECT_EQ(console[5].substr(0, 20), "[A] Action invoked: ");
}

TEST_F(LoggerTest, FullBatchWritesAFileAndDeclinedOptInKeepsRecords) {
    KXLogger::setLogRecordBatchSize(3);
    kx::_KXLogVerbose(3, "one");
    kx::_KXLogVerbose(3, "two");
    EXPECT_TRUE(fs::is_empty(home / "Documents" / "kxlog"));
    kx::_KXLogVerbose(3, "three");
    EXPECT_EQ(logFiles().size(), 1u);

    host->answered = true;
    host->opted = false;
    for (int i = 0; i < 5; ++i) kx::_KXLogVerbose(3, "kept %@", i);
    EXPECT_EQ(logFiles().size(), 1u);
    EXPECT_FALSE(KXLogger::flushLogNow());
    host->opted = true;
    auto path = KXLogger::flushLogNow();
    ASSERT_TRUE(path);
    EXPECT_EQ(kx::valueForKeyPath(readJson(*path), "log.@count"), Value(5));
    EXPECT_EQ(kx::valueForKeyPath(readJson(*path), "queue"), Value(1));
}

TEST_F(LoggerTest, AnUnwritableArgumentCostsNoOtherRecord) {
    kx::_KXLogVerbose(3, "first %@", "ok");
    kx::_KXLogVerbose(3, "bad %@", std::nan(""));
    // Text that is not UTF-8 stays unwritable however often it is turned into text.
    kx::_KXLogVerbose(3, "raw %@ %@", "ab\xff", 1);
    kx::_KXLogVerbose(3, "raw format \xc0 %@", 3);
    kx::_KXLogVerbose(3, "last %@", 2);
    auto path = KXLogger::flushLogNow();
    ASSERT_TRUE(path);
    Value batch = readJson(*path);
    EXPECT_EQ(kx::valueForKeyPath(batch, "log.@count"), Value(5));
    auto args = [](std::initializer_list<Value> items) { return Value(kx::Array::of(items)); };
    EXPECT_EQ(kx::valueForKeyPath(batch, "log.args"),
              args({args({"ok"}), args({"nan"}), args({"ab\xef\xbf\xbd", "1"}), args({3}), args({2})}));
    EXPECT_EQ(kx::valueForKeyPath(batch, "log.msg"),
              args({"first %@\n", "bad %@\n", "raw %@ %@\n", "raw format \xef\xbf\xbd %@\n", "last %@\n"}));
}

TEST_F(LoggerTest, AnArgumentWhoseDescriptionRaisesNeverEscapes) {
    const Value broken(std::make_shared<LogUndescribable>());
    const std::string critical = "[C] Exception in KXLogVerbose: NSInternalInconsistencyException\n    reason: no text\n";
    struct Case {
        int report, console, level;
        bool kept;
    };
    // The failed line becomes critical, so it goes wherever a critical line goes, whatever its level.
    const Case cases[] = {{3, 3, 3, true}, {1, 1, 3, true}, {1, -1, 2, true}, {-1, -1, 3, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.report) + "/" + std::to_string(c.console) + "/" + std::to_string(c.level));
        host->report = c.report;
        host->console = c.console;
        console.clear();
        EXPECT_NO_THROW(kx::_KXLogVerbose(c.level, "state %@", broken));
        auto path = KXLogger::flushLogNow();
        ASSERT_EQ(path.has_value(), c.kept);
        if (!c.kept) continue;
        Value record = kx::valueForKeyPath(readJson(*path), "log").array()->objectAtIndex(0);
        EXPECT_EQ(kx::valueForKeyPath(record, "type"), Value(1));
        EXPECT_EQ(kx::valueForKeyPath(record, "args"), Value(kx::Array::of({"<LogUndescribable>"})));
        EXPECT_EQ(console, c.console >= 1 ? std::vector<std::string>{critical} : std::vector<std::string>{});
    }

    host->analyticsToConsole = true;
    console.clear();
    EXPECT_NO_THROW(kx::_KXLogAnalyticVerbose(kx::kKXAnalyticConfigStart, broken));
    auto path = KXLogger::flushLogNow();
    ASSERT_TRUE(path);
    EXPECT_EQ(kx::valueForKeyPath(readJson(*path), "log.type"), Value(kx::Array::of({210})));
    const std::string analytic =
        "[A] Exception in KXLogAnalyticVerbose: NSInternalInconsistencyException\n    reason: no text\n";
    EXPECT_EQ(console, std::vector<std::string>{analytic});
}

// Dictionaries and arrays are written as JSON values, as they were when logged; what JSON
// cannot hold goes as its text.
TEST_F(LoggerTest, ArgumentsAreKeptAsTheyWereWhenLogged) {
    auto live = kx::Dictionary::of({{"a", 1}, {"list", Value(kx::Array::of({"x", 2}))}});
    auto liveList = kx::Array::of({Value(kx::Dictionary::of({{"k", "v"}})), 3});
    const Value object(std::make_shared<LogUndescribable>());
    kx::_KXLogVerbose(3, "state %@ %@ %@", Value(live), Value(liveList),
                      Value(kx::Dictionary::of({{"object", object}})));
    live->setObjectForKey(2, "a");
    live->objectForKey("list").array()->addObject(Value("later"));
    liveList->removeObjectAtIndex(0);
    auto path = KXLogger::flushLogNow();
    ASSERT_TRUE(path);
    Value args = kx::valueForKeyPath(readJson(*path), "log.args").array()->objectAtIndex(0);
    ASSERT_TRUE(args.isArray());
    ASSERT_EQ(args.array()->count(), 3u);
    EXPECT_EQ(args.array()->objectAtIndex(0),
              Value(kx::Dictionary::of({{"a", 1}, {"list", Value(kx::Array::of({"x", 2}))}})));
    EXPECT_EQ(args.array()->objectAtIndex(1), Value(kx::Array::of({Value(kx::Dictionary::of({{"k", "v"}})), 3})));
    EXPECT_TRUE(args.array()->objectAtIndex(2).isString());
}

// A write that fails answers no path; records wait for a declined user only up to a bound, the
// newest kept; and a quit record that could not be written is taken back on return.
TEST_F(LoggerTest, FailedWritesBoundedWaitingAndATakenBackQuit) {
    // The log folder is a file: nothing can be written into it.
    fs::remove_all(home / "Documents" / "kxlog");
    std::ofstream(home / "Documents" / "kxlog") << "in the way";
    kx::_KXLogVerbose(3, "lost");
    EXPECT_FALSE(KXLogger::flushLogNow());
    EXPECT_EQ(console.back().rfind("Unable to write log records", 0), 0u) << console.back();
    fs::remove(home / "Documents" / "kxlog");
    fs::create_directories(home / "Documents" / "kxlog");

    host->answered = true;
    host->opted = false;
    for (int i = 0; i < 1500; ++i) kx::_KXLogVerbose(3, "waiting %@", i);
    KXLogger::logProvisionalQuit();
    KXLogger::cancelProvisionalQuit();
    host->opted = true;
    auto path = KXLogger::flushLogNow();
    ASSERT_TRUE(path);
    Value log = kx::valueForKeyPath(readJson(*path), "log");
    ASSERT_TRUE(log.isArray());
    ASSERT_GE(log.array()->count(), 999u);
    EXPECT_LE(log.array()->count(), 1000u);
    EXPECT_EQ(kx::valueForKeyPath(log.array()->objectAtIndex(log.array()->count() - 1), "args"),
              Value(kx::Array::of({1499})));
    for (const Value& record : *log.array()) EXPECT_NE(kx::valueForKeyPath(record, "type"), Value(160));
}

// A batch whose write fails is kept for the next write, the newest records within the bound;
// meanwhile a write is tried again after a batch's worth of new records, not with every one.
TEST_F(LoggerTest, AFailedWriteKeepsItsRecordsForTheNext) {
    KXLogger::setLogRecordBatchSize(100);
    fs::remove_all(home / "Documents" / "kxlog");
    std::ofstream(home / "Documents" / "kxlog") << "in the way";
    auto failures = [&] {
        return std::count_if(console.begin(), console.end(),
                             [](const std::string& line) { return line.starts_with("Unable to write log records"); });
    };
    kx::_KXLogVerbose(3, "first %@", 0);
    EXPECT_FALSE(KXLogger::flushLogNow());
    EXPECT_EQ(failures(), 1);
    for (int i = 1; i < 1500; ++i) kx::_KXLogVerbose(3, "more %@", i);
    EXPECT_LE(failures(), 1 + 1500 / 100);
    EXPECT_GE(failures(), 2);

    fs::remove(home / "Documents" / "kxlog");
    fs::create_directories(home / "Documents" / "kxlog");
    auto path = KXLogger::flushLogNow();
    ASSERT_TRUE(path);
    Value log = kx::valueForKeyPath(readJson(*path), "log");
    ASSERT_TRUE(log.isArray());
    EXPECT_EQ(log.array()->count(), 1000u);
    EXPECT_EQ(kx::valueForKeyPath(log.array()->objectAtIndex(0), "args"), Value(kx::Array::of({500})));
    EXPECT_EQ(kx::valueForKeyPath(log.array()->objectAtIndex(999), "args"), Value(kx::Array::of({1499})));
    // Written, the batch starts again: one record, one file.
    kx::_KXLogVerbose(3, "after");
    auto next = KXLogger::flushLogNow();
    ASSERT_TRUE(next);
    EXPECT_EQ(kx::valueForKeyPath(readJson(*next), "log.@count"), Value(1));

    // A single record that failed once reaches the next file.
    fs::remove_all(home / "Documents" / "kxlog");
    std::ofstream(home / "Documents" / "kxlog") << "in the way";
    kx::_KXLogVerbose(3, "kept %@", 7);
    EXPECT_FALSE(KXLogger::flushLogNow());
    fs::remove(home / "Documents" / "kxlog");
    fs::create_directories(home / "Documents" / "kxlog");
    auto retried = KXLogger::flushLogNow();
    ASSERT_TRUE(retried);
    EXPECT_EQ(kx::valueForKeyPath(readJson(*retried), "log.args"), Value(kx::Array::of({Value(kx::Array::of({7}))})));
}

TEST_F(LoggerTest, CrashMarkerAndProvisionalQuitAcrossALifeCycle) {
    auto marker = home / "Documents" / "kxcf";
    auto quitFiles = [&] {
        int n = 0;
        for (const auto& f : logFiles())
            if (kx::valueForKeyPath(readJson(f), "log.type") == Value(kx::Array::of({160}))) ++n;
        return n;
    };
    // Become active, go to the background, come back: no quit record remains.
    KXLogger::watchForCrash();
    EXPECT_TRUE(fs::exists(marker));
    kx::_KXLogVerbose(3, "pending");
    KXLogger::logProvisionalQuit();
    KXLogger::stopWatchingForCrash();
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(quitFiles(), 1);
    KXLogger::cancelProvisionalQuit();
    EXPECT_EQ(quitFiles(), 0);
    EXPECT_EQ(logFiles().size(), 1u);  // the pending record's own file stays

    // Background, then killed: the quit record stays for upload.
    KXLogger::watchForCrash();
    KXLogger::logProvisionalQuit();
    KXLogger::stopWatchingForCrash();
    EXPECT_EQ(quitFiles(), 1);

    // Killed while active: the next launch reports the crash once.
    KXLogger::watchForCrash();
    KXLogger::resetForTesting();
    ASSERT_FALSE(KXLogger::setupLogging());
    KXLogger::checkIfCrashed();
    KXLogger::checkIfCrashed();
    EXPECT_FALSE(fs::exists(marker));
    auto path = KXLogger::flushLogNow();
    ASSERT_TRUE(path);
    EXPECT_EQ(kx::valueForKeyPath(readJson(*path), "log.type"), Value(kx::Array::of({170})));
}

TEST_F(LoggerTest, ProvisionalQuitIsCancelledWhateverTheBatchSize) {
    // With a batch of one record, adding the quit record writes it at once; the quit file must
    // still be the one remembered, or returning to the foreground would leave "App quit" behind.
    for (int size : {0, 1, 2}) {
        SCOPED_TRACE(size);
        KXLogger::setLogRecordBatchSize(size);
        kx::_KXLogVerbose(3, "pending");
        KXLogger::flushLogNow();
        KXLogger::logProvisionalQuit();
        KXLogger::cancelProvisionalQuit();
        for (const auto& f : logFiles())
            EXPECT_NE(kx::valueForKeyPath(readJson(f), "log.type"), Value(kx::Array::of({160}))) << f;
    }
}

TEST_F(LoggerTest, UploadStartsOnlyWithAllFourStorageValues) {
    using Uploads = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* changed;  // "" for none
        Value value;          // absent: the key is missing
        bool started;
        std::string bucketPath;
    };
    const Case cases[] = {
        {"", Value(), true, "logs/app"},
        {"KXOString5", Value(""), false, "logs/app"},
        {"KXOString6", Value(), false, "logs/app"},
        {"KXOString7", Value::null(), false, "logs/app"},
        {"KXOString8", Value(), false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.changed);
        KXLogger::resetForTesting();
        host->uploads.clear();
        host->obfuscated = {
            {"KXOString5", "access"}, {"KXOString6", "secret"}, {"KXOString7", "bucket"}, {"KXOString8", "logs/app"}};
        if (*c.changed) host->obfuscated[c.changed] = c.value;
        EXPECT_EQ(KXLogger::setupLogging(), c.started);
        EXPECT_EQ(KXLogger::setupLogging(), c.started);  // later calls answer the first result
        const Uploads expected = c.started ? Uploads{{"access", "secret"}} : Uploads{};
        EXPECT_EQ(host->uploads, expected);
        EXPECT_EQ(KXLogger::bucketPath(), c.bucketPath);
        EXPECT_TRUE(fs::is_directory(home / "Documents" / "kxlog"));
    }
}

// The host is asked at set-up with no lock of the logger's held: the application's host logs
// when it cannot find an identifier, and a sink may hand that line to another thread that sets
// logging up too and wait for it; that thread answers the set-up's result.
TEST_F(LoggerTest, TheHostIsAskedAtSetUpWithTheLoggerFreeForOtherThreads) {
    struct LoggingHost : TestHost {
        mutable std::atomic<int> asked{0};
        // Logs the first time only: another thread's line would wait for this sink to end.
        Value getKXID() const override {
            if (asked++ == 0) kx::_KXLogVerbose(kx::kKXLogCritical, "Unable to get KXID");
            return {};
        }
    };
    auto logging = std::make_shared<LoggingHost>();
    logging->console = 3;
    KXLogger::setHost(logging);
    KXLogger::resetForTesting();
    kx_test::AskFromAnotherThread ask;
    std::optional<bool> answered;
    std::atomic<bool> otherResult{true};
    kx::KXLogSetConsoleSink([&](std::string_view line) {
        if (ask.asked() > 0 || line.find("Unable to get KXID") == std::string_view::npos) return;
        answered = ask([&] { otherResult = KXLogger::setupLogging(); });
    });
    EXPECT_FALSE(KXLogger::setupLogging());
    ask.finish();
    EXPECT_EQ(answered, std::optional<bool>(true));
    EXPECT_FALSE(otherResult.load());
    EXPECT_TRUE(fs::is_directory(home / "Documents" / "kxlog"));
}

TEST_F(LoggerTest, RecordsBeforeSetUpAreDropped) {
    KXLogger::resetForTesting();
    kx::_KXLogVerbose(1, "early");
    EXPECT_FALSE(KXLogger::flushLogNow());
    ASSERT_FALSE(KXLogger::setupLogging());
    EXPECT_FALSE(KXLogger::flushLogNow());
}

}  // namespace

// A page script calling the bridge every 150 ms after its chain was refused: the line is said
// once, then counted, however many other lines come between; once its repeats stop the count
// is said, in the console and in the records alike.
TEST_F(LoggerTest, ALineSaidAgainAndAgainIsSaidOnceThenCounted) {
    host->report = 1;  // the critical lines are recorded, in one batch
    host->console = 3;
    host->countsRepeats = true;
    auto clock = plat::ManualClock::install();
    const char* refused = "[C] Refused kx_invokeAction: the chain was refused\n";
    auto count = [&](const std::string& line) { return std::count(console.begin(), console.end(), line); };
    for (int i = 0; i < 313; ++i) {
        kx::_KXLogVerbose(1, "Refused %@: the chain was refused", "kx_invokeAction");
        kx::_KXLogVerbose(3, "Invoking action: %@", "open");  // information is said every time
        clock->advance(0.128);
    }
    EXPECT_EQ(count(refused), 1);
    EXPECT_EQ(count("[I] Invoking action: open\n"), 313);
    // Warnings are said each time, even in a row.
    kx::_KXLogVerbose(2, "Slow answer");
    kx::_KXLogVerbose(2, "Slow answer");
    clock->advance(5);
    kx::_KXLogVerbose(2, "Slow answer");
    EXPECT_EQ(count("[W] Slow answer\n"), 3);
    EXPECT_EQ(count("[C] ... 312 more times in 40 s: Refused kx_invokeAction: the chain was refused\n"), 1)
        << "the count is said once the repeats stop";
    // Said again after that: said, not counted.
    kx::_KXLogVerbose(1, "Refused %@: the chain was refused", "kx_invokeAction");
    EXPECT_EQ(count(refused), 2);
    plat::Clock::install(nullptr);
    auto path = KXLogger::flushLogNow();
    ASSERT_TRUE(path);
    auto records = kx::valueForKeyPath(readJson(*path), "log").array();
    ASSERT_TRUE(records);
    int critical = 0;
    for (const Value& r : *records) critical += kx::valueForKeyPath(r, "type") == Value(1);
    EXPECT_EQ(critical, 3) << "the line, its count and the line again";

    // A host that wants every line gets every line.
    host->countsRepeats = false;
    console.clear();
    for (int i = 0; i < 3; ++i) kx::_KXLogVerbose(1, "Refused %@: the chain was refused", "kx_invokeAction");
    EXPECT_EQ(count(refused), 3);
}

// Repeats that never pause have their count said every minute, and what is still counted when
// the application ends is said then: 320 refused calls in 40 s are never one line and no more.
TEST_F(LoggerTest, ACountOfRepeatsThatNeverPauseIsNotLost) {
    host->report = 1;
    host->console = 3;
    host->countsRepeats = true;
    auto clock = plat::ManualClock::install();
    auto count = [&](const std::string& line) { return std::count(console.begin(), console.end(), line); };
    struct Case {
        const char* name;
        int calls;
        double every;
        std::vector<std::string> counts;  // said while they come, then at the end
    };
    const Case cases[] = {
        {"40 s of calls, then the end", 321, 0.125, {"[C] ... 320 more times in 40 s: Refused call\n"}},
        {"130 s of calls without a pause", 131, 1.0,
         {"[C] ... 60 more times in 60 s: Refused call\n", "[C] ... 60 more times in 60 s: Refused call\n",
          "[C] ... 10 more times in 10 s: Refused call\n"}},
        {"one call only", 1, 1.0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        console.clear();
        kx::KXLogRepeats::forget();
        for (int i = 0; i < c.calls; ++i) {
            kx::_KXLogVerbose(1, "Refused %@", "call");
            if (i + 1 < c.calls) clock->advance(c.every);
        }
        kx::KXLogSayRepeatCounts();
        EXPECT_EQ(count("[C] Refused call\n"), 1);
        std::vector<std::string> said;
        for (const std::string& line : console) {
            if (line.starts_with("[C] ...")) said.push_back(line);
        }
        EXPECT_EQ(said, c.counts);
        // Said once: the end does not say it again.
        console.clear();
        kx::KXLogSayRepeatCounts();
        EXPECT_TRUE(console.empty());
    }
    plat::Clock::install(nullptr);
    host->countsRepeats = false;
}

TEST_F(LoggerTest, RecordsAreStampedInUtcToTheMillisecond) {
    struct Case {
        kx::Date date;
        const char* stamp;
    };
    const Case cases[] = {
        {kx::Date{0}, "2001-01-01 00:00:00.000"},
        {kx::Date{1000.75}, "2001-01-01 00:16:40.750"},
        {kx::Date::fromUnix(1709251199.9999), "2024-02-29 23:59:59.999"},  // a part of a millisecond is dropped
        {kx::Date::fromUnix(-1.5), "1969-12-31 23:59:58.500"},
        {kx::Date::fromUnix(253402300799.0), "9999-12-31 23:59:59.000"},
        {kx::Date::fromUnix(253402300800.0), "10000-01-01 00:00:00.000"},
    };
    for (const Case& c : cases) {
        plat::ManualClock::install(c.date);
        kx::_KXLogVerbose(2, "stamped");
    }
    plat::Clock::install(nullptr);
    auto path = KXLogger::flushLogNow();
    ASSERT_TRUE(path);
    Value batch = readJson(*path);
    auto records = batch.dictionary()->objectForKey("log").array();
    ASSERT_TRUE(records);
    ASSERT_EQ(records->count(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        Value date = records->objectAtIndex(i).dictionary()->objectForKey("date");
        ASSERT_TRUE(date.isString());
        EXPECT_EQ(*date.string(), cases[i].stamp) << "case " << i;
    }
}

// A console sink that logs a line itself (as one reporting its own trouble would) is heard after
// the line it writes: its line comes back to the console and to the logger, both of which were
// busy with the line that called it.
TEST_F(LoggerTest, ASinkThatLogsIsHeardAfterTheLineItWrites) {
    struct Case {
        const char* name;
        bool folderInTheWay;  // the batch's write fails, and the logger says so on the console
        std::function<void()> act;
        const char* heard;  // the start of the line the sink answered
    };
    const Case cases[] = {
        {"a line of the engine", false, [] { kx::_KXLogVerbose(2, "Slow answer"); }, "[W] Slow answer\n"},
        {"the logger's failed write", true, [] { EXPECT_FALSE(KXLogger::flushLogNow()); },
         "Unable to write log records"},
    };
    host->console = 3;
    kx::KXLogSetConsoleSink([this](std::string_view line) {
        console.emplace_back(line);
        std::string said(line);
        if (said.ends_with('\n')) said.pop_back();
        if (!said.starts_with("[I] heard ")) kx::_KXLogVerbose(3, "heard %@", said);
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        console.clear();
        fs::remove_all(home / "Documents" / "kxlog");
        if (c.folderInTheWay) {
            kx::_KXLogVerbose(3, "pending");
            console.clear();
            std::ofstream(home / "Documents" / "kxlog") << "in the way";
        } else {
            fs::create_directories(home / "Documents" / "kxlog");
        }
        c.act();
        const auto at = std::find_if(console.begin(), console.end(),
                                     [&](const std::string& line) { return line.starts_with(c.heard); });
        ASSERT_NE(at, console.end());
        ASSERT_NE(at + 1, console.end());
        EXPECT_TRUE((at + 1)->starts_with(std::string("[I] heard ") + c.heard)) << *(at + 1);
    }
    fs::remove_all(home / "Documents" / "kxlog");
}

namespace {

// A sink replaced by another ends with the console's lock let go: what it held may log as it
// goes, on this thread or on one it asks and waits for.
TEST(ConsoleSink, AReplacedSinkEndsWithTheConsoleFreeForOtherThreads) {
    std::vector<std::string> heard;
    kx_test::AskFromAnotherThread ask;
    std::optional<bool> answered;
    auto held = std::make_shared<kx_test::CallsWhenGone>(
        [&] { answered = ask([] { kx::KXLogConsole("said while the old sink went\n"); }); });
    kx::KXLogSetConsoleSink([held](std::string_view) {});
    held.reset();
    kx::KXLogSetConsoleSink([&](std::string_view line) { heard.emplace_back(line); });
    ask.finish();
    kx::KXLogSetConsoleSink(nullptr);
    EXPECT_EQ(answered, std::optional<bool>(true));
    EXPECT_EQ(heard, std::vector<std::string>{"said while the old sink went\n"});
}

}  // namespace
