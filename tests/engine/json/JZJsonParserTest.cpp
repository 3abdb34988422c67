// The parser: what it builds, the exact error trace for each way input can be wrong, nesting
// limits and hostile input.
#include <gtest/gtest.h>

#include "JsonTestSupport.h"
#include "engine/foundation/JZJsonParser.h"
#include "engine/foundation/KXOrderedDictionary.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Decimal.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/MadeBound.h"

#include <cmath>
#include <cstdlib>
#include <thread>

namespace kx {
namespace {

using jsontest::ExactBuffer;
using jsontest::Trace;
using jsontest::traceOf;

Value parse(JZJsonParser& parser, const std::optional<std::string>& text, bool containerOnly) {
    if (!text) return containerOnly ? parser.objectWithString(std::nullopt) : parser.fragmentWithString(std::nullopt);
    ExactBuffer buffer(*text);
    return containerOnly ? parser.objectWithString(buffer.view()) : parser.fragmentWithString(buffer.view());
}

struct ErrorCase {
    const char* name;
    std::optional<std::string> input;
    Trace trace;
    bool containerOnly = false;
    std::uint32_t maxDepth = 512;
};

const char* const kInArray = "Expected value while parsing array";
const char* const kBroken = "Broken unicode character";

TEST(JZJsonParser, EachFailureLeavesItsTraceInnermostFirst) {
    const std::vector<ErrorCase> cases = {
        {"nil", std::nullopt, {{12, "Input was 'nil'"}}},
        {"empty", "", {{11, "Unexpected end of string"}}},
        {"blank", " \n\t", {{11, "Unexpected end of string"}}},
        {"plus", "+1", {{2, "Leading + disallowed in number"}}},
        {"leading zero", "[01]", {{2, "Leading 0 disallowed in number"}, {3, kInArray}}},
        {"lone minus", "-", {{2, "No digits after initial minus"}}},
        {"minus letter", "-x", {{2, "No digits after initial minus"}}},
        {"point exponent", "1.e5", {{2, "No digits after decimal point"}}},
        {"point at end", "1.", {{2, "No digits after decimal point"}}},
        {"exponent sign only", "1e+", {{2, "No digits after exponent"}}},
        {"exponent out of range", "1e999999", {{2, "Failed creating decimal instance"}}},
        {"unknown", "@", {{3, "Unrecognised leading character"}}},
        {"true", "tru", {{3, "Expected 'true'"}}},
        {"false", "falsy", {{3, "Expected 'false'"}}},
        {"null", "nul", {{3, "Expected 'null'"}}},
        {"double comma", "[1,,2]", {{3, "Unrecognised leading character"}, {3, kInArray}}},
        {"missing array comma", "[1 2]", {{3, "Expected ',' or ']' after array element"}}},
        {"key not string", "{1:2}", {{3, "Object key string expected"}}},
        {"bad key escape", "{\"a\\q\":1}", {{8, "Illegal escape sequence '0x71'"}, {3, "Object key string expected"}}},
        {"missing colon", "{\"a\" 1}", {{3, "Expected ':' separating key and value"}}},
        {"missing colon at end", "{\"a\"", {{3, "Expected ':' separating key and value"}}},
        {"missing value", "{\"a\":}", {{3, "Unrecognised leading character"}, {3, "Object value expected for key: a"}}},
        {"missing object comma", "{\"a\":1 \"b\":2}", {{3, "Expected ',' or '}' after object member"}}},
        {"scalar as container", "\"s\"", {{4, "Valid fragment, but not JSON"}}, true},
        {"number as container", "12", {{4, "Valid fragment, but not JSON"}}, true},
        {"control character", "\"a\x01\"", {{5, "Unescaped control character '0x1'"}}},
        {"line feed", "[\"a\nb\"]", {{5, "Unescaped control character '0xa'"}, {3, kInArray}}},
        {"nul byte", std::string("\"a\0b\"", 5), {{5, "Unescaped control character '0x0'"}}},
        {"short quad", "\"\\u12\"", {{6, "Missing hex digit in quad"}, {6, "Missing hex quad"}, {6, kBroken}}},
        {"quad at end", "\"\\u1", {{6, "Missing hex digit in quad"}, {6, "Missing hex quad"}, {6, kBroken}}},
        {"lone high surrogate", "\"\\ud800\"", {{6, "Missing low character in surrogate pair"}, {6, kBroken}}},
        {"high surrogate then escape", "\"\\uD800\\n\"", {{6, "Missing low character in surrogate pair"}, {6, kBroken}}},
        {"short low quad", "\"\\ud800\\u12\"",
         {{6, "Missing hex digit in quad"}, {6, "Missing low character in surrogate pair"}, {6, kBroken}}},
        {"low not surrogate", "\"\\ud800\\u0041\"", {{6, "Invalid low surrogate char"}, {6, kBroken}}},
        {"two highs", "\"\\ud800\\udbff\"", {{6, "Invalid low surrogate char"}, {6, kBroken}}},
        {"lone low surrogate", "\"\\udc00\"", {{6, "Invalid high character in surrogate pair"}, {6, kBroken}}},
        {"too deep", "[[[1]]]", {{7, "Nested too deep"}, {3, kInArray}, {3, kInArray}}, false, 2},
        {"bad escape", "\"\\x\"", {{8, "Illegal escape sequence '0x78'"}}},
        {"array trailing comma", "[1,]", {{9, "Trailing comma disallowed in array"}}},
        {"object trailing comma", "{\"a\":1 , }", {{9, "Trailing comma disallowed in object"}}},
        {"garbage", "[1] x", {{10, "Garbage after JSON"}}},
        {"two values", "1 2", {{10, "Garbage after JSON"}}},
        {"open array", "[", {{11, "End of input while parsing array"}}},
        {"array after value", "[1", {{11, "End of input while parsing array"}}},
        {"array after comma", "[1, ", {{11, "End of input while parsing array"}}},
        {"open object", "{", {{11, "End of input while parsing object"}}},
        {"object after value", "{\"a\":1", {{11, "End of input while parsing object"}}},
        {"object after comma", "{\"a\":1,", {{11, "End of input while parsing object"}}},
        {"value at end", "{\"a\":", {{11, "Unexpected end of string"}, {3, "Object value expected for key: a"}}},
        {"open string", "\"abc", {{11, "Unexpected EOF while parsing string"}}},
        {"backslash at end", "\"abc\\", {{11, "Unexpected EOF while parsing string"}}},
        {"invalid byte", "[\"ab\xff\"]", {{3, "Invalid UTF-8 byte '0xff' in string"}, {3, kInArray}}},
        {"encoded surrogate", "\"\xed\xa0\x80\"", {{3, "Invalid UTF-8 byte '0xed' in string"}}},
        {"overlong slash", "\"\xc0\xaf\"", {{3, "Invalid UTF-8 byte '0xc0' in string"}}},
        {"cut sequence", "\"\xe2\x82\"", {{3, "Invalid UTF-8 byte '0xe2' in string"}}},
        {"cut at end", "\"\xf0\x9f\x98", {{3, "Invalid UTF-8 byte '0xf0' in string"}}},
        // The same past the first sixteen bytes of a string, which are looked at together.
        {"control character far in", "\"0123456789abcdefghij\x1f" "0123456789abcdefghij\"", {{5, "Unescaped control character '0x1f'"}}},
        {"invalid byte far in", "[\"0123456789abcdefghij\x80" "0123456789abcdefghij\"]", {{3, "Invalid UTF-8 byte '0x80' in string"}, {3, kInArray}}},
        {"open string far in", "\"0123456789abcdefghijklmnopqrstuvwxyz", {{11, "Unexpected EOF while parsing string"}}},
        {"outer frames add theirs", "{\"k\":[1,{\"x\":tru}]}",
         {{3, "Expected 'true'"}, {3, "Object value expected for key: x"}, {3, kInArray}, {3, "Object value expected for key: k"}}},
        {"frame failing itself adds only outer", "{\"a\":[1,]}",
         {{9, "Trailing comma disallowed in array"}, {3, "Object value expected for key: a"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JZJsonParser parser;
        parser.setMaxDepth(c.maxDepth);
        EXPECT_TRUE(parse(parser, c.input, c.containerOnly).isAbsent());
        EXPECT_EQ(traceOf(parser), c.trace);
    }
}

TEST(JZJsonParser, ReusedParserStartsFromAClearTrace) {
    JZJsonParser parser;
    EXPECT_TRUE(parser.fragmentWithString("[1,]").isAbsent());
    EXPECT_EQ(parser.errorTrace()->count(), 1u);
    EXPECT_EQ(parser.fragmentWithString("[1]").array()->count(), 1u);
    EXPECT_EQ(parser.errorTrace()->count(), 0u);
    EXPECT_EQ(parser.depth(), 0u);

    // Nothing of a failure deep inside containers reaches the next document.
    EXPECT_TRUE(parser.fragmentWithString(R"({"x":[[1,{"a":[2,)").isAbsent());
    Value v = parser.fragmentWithString(R"([[3],{"b":[4]}])");
    ASSERT_TRUE(v.isArray());
    const Value expected(Array::of({Value(Array::of({3})), Value(Dictionary::of({{"b", Value(Array::of({4}))}}))}));
    EXPECT_TRUE(v == expected) << v.description();
    EXPECT_EQ(parser.depth(), 0u);
}

TEST(JZJsonParser, NumbersAreExactDecimalsAndLiteralsKeepTheirKind) {
    JZJsonParser parser;
    Value v = parser.fragmentWithString("[0.1, 1, -0, 12.50, 1E2, 123456789012345678901234567890, true, false, null]");
    Ref<Array> a = v.array();
    ASSERT_TRUE(a);
    const char* const decimals[] = {"0.1", "1", "0", "12.5", "100", "123456789012345678901234567890"};
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(decimals[i]);
        ASSERT_TRUE((*a)[i].isDecimal());
        EXPECT_EQ((*a)[i].decimal()->toString(), decimals[i]);
    }
    EXPECT_EQ(*(*a)[0].decimal(), *Decimal::parse("0.1"));
    EXPECT_TRUE((*a)[6].isBoolean());
    EXPECT_TRUE((*a)[6].boolValue());
    EXPECT_TRUE((*a)[7].isBoolean());
    EXPECT_FALSE((*a)[7].boolValue());
    EXPECT_TRUE((*a)[8].isNull());
}

// The reader makes most numbers from the digits it checks, and hands the rest to Decimal::parse:
// both roads must give the value Decimal::parse gives the text, around every edge of the
// shorter one (19 digits, the exponent's range before and after trailing zeros move into it).
TEST(JZJsonParser, NumbersTakenAsTheyAreCheckedEqualTheGeneralReading) {
    const char* const texts[] = {
        "0", "-0", "0.0", "-0.0", "0e5", "-0E-5", "7", "-7", "12.50", "-100.00", "0.000125", "1e2", "1E+2",
        "179.5e-2", "-3.25E1", "1234567890123456789", "9999999999999999999", "-9999999999999999999",
        "18446744073709551615", "10000000000000000000", "12345678901234567890.5", "0.1234567890123456789",
        "0.00000000000000000001", "1e127", "15e127", "1e128", "12e126", "1e-128", "1e-129", "1000e-130",
        "123e-130", "0.1e-127", "5e-0", "1e00000000000000000000002", "1e99999", "-25e-99999"};
    JZJsonParser parser;
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const Value v = parser.fragmentWithString(text);
        if (const auto expected = Decimal::parse(text)) {
            ASSERT_TRUE(v.isDecimal()) << v;
            EXPECT_EQ(*v.decimal(), *expected);
            EXPECT_EQ(v.decimal()->toString(), expected->toString());
            EXPECT_EQ(v.decimal()->isNegative(), expected->isNegative());
        } else if (const double d = std::strtod(text, nullptr); std::isfinite(d)) {
            // Past the decimal's range: the nearest double, when there is one.
            ASSERT_TRUE(v.isReal()) << v;
            EXPECT_EQ(v.doubleValue(), d);
        } else {
            EXPECT_TRUE(v.isAbsent()) << v;
        }
    }
}

// Numbers beyond the exact decimal range are kept as doubles rather than failing the document;
// only what no double holds is refused.
TEST(JZJsonParser, NumbersBeyondTheDecimalRangeAreDoubles) {
    JZJsonParser parser;
    Value v = parser.fragmentWithString("[1e200, -2.2250738585072014e-308, 1e-400, 15e127, 1e128]");
    Ref<Array> a = v.array();
    ASSERT_TRUE(a) << v;
    EXPECT_TRUE((*a)[0].isReal());
    EXPECT_EQ((*a)[0].doubleValue(), 1e200);
    EXPECT_EQ((*a)[1].doubleValue(), -2.2250738585072014e-308);
    EXPECT_EQ((*a)[2].doubleValue(), 0.0);
    EXPECT_TRUE((*a)[3].isDecimal());
    EXPECT_TRUE((*a)[4].isDecimal());
    EXPECT_EQ((*a)[4].doubleValue(), 1e128);
    for (const char* text : {"[1e400]", "[-1e999999]"}) {
        EXPECT_TRUE(parser.fragmentWithString(text).isAbsent()) << text;
    }
}

TEST(JZJsonParser, ContainersAreMutableAndObjectsKeepTextOrder) {
    JZJsonParser parser;
    Value v = parser.objectWithString(R"({"b":1,"a":[],"c":{},"b":2})");
    auto object = v.as<KXOrderedDictionary>();
    ASSERT_TRUE(object);
    EXPECT_TRUE(object->isMutable());
    // A repeated key keeps its first position and its last value.
    ASSERT_EQ(object->count(), 3u);
    EXPECT_EQ(object->keyAtIndex(0).str(), "b");
    EXPECT_EQ(object->keyAtIndex(1).str(), "a");
    EXPECT_EQ(object->keyAtIndex(2).str(), "c");
    EXPECT_EQ(object->objectForKey("b").decimal()->toString(), "2");
    // Keys too long to be shared are compared by their text.
    const std::string longKey(80, 'k');
    auto unshared = parser.objectWithString("{\"" + longKey + "\":1,\"x\":2,\"" + longKey + "\":3}").dictionary();
    ASSERT_TRUE(unshared);
    ASSERT_EQ(unshared->count(), 2u);
    EXPECT_EQ(unshared->objectForKey(longKey), Value(3));
    EXPECT_TRUE(object->objectForKey("a").array()->isMutable());
    EXPECT_TRUE(object->objectForKey("c").as<KXOrderedDictionary>());

    // The same in an object too large to be checked key by key against every other.
    std::string text = "{";
    for (int i = 0; i < 12; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    text += R"("k3":"again","k0":null,"k12":12})";
    auto large = parser.objectWithString(text).as<KXOrderedDictionary>();
    ASSERT_TRUE(large);
    ASSERT_EQ(large->count(), 13u);
    for (int i = 0; i < 13; ++i) EXPECT_EQ(large->keyAtIndex(static_cast<std::size_t>(i)).str(), "k" + std::to_string(i));
    EXPECT_EQ(large->objectForKey("k3"), Value("again"));
    EXPECT_TRUE(large->objectForKey("k0").isNull());
    EXPECT_EQ(large->objectForKey("k11"), Value(11));
}

// A repeated key is found whichever way its two texts reached the object: written alike or
// escaped differently, shared, too long to share, or met once the document's table of shared
// strings takes no more.
TEST(JZJsonParser, RepeatedKeysAreFoundHoweverTheyWereMade) {
    std::string fullTable = "[";
    for (int i = 0; i < 5000; ++i) fullTable += "\"s" + std::to_string(i) + "\",";
    const std::string longKey(70, 'q');
    struct Case {
        const char* name;
        std::string text;
        std::string key;
    };
    const Case cases[] = {
        {"alike", R"({"b":1,"a":0,"b":2})", "b"},
        {"escaped", R"({"\u0062":1,"a":0,"b":2})", "b"},
        {"too long to share", "{\"" + longKey + "\":1,\"a\":0,\"" + longKey + "\":2}", longKey},
        {"beside a key too long", "{\"b\":1,\"" + longKey + "\":0,\"b\":2}", "b"},
        {"table full", fullTable + R"({"late":1,"a":0,"late":2}])", "late"},
        {"table full, escaped", fullTable + R"({"lat\u0065":1,"a":0,"late":2}])", "late"},
    };
    JZJsonParser parser;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Value v = parser.objectWithString(c.text);
        if (v.isArray()) v = v.array()->lastObject();
        const auto object = v.as<KXOrderedDictionary>();
        ASSERT_TRUE(object) << v;
        ASSERT_EQ(object->count(), 2u);
        EXPECT_EQ(object->keyAtIndex(0).str(), c.key);
        EXPECT_EQ(object->objectForKey(c.key), Value(2));
    }
}

// Objects side by side at one depth with other keys, or the same keys in another order, at the
// same member positions: each keeps its own keys in its own order.
TEST(JZJsonParser, ObjectsOfOtherShapesAtOneDepthKeepTheirOwnKeys) {
    const std::string text = R"([{"a":1,"b":2},{"b":3,"a":4},{"ab":5},{"a":6,"b":7,"c":8},{"a":9},{"":10,"a":11},)"
                             R"({"b":{"x":1,"y":2}},{"b":{"y":3,"x":4,"z":5}},{"b":{"x":6}}])";
    const std::vector<std::vector<std::string>> keys = {{"a", "b"}, {"b", "a"}, {"ab"}, {"a", "b", "c"}, {"a"},
                                                        {"", "a"},  {"b"},      {"b"},  {"b"}};
    const std::vector<std::vector<std::string>> innerKeys = {{"x", "y"}, {"y", "x", "z"}, {"x"}};
    JZJsonParser parser;
    const Value v = parser.objectWithString(text);
    ASSERT_TRUE(v.isArray());
    const auto& items = v.array()->items();
    ASSERT_EQ(items.size(), keys.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto object = items[i].as<KXOrderedDictionary>();
        ASSERT_TRUE(object) << i;
        ASSERT_EQ(object->count(), keys[i].size()) << i;
        for (std::size_t k = 0; k < keys[i].size(); ++k) EXPECT_EQ(object->keyAtIndex(k).str(), keys[i][k]) << i;
    }
    EXPECT_EQ(items[1].dictionary()->objectForKey("a"), Value(4));
    EXPECT_EQ(items[5].dictionary()->objectForKey(""), Value(10));
    for (std::size_t i = 0; i < innerKeys.size(); ++i) {
        const auto inner = items[6 + i].dictionary()->objectForKey("b").as<KXOrderedDictionary>();
        ASSERT_TRUE(inner) << i;
        ASSERT_EQ(inner->count(), innerKeys[i].size()) << i;
        for (std::size_t k = 0; k < innerKeys[i].size(); ++k)
            EXPECT_EQ(inner->keyAtIndex(k).str(), innerKeys[i][k]) << i;
    }
    EXPECT_EQ(items[7].dictionary()->objectForKey("b").dictionary()->objectForKey("x"), Value(4));
}

// The containers of a document share its memory in chunks (a large document's in regions of
// many chunks): each must stay whole for as long as it is held, whatever else of the document
// is dropped and on whichever thread, and must grow past the size it was read at like any other.
class JZJsonParserKept : public ::testing::TestWithParam<int> {};

INSTANTIATE_TEST_SUITE_P(Records, JZJsonParserKept, ::testing::Values(400, 8000),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param); });

TEST_P(JZJsonParserKept, ContainersKeptFromADocumentStayWholeAndGrow) {
    const int records = GetParam();
    std::string text = "[";
    for (int i = 0; i < records; ++i)
        text += (i ? "," : "") + std::string(R"({"n":)") + std::to_string(i) +
                R"(,"s":"a string too long to be kept inside the value","t":[1,"two"]})";
    text += "]";
    JZJsonParser parser;
    Ref<KXOrderedDictionary> kept;
    Ref<Array> keptList;
    {
        Value document = parser.objectWithString(text);
        ASSERT_TRUE(document.isArray());
        ASSERT_EQ(document.array()->count(), static_cast<std::size_t>(records));
        kept = document.array()->objectAtIndex(250).as<KXOrderedDictionary>();
        keptList = document.array()->objectAtIndex(static_cast<std::size_t>(records) - 1).dictionary()->objectForKey("t").array();
        ASSERT_TRUE(kept && keptList);
    }
    Ref<Dictionary> frozen = kept->copy();
    Dictionary::Map entries = kept->entries();
    for (int i = 0; i < 20; ++i) kept->setObjectForKey(i, Value("extra" + std::to_string(i)));
    kept->insertObjectForKeyAtIndex(Value("first"), Value("k"), 0);
    kept->removeObjectForKey(Value("s"));
    ASSERT_EQ(kept->count(), 23u);
    EXPECT_EQ(kept->keyAtIndex(0).str(), "k");
    EXPECT_EQ(kept->keyAtIndex(1).str(), "n");
    EXPECT_EQ(kept->keyAtIndex(2).str(), "t");
    EXPECT_EQ(kept->objectForKey("n"), Value(250));
    EXPECT_EQ(kept->objectForKey("extra19"), Value(19));
    // What was copied before the changes is as the document had it.
    ASSERT_EQ(frozen->count(), 3u);
    EXPECT_EQ(frozen->objectForKey("s"), Value("a string too long to be kept inside the value"));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries.nth(2)->second, kept->objectForKey("t"));
    keptList->addObject(Value(3));
    EXPECT_EQ(keptList->count(), 3u);
    EXPECT_EQ(keptList->objectAtIndex(1), Value("two"));
    // Dropped on another thread than the one that read them.
    std::thread([k = std::move(kept), l = std::move(keptList)]() mutable {
        k.reset();
        l.reset();
    }).join();
    EXPECT_EQ(frozen->objectForKey("n"), Value(250));
}

