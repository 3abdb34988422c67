#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/config/KXSerialize.h"
#include "engine/ui/KXStyle.h"
#include "engine/config/KXSerializeInfo.h"
#include "support/ConsoleLogCapture.h"
#include "platform/foundation/PropertyList.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Dictionary.h"

using kx::Array;
using kx::Data;
using kx::Dictionary;
using kx::KXSerialize;
using kx::Value;

// A small record of this test only: one of each kind of field.
class TestRecord : public kx::Object, public kx::KXSerializeInfo {
    KX_DECLARE_CLASS(TestRecord)
public:
    std::optional<std::string> uid;
    std::optional<std::string> title;
    int count = 0;
    bool flag = false;
    kx::Ref<Array> items = Array::make();
    kx::Ref<Dictionary> props = Dictionary::make();
    kx::Ref<TestRecord> child;
    // The containers the last constructed record made, to see that reading keeps them.
    static inline Array* lastItems = nullptr;
    static inline Dictionary* lastProps = nullptr;
    TestRecord() {
        lastItems = items.get();
        lastProps = props.get();
    }

    const std::vector<std::string>& serializableProperties() const override {
        static const std::vector<std::string> keys{"uid", "title", "count", "flag", "items", "props", "child"};
        return keys;
    }
    bool isEqual(const Object& other) const override { return kx::KXRecordIsEqual(*this, other); }
    std::size_t hash() const override { return kx::KXRecordHash(*this); }
};

KX_CLASS(TestRecord, kx::Object) {
    c.field("uid", &TestRecord::uid);
    c.field("title", &TestRecord::title);
    c.field("count", &TestRecord::count);
    c.field("flag", &TestRecord::flag);
    c.readonlyField("items", &TestRecord::items);
    c.readonlyField("props", &TestRecord::props);
    c.field("child", &TestRecord::child);
    c.conforms(kx::kKXSerializeInfo);
}

// A record of number fields of each width, told of the values its reader refuses.
class NumberRecord : public kx::Object, public kx::KXSerializeInfo {
    KX_DECLARE_CLASS(NumberRecord)
public:
    std::int32_t whole = -1;
    std::uint32_t count = 3;
    double real = 0.5;
    float narrow = 0.25f;
    std::vector<std::string> refused;

    const std::vector<std::string>& serializableProperties() const override {
        static const std::vector<std::string> keys{"whole", "count", "real", "narrow"};
        return keys;
    }
    void valueRefusedForKey(std::string_view key, const Value& value) override {
        refused.push_back(std::string(key) + "=" + value.description());
    }
};

KX_CLASS(NumberRecord, kx::Object) {
    c.field("whole", &NumberRecord::whole);
    c.field("count", &NumberRecord::count);
    c.field("real", &NumberRecord::real);
    c.field("narrow", &NumberRecord::narrow);
    c.conforms(kx::kKXSerializeInfo);
}

// Registered by name but not storable: a configuration must not be able to create it.
class NotStorable : public kx::Object {
    KX_DECLARE_CLASS(NotStorable)
public:
    int count = 0;
};
KX_CLASS(NotStorable, kx::Object) { c.field("count", &NotStorable::count); }

namespace {

Data bytesOf(std::string_view s) { return Data(s.data(), s.size()); }

TEST(KXSerialize, EmptyRecordWritesOnlyItsClass) {
    auto r = std::make_shared<TestRecord>();
    Value plist = KXSerialize::propertyListFromObject(Value(r));
    auto dict = plist.dictionary();
    ASSERT_TRUE(dict);
    // The counters and flag are present scalars; the absent strings and child are left out.
    std::vector<Value> keys = dict->allKeys();
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.front(), Value("KXClass"));
    EXPECT_EQ(dict->objectForKey("KXClass"), Value("TestRecord"));
    EXPECT_FALSE(dict->contains("uid"));
    EXPECT_FALSE(dict->contains("child"));
    EXPECT_EQ(dict->objectForKey("flag"), Value(false));
}

