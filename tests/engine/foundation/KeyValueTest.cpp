#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/foundation/KXKeyValue.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/KXLogHost.h"
#include "engine/foundation/KXLogger.h"
#include "engine/ui/KXStyle.h"
#include "platform/runtime/Dictionary.h"

using kx::Value;

namespace {

struct ConsoleHost : kx::KXLogHost {
    int level = 3;
    int logConsoleLevel() const override { return level; }
};

// Captures console lines at the information level for the duration of a test.
class ConsoleCapture {
public:
    ConsoleCapture() {
        kx::KXLogger::setHost(host);
        kx::KXLogSetConsoleSink([this](std::string_view line) { lines.emplace_back(line); });
    }
    ~ConsoleCapture() {
        kx::KXLogSetConsoleSink(nullptr);
        kx::KXLogger::setHost(nullptr);
    }
    void setLevel(int level) { host->level = level; }
    std::vector<std::string> lines;

private:
    std::shared_ptr<ConsoleHost> host = std::make_shared<ConsoleHost>();
};

TEST(KXEqual, TreatsTwoAbsentValuesAsEqual) {
    EXPECT_TRUE(kx::KXEqual(Value(), Value()));
    EXPECT_FALSE(kx::KXEqual(Value(), Value("")));
    EXPECT_FALSE(kx::KXEqual(Value("x"), Value()));
    EXPECT_TRUE(kx::KXEqual(Value(3), Value(3.0)));
    EXPECT_TRUE(kx::KXEqual(Value(kx::Dictionary::of({{"a", 1}})), Value(kx::Dictionary::of({{"a", 1}}))));
}

TEST(KXValueForKeyPath, LogsInsteadOfRaising) {
    auto inner = kx::Dictionary::of({{"name", "n"}, {"gone", Value::null()}});
    Value root(kx::Dictionary::of({{"inner", Value(inner)}, {"text", "plain"}}));
    struct Case {
        const char* path;
        const char* context;
        Value expected;
        std::string logStart;  // empty: no log line
    };
    const Case cases[] = {
        {"inner.name", "ctx", Value("n"), ""},
        {"inner.none", "ctx", Value(), ""},
        {"inner.gone", "Reading item", Value(),
         "[C] NULL value returned: Reading item\n    Class: NSDictionary\n    Key: inner.gone\n"},
        {"text.length2", "", Value(),
         "[C] Invalid key detected: Getting value for keypath\n    Class: NSDictionary\n    Key: text.length2\n    "
         "Exception: NSUndefinedKeyException\n    Reason: [<NSString "},
    };
    for (const auto& c : cases) {
        ConsoleCapture console;
        EXPECT_EQ(kx::KXValueForKeyPath(root, c.path, c.context), c.expected) << c.path;
        if (c.logStart.empty()) {
            EXPECT_TRUE(console.lines.empty()) << c.path;
        } else {
            ASSERT_EQ(console.lines.size(), 1u) << c.path;
            EXPECT_EQ(console.lines[0].substr(0, c.logStart.size()), c.logStart);
        }
    }
    ConsoleCapture console;
    EXPECT_TRUE(kx::KXValueForKeyPath(Value(), "a.b", "ctx").isAbsent());
    EXPECT_TRUE(console.lines.empty());
}

TEST(KXSetValueForKeyPath, LogsOnceAndLeavesTheObjectUnchanged) {
    auto inner = kx::Dictionary::of({{"n", 1}});
    Value root(kx::Dictionary::of({{"inner", Value(inner)}, {"text", "plain"}}));
    ConsoleCapture console;
    kx::KXSetValueForKeyPath(root, "text.deeper", Value(5), "Saving");
    ASSERT_EQ(console.lines.size(), 1u);
    EXPECT_EQ(console.lines[0].rfind("[C] Invalid key detected: Saving\n    Class: NSDictionary\n    Key: text.deeper\n    ", 0), 0u);
    EXPECT_EQ(kx::KXValueForKeyPath(root, "text"), Value("plain"));

    console.lines.clear();
    kx::KXSetValueForKeyPath(root, "inner.n", Value(2));
    EXPECT_TRUE(console.lines.empty());
    EXPECT_EQ(inner->objectForKey("n"), Value(2));
}

// A key that cannot be set is told in one line naming who holds it: the owner a caller names,
// else a record with a uid (a style, a screen); only an object without either keeps the lines
// that name its class.
TEST(KXSetValueForKeyPath, AKeyPassedOverIsToldWithItsOwnerInOneLine) {
    auto style = std::make_shared<kx::KXStyle>();
    style->setValueForKey(Value("title"), "uid");
    auto nameless = std::make_shared<kx::KXStyle>();
    struct Case {
        const char* name;
        Value target;
        const char* owner;  // null: no owner scope
        std::string line;
    };
    const Case cases[] = {
        {"an owner named by the caller", Value(nameless), "Screen \"news\"",
         "[C] Screen \"news\": the key \"bogus\" is passed over: KXStyle has no such key\n"},
        {"a record with a uid", Value(style), nullptr,
         "[C] KXStyle \"title\": the key \"bogus\" is passed over: KXStyle has no such key\n"},
        {"the innermost owner wins over the uid", Value(style), "Data source \"talks\"",
         "[C] Data source \"talks\": the key \"bogus\" is passed over: KXStyle has no such key\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleCapture console;
        std::optional<kx::KXKeyOwner> owner;
        if (c.owner) owner.emplace(c.owner);
        kx::KXSetValueForKeyPath(c.target, "bogus", Value(1));
        ASSERT_EQ(console.lines.size(), 1u);
        EXPECT_EQ(console.lines[0], c.line);
    }
    ConsoleCapture console;
    kx::KXSetValueForKeyPath(Value(nameless), "bogus", Value(1));
    ASSERT_EQ(console.lines.size(), 1u);
    EXPECT_EQ(console.lines[0].rfind("[C] Invalid key detected: Setting value for keypath\n    Class: KXStyle\n    Key: bogus\n    ", 0), 0u)
        << console.lines[0];
}

}  // namespace

// A record with a key of each number kind, as a data source's policy and expiry are.
class NumberKeys : public kx::Object {
    KX_DECLARE_CLASS(NumberKeys)
public:
    int policy = 4;
    unsigned count = 2;
    double expiry = 600;
};
KX_CLASS(NumberKeys, kx::Object) {
    c.field("policy", &NumberKeys::policy);
    c.field("count", &NumberKeys::count);
    c.field("expiry", &NumberKeys::expiry);
}

namespace {

// Text given to a number key is set only where it says a number the key holds, whole; any other
// text (and any value that is no number) is passed over with one line naming the owner and the
// key, and the key keeps what it had. Key-value coding read "12abc" as 12 and ".", "-", a blank
// or "0x10" as 0, with no line.
TEST(KXSetValueForKeyPath, TextForANumberKeyIsSetOnlyWhereItSaysTheNumber) {
    struct Case {
        const char* key;
        Value given;
        Value after;      // what the key holds afterwards
        const char* not_;  // what the line says the value is not; null: no line
    };
    const Case cases[] = {
        {"policy", Value("3"), Value(3), nullptr},
        {"policy", Value(" 12 "), Value(12), nullptr},
        {"policy", Value("12.0"), Value(12), nullptr},
        {"policy", Value(5), Value(5), nullptr},
        {"expiry", Value("1.5e2"), Value(150.0), nullptr},
        {"expiry", Value("-0.25"), Value(-0.25), nullptr},
        {"policy", Value("abc"), Value(4), "a number"},
        {"policy", Value("12abc"), Value(4), "a number"},
        {"policy", Value("0x10"), Value(4), "a number"},
        {"policy", Value("."), Value(4), "a number"},
        {"policy", Value("-"), Value(4), "a number"},
        {"policy", Value(" "), Value(4), "a number"},
        {"policy", Value("1.5"), Value(4), "a whole number"},
        {"policy", Value("1e30"), Value(4), "a whole number"},
        {"count", Value("-1"), Value(2), "a whole number of 0 or more"},
        {"expiry", Value("inf"), Value(600.0), "a number"},
        {"expiry", Value("nan"), Value(600.0), "a number"},
        {"expiry", Value("1e400"), Value(600.0), "a number"},
        {"expiry", Value("0x10"), Value(600.0), "a number"},
        {"expiry", Value(kx::Dictionary::of({{"a", 1}})), Value(600.0), "a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " given " + c.given.description());
        auto record = std::make_shared<NumberKeys>();
        ConsoleCapture console;
        kx::KXKeyOwner owner("Data source \"news\"");
        kx::KXSetValueForKeyPath(Value(record), c.key, c.given);
        EXPECT_EQ(record->valueForKey(c.key), c.after);
        if (!c.not_) {
            EXPECT_TRUE(console.lines.empty());
            continue;
        }
        ASSERT_EQ(console.lines.size(), 1u);
        const std::string shown = c.given.isString() ? "\"" + c.given.str() + "\"" : "a dictionary";
        EXPECT_EQ(console.lines[0].rfind(std::string("[W] Data source \"news\": the key \"") + c.key +
                                             "\" is passed over: " + shown + " is not " + c.not_ +
                                             "; it keeps ",
                                         0),
                  0u)
            << console.lines[0];
    }
}

TEST(KXLogVerbose, FiltersByConsoleLevelAndPrefixes) {
    ConsoleCapture console;
    console.setLevel(2);
    kx::_KXLogVerbose(1, "one %@", "a");
    kx::_KXLogVerbose(2, "two %@\n", 2);
    kx::_KXLogVerbose(3, "three");
    console.setLevel(-1);
    kx::_KXLogVerbose(1, "hidden");
    console.setLevel(9);
    kx::_KXLogVerbose(7, "odd");
    EXPECT_EQ(console.lines, (std::vector<std::string>{"[C] one a\n", "[W] two 2\n", "[?] odd\n"}));
}

}  // namespace