// A long list grows to what the rest of the text foresees for it: however wrong that turns out
// (a list ending early in a long text, elements that lengthen or shorten midway), each list
// keeps every element in order, and no more room than an eighth beyond them.
TEST(JZJsonParser, LongListsKeepEveryElementAndLittleSpareRoom) {
    auto numbers = [](int from, int count) {
        std::string s;
        for (int i = from; i < from + count; ++i) s += (i > from ? "," : "") + std::to_string(i);
        return s;
    };
    auto records = [](int count) {
        std::string s;
        for (int i = 0; i < count; ++i) s += (i ? "," : "") + std::string(R"({"i":)") + std::to_string(i) + "}";
        return s;
    };
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::size_t> path;  // indexes down to the list (an object's by key order)
        std::vector<int> expected;      // each element's number: its value, or its record's "i"
    };
    std::vector<int> upTo(12000), first5000(5000), lengthening(9000);
    for (int i = 0; i < 12000; ++i) upTo[static_cast<std::size_t>(i)] = i;
    for (int i = 0; i < 5000; ++i) first5000[static_cast<std::size_t>(i)] = i;
    for (int i = 0; i < 9000; ++i) lengthening[static_cast<std::size_t>(i)] = i < 4500 ? i : 1000000 + i;
    std::string lengthen = "[" + numbers(0, 4500);
    for (int i = 4500; i < 9000; ++i) lengthen += "," + std::to_string(1000000 + i);
    lengthen += "]";
    const std::vector<Case> cases = {
        {"records", "[" + records(12000) + "]", {}, upTo},
        {"ending early", R"({"a":[)" + numbers(0, 5000) + R"(],"b":")" + std::string(400000, 'x') + "\"}", {0}, first5000},
        {"shortening", R"({"pad":")" + std::string(1000, 'y') + R"(","a":[)" + records(4500) + "," + numbers(4500, 7500) + "]}",
         {1}, upTo},
        {"lengthening", lengthen, {}, lengthening},
        {"nested", "[[" + numbers(0, 5000) + "],[" + numbers(0, 5000) + "]]", {1}, first5000},
    };
    JZJsonParser parser;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Value v = parser.objectWithString(c.text);
        ASSERT_TRUE(v.isPresent());
        for (std::size_t index : c.path)
            v = v.isArray() ? v.array()->objectAtIndex(index) : v.dictionary()->entries().nth(index)->second;
        ASSERT_TRUE(v.isArray());
        const auto& items = v.array()->items();
        ASSERT_EQ(items.size(), c.expected.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            const Value number = items[i].isDictionary() ? items[i].dictionary()->objectForKey("i") : items[i];
            ASSERT_EQ(number, Value(c.expected[i])) << i;
        }
        EXPECT_LE(items.capacity(), items.size() + items.size() / 8);
    }
}