TEST(KXSerialize, WritesValuesAndAbbreviates) {
    std::string hundred(100, 'a');
    struct Case {
        Value in;
        bool abbreviated;
        Value out;
    };
    const Case cases[] = {
        {Value(hundred), true, Value(hundred)},
        {Value(hundred + "b"), true, Value(hundred + "...")},
        {Value(hundred + "b"), false, Value(hundred + "b")},
        {Value(Data("abcde", 5)), true, Value("[data: 5 bytes]")},
        {Value(Data("abcde", 5)), false, Value(Data("abcde", 5))},
        {Value(), false, Value::null()},
        {Value(std::make_shared<NotStorable>()), false, Value("[Unsupported Object]")},
        {Value(3.5), true, Value(3.5)},
    };
    for (const Case& c : cases) EXPECT_EQ(KXSerialize::propertyListFromObjectAbbreviated(c.in, c.abbreviated), c.out) << c.in;
    // A cut never splits a composed character: the accent stays with its letter.
    std::string composed = std::string(99, 'a') + "e\xCC\x81" + "zz";
    EXPECT_EQ(KXSerialize::propertyListFromObjectAbbreviated(Value(composed), true),
              Value(std::string(99, 'a') + "e\xCC\x81" + "..."));
}

TEST(KXSerialize, ReadsRecordsRefillingContainersInPlace) {
    log_test::ConsoleLogCapture log;
    auto plist = Dictionary::of({
        {"KXClass", "TestRecord"},
        {"uid", "r1"},
        {"count", true},  // a boolean read into a number field
        {"items", Value(Array::of({1, 2}))},
        {"props", Value(Dictionary::of({{"k", "v"}}))},
        {"child", Value(Dictionary::of({{"KXClass", "TestRecord"}, {"title", "inner"}}))},
    });
    Value v = KXSerialize::objectFromPropertyList(Value(plist));
    auto r = v.as<TestRecord>();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->uid, "r1");
    EXPECT_EQ(r->count, 1);
    EXPECT_EQ(Value(r->items), Value(Array::of({1, 2})));
    EXPECT_EQ(r->props->objectForKey("k"), Value("v"));
    ASSERT_TRUE(r->child);
    EXPECT_EQ(r->child->title, "inner");
    EXPECT_TRUE(log.lines.empty());
}

// A number field takes a number it holds as it is, or text that reads wholly as one; anything
// else (text read by its leading value, a number that would wrap or lose its fraction, a
// container) leaves the field as it was, with a warning, and the record is told.
TEST(KXSerialize, NumberFieldsTakeOnlyNumbersTheyHold) {
    struct Case {
        const char* key;
        Value value;
        bool taken;
        double expected;  // the field afterwards
    };
    const Case cases[] = {
        {"whole", Value(-7), true, -7},
        {"whole", Value(" 42 "), true, 42},
        {"whole", Value(2147483647), true, 2147483647},
        {"whole", Value(std::int64_t{4294967303}), false, -1},
        {"whole", Value("4294967303"), false, -1},
        {"whole", Value(7.5), false, -1},
        {"whole", Value("12abc"), false, -1},
        {"whole", Value(""), false, -1},
        {"count", Value(true), true, 1},
        {"count", Value(7.0), true, 7},
        {"count", Value(-1), false, 3},
        {"count", Value(std::int64_t{4294967297}), false, 3},
        {"real", Value("north"), false, 0.5},
        {"real", Value("-12.25e1"), true, -122.5},
        {"real", Value("0x10"), false, 0.5},
        {"real", Value("nan"), false, 0.5},
        {"real", Value(Array::of({1})), false, 0.5},
        {"narrow", Value("1.5"), true, 1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.value.description());
        log_test::ConsoleLogCapture log;
        auto plist = Dictionary::of({{"KXClass", "NumberRecord"}, {c.key, c.value}});
        auto r = KXSerialize::objectFromPropertyList(Value(plist)).as<NumberRecord>();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->valueForKey(c.key).doubleValue(), c.expected);
        if (c.taken) {
            EXPECT_TRUE(r->refused.empty());
            EXPECT_TRUE(log.lines.empty());
        } else {
            EXPECT_EQ(r->refused, std::vector<std::string>{std::string(c.key) + "=" + c.value.description()});
            EXPECT_EQ(log.count("Value for " + std::string(c.key) + " of NumberRecord refused: "), 1);
        }
    }
}