// A bound on what a document makes is counted as it is made: the parse stops at the value that
// passes it, not after making the whole document, and a document inside it reads as before.
TEST(JZJsonParser, ADocumentThatMakesMoreThanItsBoundStopsWhereItPassesIt) {
    auto repeated = [](const std::string& element, int count) {
        std::string s = "[";
        for (int i = 0; i < count; ++i) s += (i ? "," : "") + element;
        return s + "]";
    };
    struct Case {
        const char* name;
        std::string text;
        std::uint64_t mostItems, mostBytes;
        bool refused;
        const char* passed;
    };
    const Case cases[] = {
        {"empty objects past the values", repeated("{}", 100000), 1000, 1 << 30, true, "more than 1000 values"},
        {"nested lists past the values", repeated("[[]]", 50000), 1000, 1 << 30, true, "more than 1000 values"},
        {"members past the values", "{" + std::string("\"a\":1,\"b\":[1,2,3],") + "\"c\":{\"d\":null}}", 4, 1 << 30,
         true, "more than 4 values"},
        {"long strings past the bytes", repeated("\"" + std::string(1000, 'x') + "\"", 2000), 1 << 30, 100000, true,
         "more than 100000 bytes of values"},
        {"inside the bound", repeated("{\"k\":\"v\"}", 100), 201, 1 << 20, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plat::MadeBound bound(c.mostItems, c.mostBytes);
        JZJsonParser parser;
        parser.setMadeBound(&bound);
        const Value v = parser.objectWithString(c.text);
        EXPECT_EQ(v.isAbsent(), c.refused);
        EXPECT_EQ(bound.passed(), c.refused);
        if (!c.refused) continue;
        EXPECT_EQ(bound.passedText(), c.passed);
        // Stopped at the value that passed the bound.
        EXPECT_LE(bound.items(), c.mostItems + 1);
        const Ref<Array> trace = parser.errorTrace();
        ASSERT_GT(trace->count(), 0u);
        EXPECT_EQ(trace->objectAtIndex(0).as<Error>()->code(), kJZJsonErrorMadeBound);
        // Without the bound the same parser reads the document whole.
        parser.setMadeBound(nullptr);
        EXPECT_TRUE(parser.objectWithString(c.text).isPresent());
    }
}

// A parser reused for document after document writes the next into the chunks of those
// already dropped; what is kept from any of them, or outlives the parser, stays whole.
TEST(JZJsonParser, ReusedParserReadsEachDocumentWhole) {
    std::string text = "[";
    for (int i = 0; i < 2000; ++i)
        text += (i ? "," : "") + std::string(R"({"n":)") + std::to_string(i) +
                R"(,"s":"a string too long to be kept inside the value )" + std::to_string(i) +
                R"(","t":[1,"two",{"deep":true}]})";
    text += "]";
    const Value expected = JZJsonParser().objectWithString(text);
    ASSERT_TRUE(expected.isArray());
    Ref<Dictionary> kept;
    Value last;
    {
        JZJsonParser parser;
        for (int round = 0; round < 3; ++round) {
            Value document = parser.objectWithString(text);
            ASSERT_TRUE(document.isArray());
            EXPECT_EQ(document, expected) << round;
            if (round == 0) kept = document.array()->objectAtIndex(1234).dictionary();
        }
        last = parser.objectWithString(text);
    }
    EXPECT_EQ(last, expected);
    last = Value();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->objectForKey("s"), Value("a string too long to be kept inside the value 1234"));
    EXPECT_EQ(Value(kept), expected.array()->objectAtIndex(1234));
}

// A document's repeated keys and short strings are one string each, which the records kept
// from it still hold after the rest is gone; sharing stops, without losing a key, once a
// document holds more distinct keys than it is worth.
TEST(JZJsonParser, RepeatedKeysAndShortStringsAreSharedAndOutliveTheDocument) {
    std::string text = "[";
    for (int i = 0; i < 300; ++i)
        text += (i ? "," : "") + std::string(R"({"id":)") + std::to_string(i) +
                R"(,"q\"uo\u00e9":"open","city":"city )" + std::to_string(i % 3) +
                R"(","note":"a note long enough to get a string of its own )" + std::to_string(i) + "\"}";
    text += "]";
    JZJsonParser parser;
    Ref<Dictionary> kept;
    {
        const Value document = parser.objectWithString(text);
        ASSERT_TRUE(document.isArray());
        const auto& items = document.array()->items();
        ASSERT_EQ(items.size(), 300u);
        const Dictionary& a = *items[0].dictionary();
        const Dictionary& b = *items[299].dictionary();
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_TRUE(a.entries().nth(i)->first.sharesStringWith(b.entries().nth(i)->first)) << i;
        EXPECT_EQ(a.entries().nth(1)->first.str(), "q\"uo\xc3\xa9");
        EXPECT_TRUE(a.objectForKey("q\"uo\xc3\xa9").sharesStringWith(b.objectForKey("q\"uo\xc3\xa9")));
        EXPECT_TRUE(items[3].dictionary()->objectForKey("city").sharesStringWith(a.objectForKey("city")));
        EXPECT_FALSE(items[1].dictionary()->objectForKey("city").sharesStringWith(a.objectForKey("city")));
        kept = items[150].dictionary();
    }
    Value note = kept->objectForKey("note");
    kept.reset();
    EXPECT_EQ(note, Value("a note long enough to get a string of its own 150"));

    std::string wide = "{";
    for (int i = 0; i < 20000; ++i) wide += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    wide += "}";
    const Value many = parser.objectWithString(wide);
    ASSERT_TRUE(many.isDictionary());
    ASSERT_EQ(many.dictionary()->count(), 20000u);
    for (int i = 0; i < 20000; i += 997)
        EXPECT_EQ(many.dictionary()->objectForKey("k" + std::to_string(i)), Value(i)) << i;
    EXPECT_EQ(many.dictionary()->objectForKey("k19999"), Value(19999));
}