// The configuration's own records read their numbers the same way: a test code of -1 does not
// wrap to 4294967295, a word is no expiry, a too-wide file count is no count.
TEST(KXSerialize, ConfigurationRecordsKeepTheirDefaultsForNumbersTheyCannotHold) {
    struct Case {
        const char* className;
        const char* key;
        Value value;
        Value expected;
        bool refused;
    };
    const Case cases[] = {
        {"KXConfiguredAction", "visibleTest", Value(-1), Value(0), true},
        {"KXTabDefinition", "visibleTest", Value("2x"), Value(0), true},
        {"KXLookup", "matchOperator", Value("equals"), Value(1), true},
        {"KXResourceDefinition", "expiry", Value("soon"), Value(0), true},
        {"KXConfig", "logMaxFiles", Value(std::int64_t{4294967496}), Value(200), true},
        {"KXResourceDefinition", "expiry", Value("3600"), Value(3600), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.className) + "." + c.key);
        log_test::ConsoleLogCapture log;
        auto plist = Dictionary::of({{"KXClass", c.className}, {c.key, c.value}});
        Value record = KXSerialize::objectFromPropertyList(Value(plist));
        ASSERT_TRUE(record.object());
        EXPECT_EQ(record.object()->valueForKey(c.key), c.expected);
        EXPECT_EQ(log.count("Value for " + std::string(c.key) + " of " + c.className + " refused"),
                  c.refused ? 1 : 0);
    }
}

TEST(KXSerialize, KeepsTheRecordsOwnContainerInstances) {
    auto plist = Dictionary::of({{"KXClass", "TestRecord"},
                                 {"items", Value(Array::make({Value("x")}, false))},
                                 {"props", Value(Dictionary::of({{"a", 1}}))}});
    auto r = KXSerialize::objectFromPropertyList(Value(plist)).as<TestRecord>();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->items.get(), TestRecord::lastItems);
    EXPECT_EQ(r->props.get(), TestRecord::lastProps);
    EXPECT_TRUE(r->items->isMutable());
    EXPECT_EQ(Value(r->items), Value(Array::of({"x"})));
    EXPECT_EQ(r->props->objectForKey("a"), Value(1));
}

// A key a record lacks is told once, in one line, however many attempts it took (a plain value
// fails setting; a container fails reading the current value, then setting), and the rest is kept.
TEST(KXSerialize, UndeclaredKeysAreToldOnceAndTheRestIsKept) {
    for (const Value& value : {Value("x"), Value(Array::of({1})), Value(Dictionary::of({{"a", 1}}))}) {
        log_test::ConsoleLogCapture log;
        auto plist = Dictionary::of({{"KXClass", "TestRecord"}, {"bogus", value}, {"title", "kept"}});
        auto r = KXSerialize::objectFromPropertyList(Value(plist)).as<TestRecord>();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->title, "kept");
        EXPECT_EQ(log.count("[C] TestRecord: the key \"bogus\" is passed over: it has no such key\n"), 1)
            << value.description() << "\n" << log.all();
        EXPECT_EQ(log.lines.size(), 1u) << log.all();
    }
}

// A record without a uid (a layout's leaf) is named by the record with a uid it is read within.
TEST(KXSerialize, ARecordWithoutAUidIsNamedByTheRecordItIsReadWithin) {
    log_test::ConsoleLogCapture log;
    auto leaf = Dictionary::of({{"KXClass", "KXLayoutLeaf"}, {"marginLft", 4}});
    auto split = Dictionary::of({{"KXClass", "KXLayoutSplit"}, {"children", Value(Array::of({Value(leaf)}))}});
    auto layout = Dictionary::of({{"KXClass", "KXLayout"}, {"uid", "rows"}, {"root", Value(split)}});
    ASSERT_TRUE(KXSerialize::objectFromPropertyList(Value(layout)).isObject());
    EXPECT_EQ(log.count("[C] KXLayoutLeaf in KXLayout \"rows\": the key \"marginLft\" is passed over: it has no such "
                        "key\n"),
              1)
        << log.all();
    EXPECT_EQ(log.lines.size(), 1u) << log.all();
}