TEST(JZJsonParser, StringsUnescapeToUtf8) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"("plain")", "plain"},
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("\u00e9\u00E9 \u4e2d")", "\xc3\xa9\xc3\xa9 \xe4\xb8\xad"},
        {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
        {R"("\uDBFF\uDFFF")", "\xf4\x8f\xbf\xbf"},  // the last low surrogate is valid too
        {R"("\ud800\udc00")", "\xf0\x90\x80\x80"},
        {R"("a\u0000b")", std::string("a\0b", 3)},
        {"\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\x7f\"", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\x7f"},
        {R"("x\u0041y\n")", "xAy\n"},
        // Long runs, with escapes and multi-byte sequences across the sixteen-byte steps.
        {"\"0123456789abcd\xc3\xa9" "f0123456789abcde\xe2\x82\xac 0123456789abcdef\\\"q\\\"0123456789abcdefghij\"",
         "0123456789abcd\xc3\xa9" "f0123456789abcde\xe2\x82\xac 0123456789abcdef\"q\"0123456789abcdefghij"},
    };
    JZJsonParser parser;
    for (const auto& [json, text] : cases) {
        SCOPED_TRACE(json);
        Value v = parser.fragmentWithString(ExactBuffer(json).view());
        ASSERT_TRUE(v.isString()) << (traceOf(parser).empty() ? "" : traceOf(parser).back().second);
        EXPECT_EQ(*v.string(), text);
    }
}