// A record with a uid is named in one line per key it refuses, the record's class and uid with
// the key, however many attempts the key took.
TEST(KXSerialize, AKeyARecordWithAUidRefusesIsToldInOneLineNamingIt) {
    for (const Value& value : {Value("x"), Value(Array::of({1})), Value(Dictionary::of({{"a", 1}}))}) {
        log_test::ConsoleLogCapture log;
        auto plist = Dictionary::of({{"KXClass", "KXStyle"}, {"uid", "title"}, {"fontSizze", value}, {"fontSize", 14}});
        auto style = KXSerialize::objectFromPropertyList(Value(plist)).as<kx::KXStyle>();
        ASSERT_TRUE(style);
        EXPECT_EQ(log.count("KXStyle \"title\": the key \"fontSizze\" is passed over: it has no such key"), 1)
            << value.description() << "\n" << log.all();
        EXPECT_EQ(log.count("Error deserializing"), 0) << log.all();
    }
}

TEST(KXSerialize, CreatesOnlySerializableClassesAndKeepsTheOthersAsTheyCame) {
    for (const char* name : {"NotStorable", "NoSuchClass", "NSOperationQueue"}) {
        log_test::ConsoleLogCapture log;
        auto plist = Dictionary::of({{"KXClass", name}, {"count", 3}});
        Value read = KXSerialize::objectFromPropertyList(Value(plist));
        // Nothing is created: the record stays the property list it was, and writes back as it.
        ASSERT_TRUE(read.dictionary()) << name;
        EXPECT_EQ(read, Value(plist)) << name;
        EXPECT_EQ(KXSerialize::propertyListFromObject(read), Value(plist)) << name;
        EXPECT_EQ(log.count("[W] KXClass object kept as its property list"), 1) << name;
    }
    // Inside a list, the element that cannot be made keeps its place among the others.
    log_test::ConsoleLogCapture log;
    auto list = Array::of({Value(Dictionary::of({{"KXClass", "NotStorable"}})),
                           Value(Dictionary::of({{"KXClass", "TestRecord"}, {"uid", "ok"}}))});
    auto out = KXSerialize::objectFromPropertyList(Value(list)).array();
    ASSERT_TRUE(out);
    ASSERT_EQ(out->count(), 2u);
    EXPECT_EQ(out->objectAtIndex(0).dictionary()->objectForKey("KXClass"), Value("NotStorable"));
    EXPECT_EQ(out->objectAtIndex(1).as<TestRecord>()->uid, "ok");
}

TEST(KXSerialize, EqualsAndEquivalent) {
    auto a = std::make_shared<TestRecord>();
    auto b = std::make_shared<TestRecord>();
    a->uid = "a";
    b->uid = "b";
    a->title = b->title = "same";
    EXPECT_FALSE(KXSerialize::objectEqualsObject(Value(a), Value(b)));
    EXPECT_TRUE(KXSerialize::objectEquivalentToObject(Value(a), Value(b)));
    b->uid = "a";
    EXPECT_TRUE(Value(a) == Value(b));
    EXPECT_EQ(a->hash(), b->hash());
    b->child = std::make_shared<TestRecord>();
    EXPECT_FALSE(Value(a) == Value(b));
    log_test::ConsoleLogCapture log;
    EXPECT_TRUE(KXSerialize::objectEqualsObject(Value(), Value()));
    EXPECT_EQ(log.count("[I] Object comparison both nil"), 1);
    EXPECT_FALSE(KXSerialize::objectEqualsObject(Value(a), Value()));
    // Plain values compare by value, not as records without keys.
    EXPECT_FALSE(KXSerialize::objectEqualsObject(Value("x"), Value("y")));
}

TEST(KXSerialize, SniffsTheClassFromTheFirstBytes) {
    std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                       "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n";
    std::string record = head + "<dict>\n\t<key>KXClass</key>\n\t<string>KXConfig</string>\n</dict>\n</plist>\n";
    // Cut so that the window ends inside the class name.
    std::string longName = head + "<dict>\n\t<key>KXClass</key>\n\t<string>" + std::string(200, 'K') + "</string>";
    // Non-ASCII text whose last character straddles the window's end.
    std::string accented = head + "<dict>\n\t<key>KXClass</key>\n\t<string>KXConfig</string>\n\t<key>name</key>\n\t<string>";
    while (accented.size() < KXSerialize::kSniffLength - 1) accented += "\xC3\xA9";
    if (accented.size() == KXSerialize::kSniffLength) accented.pop_back(), accented.pop_back(), accented += "x\xC3\xA9";
    accented += "</string>";
    ASSERT_EQ(static_cast<unsigned char>(accented[KXSerialize::kSniffLength - 1]), 0xC3u);
    struct Case {
        std::string bytes;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {record, "KXConfig"},
        {head + "<dict>\n\t<key>a</key>\n\t<string>b</string>\n</dict>\n</plist>\n", "NSDictionary"},
        {head + "<array>\n\t<string>b</string>\n</array>\n</plist>\n", "NSArray"},
        {head + "<string>b</string>\n</plist>\n", std::nullopt},
        {longName, std::nullopt},
        {accented, "KXConfig"},
        {std::string("\x62\x70\x6c\x69\x73\x74\x30\x30\xd1\x01\x02\x57\x4b\x58\x43\x6c\x61\x73\x73\x58\x4b\x58\x43"
                     "\x6f\x6e\x66\x69\x67\x08\x0b\x13\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00"
                     "\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x1c", 63),
         std::nullopt},
        {"", std::nullopt},
        // Spaces between elements are not removed: the class entry is not recognised as such.
        {head + "<dict> <key>KXClass</key><string>X</string></dict></plist>", "NSDictionary"},
    };
    for (const Case& c : cases) EXPECT_EQ(KXSerialize::classNameFromSerializedData(bytesOf(c.bytes)), c.name) << c.bytes;
    // The binary list parses but is never read back as an object.
    std::optional<Value> parsed = plat::PropertyList::read(bytesOf(cases[6].bytes));
    EXPECT_TRUE(parsed.has_value());
    EXPECT_TRUE(KXSerialize::objectFromData(bytesOf(cases[6].bytes)).isAbsent());
    EXPECT_TRUE(KXSerialize::textIsPresentInSerializedDataWithinLength("KXClass", bytesOf(record), 300));
    EXPECT_FALSE(KXSerialize::textIsPresentInSerializedDataWithinLength("KXConfig", bytesOf(record), 100));
    EXPECT_TRUE(KXSerialize::textIsPresentInSerializedDataWithinLength("zz", bytesOf("\xff\xfe"), 300));
    EXPECT_FALSE(KXSerialize::textIsPresentInSerializedDataAtPathWithinLength("x", "/nonexistent/file", 300));
}

TEST(KXSerialize, DataRoundTripKeepsTheGraph) {
    auto r = std::make_shared<TestRecord>();
    r->uid = "r";
    r->count = -4;
    r->flag = true;
    r->items->addObject(Value(Dictionary::of({{"KXClass", "TestRecord"}, {"uid", "dict-read-as-record"}})));
    r->child = std::make_shared<TestRecord>();
    r->child->title = "c";
    auto data = KXSerialize::dataFromObject(Value(r));
    ASSERT_TRUE(data);
    EXPECT_EQ(KXSerialize::classNameFromSerializedData(*data), "TestRecord");
    Value back = KXSerialize::objectFromData(*data);
    auto r2 = back.as<TestRecord>();
    ASSERT_TRUE(r2);
    EXPECT_EQ(r2->child->title, "c");
    EXPECT_TRUE(r2->flag);
    // The dictionary that looked like a record was read back as one.
    EXPECT_TRUE(r2->items->objectAtIndex(0).as<TestRecord>());
    // From then on the graph is stable: written again, read, written once more, the same bytes.
    auto again = KXSerialize::dataFromObject(back);
    ASSERT_TRUE(again);
    auto third = KXSerialize::dataFromObject(KXSerialize::objectFromData(*again));
    ASSERT_TRUE(third);
    EXPECT_EQ(third->view(), again->view());
}

TEST(KXSerialize, DescriptionIsTheAbbreviatedListOnIndentedLines) {
    auto r = std::make_shared<TestRecord>();
    r->uid = "d";
    std::string text = KXSerialize::kxDescription(Value(r));
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_NE(text.find("{\r        KXClass = TestRecord;"), std::string::npos) << text;
}

}  // namespace