// The codec's whitespace is the whole ASCII set, vertical tab and form feed included, as
// texts written for it may rely on; other blanks (a no-break space) are not whitespace.
TEST(JZJsonParser, WhitespaceIsTheAsciiSet) {
    JZJsonParser parser;
    EXPECT_TRUE(parser.objectWithString(" \t\n\v\f\r[ \v1\f]\r\n").isArray());
    EXPECT_TRUE(parser.objectWithString("\xc2\xa0[]").isAbsent());
}

struct DepthCase {
    const char* name;
    std::string input;
    std::uint32_t maxDepth;
    std::size_t failingAt;  // 0 when the input is accepted
};

TEST(JZJsonParser, NestingStopsAtTheLimitWithoutExhaustingTheStack) {
    using jsontest::nested;
    using jsontest::nestedObjects;
    constexpr std::size_t hard = JZJsonBase::kHardDepthLimit;
    const std::vector<DepthCase> cases = {
        {"512 arrays", nested(512, '[', ']'), 512, 0},
        {"513 arrays", nested(513, '[', ']'), 512, 513},
        {"512 objects", nestedObjects(512), 512, 0},
        {"513 objects", nestedObjects(513), 512, 513},
        {"no limit", nested(hard, '[', ']'), 0, 0},
        {"no limit still bounded", nested(hard + 1, '[', ']'), 0, hard + 1},
        {"limit above the bound", nested(hard + 1, '[', ']'), 5000, hard + 1},
        {"hostile", std::string(1 << 20, '['), 0, hard + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JZJsonParser parser;
        parser.setMaxDepth(c.maxDepth);
        Value v = parser.objectWithString(ExactBuffer(c.input).view());
        Trace trace = traceOf(parser);
        if (c.failingAt == 0) {
            EXPECT_TRUE(v.isPresent());
            EXPECT_TRUE(trace.empty());
            continue;
        }
        EXPECT_TRUE(v.isAbsent());
        // The too-deep container, then one error for each container around it.
        ASSERT_EQ(trace.size(), c.failingAt);
        EXPECT_EQ(trace.front(), (std::pair<int, std::string>{7, "Nested too deep"}));
        EXPECT_EQ(trace.back().first, 3);
    }
}

}  // namespace
}  // namespace kx
