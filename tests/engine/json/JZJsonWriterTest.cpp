// The writer: the text of each kind of value, layout, key order, and the values it refuses.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "JsonTestSupport.h"
#include "engine/config/KXPoint.h"
#include "engine/data/KXOScr.h"
#include "engine/foundation/JZJsonParser.h"
#include "engine/foundation/JZJsonWriter.h"
#include "engine/foundation/KXOrderedDictionary.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Decimal.h"
#include "platform/runtime/Dictionary.h"

namespace {

// Stands in for itself with another value, or with itself when asked to.
class JsonProxyRecord : public kx::Object {
    // Makes this record a kx class of its own; the proxy method still has to be registered by name
    // in KX_CLASS further down.
    KX_DECLARE_CLASS(JsonProxyRecord)
    kx::Value proxy;
    // When true, proxyForJson answers the record again, so following proxies never reaches a
    // writable value and only the nesting limit can end the write.
    bool answersItself = false;
    kx::Value proxyForJson() { return answersItself ? kx::Value(self()) : proxy; }
};

// Has no proxyForJson and no JSON form of its own, so a write must be refused with the class name
// in the message.
class JsonPlainRecord : public kx::Object {
    KX_DECLARE_CLASS(JsonPlainRecord)
};

}  // namespace

KX_CLASS(JsonProxyRecord, kx::Object) { c.method("proxyForJson", &JsonProxyRecord::proxyForJson); }
KX_CLASS(JsonPlainRecord, kx::Object) {}

namespace kx {
namespace {

using jsontest::Trace;
using jsontest::traceOf;

// The text must be a valid decimal, since the parse result is dereferenced unchecked. The Value
// holds a Decimal rather than a double, which is why 0.1 and 1e30 can be expected digit for digit.
Value decimal(const char* text) { return Value(*Decimal::parse(text)); }

// Fills only the two fields the expected text shows; an empty dictionary for the inputs comes out
// as "inputs":{}.
Ref<KXOScr> script(const char* id, Ref<Dictionary> inputs) {
    auto r = std::make_shared<KXOScr>();
    r->ostringId_ = id;
    r->inputs_ = std::move(inputs);
    return r;
}

// With answersItself set, the proxy argument is stored but not used.
Ref<JsonProxyRecord> proxyRecord(Value proxy, bool answersItself = false) {
    auto r = std::make_shared<JsonProxyRecord>();
    r->proxy = std::move(proxy);
    r->answersItself = answersItself;
    return r;
}

TEST(JZJsonWriter, EachKindOfValueHasItsText) {
    const std::vector<std::pair<Value, std::string>> cases = {
        {Value(true), "true"},
        {Value(false), "false"},
        {Value(1), "1"},
        {Value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {decimal("0.1"), "0.1"},
        {decimal("-1e-5"), "-0.00001"},
        {decimal("1e30"), "1000000000000000000000000000000"},
        {Value(0.1), "0.1"},
        {Value(3.0), "3"},
        {Value(1e300), "1e+300"},
        {Value(5e-324), "5e-324"},
        {Value::null(), "null"},
        {Value("tab\there\x01 / end"), R"("tab\there\u0001 / end")"},
        {Value("\"\\\b\f\n\r\t\x1f\x7f"), R"("\"\\\b\f\n\r\t\u001f)" "\x7f\""},
        {Value("\xc3\xa9\xf0\x9f\x98\x80"), "\"\xc3\xa9\xf0\x9f\x98\x80\""},
        {Value(std::string("a\0b", 3)), R"("a\u0000b")"},
        {Value(Date{0}), "\"2001-01-01 00:00:00\""},
        {Value(proxyRecord(Dictionary::of({{"id", 7}}))), R"({"id":7})"},
        {Value(Array::of({Value(proxyRecord(Value("p"))), Value(Date{86400.5})})), R"(["p","2001-01-02 00:00:00"])"},
        // Configuration records are written as the dictionaries they are stored as.
        {Value(KXPoint::pointWithXAndY(1.5f, 2)), R"({"KXClass":"KXPoint","x":1.5,"y":2})"},
        {Value(Array::of({Value(script("s", Dictionary::of({{"a", 1}}))), Value(script("t", Dictionary::make()))})),
         R"([{"KXClass":"KXOScr","ostringId":"s","inputs":{"a":1}},{"KXClass":"KXOScr","ostringId":"t","inputs":{}}])"},
        {Value(Array::make()), "[]"},
        {Value(KXOrderedDictionary::make()), "{}"},
    };
    JZJsonWriter writer;
    for (const auto& [value, text] : cases) {
        SCOPED_TRACE(text);
        auto out = writer.stringWithFragment(value);
        // The last trace entry is the outermost error. The empty check is needed because back() on
        // an empty trace is undefined.
        ASSERT_TRUE(out) << (traceOf(writer).empty() ? "" : traceOf(writer).back().second);
        EXPECT_EQ(*out, text);
    }
}

// Compares the numbers read back, not their text, so any spelling that keeps the exact double
// passes. 0.1 + 0.2 needs 17 significant digits to differ from 0.3, and DBL_MAX and DBL_MIN are
// the ends of the normal range. 9007199254740993.0 is 2^53 + 1, which the literal itself already
// rounds to an even neighbour.
TEST(JZJsonWriter, RealsReadBackAsTheSameDouble) {
    const double cases[] = {0.1 + 0.2, 1 / 3.0, 1e-7, 123456789.123, DBL_MAX, DBL_MIN, -2.5e-300, 9007199254740993.0};
    JZJsonWriter writer;
    for (double d : cases) {
        auto out = writer.stringWithFragment(Value(d));
        ASSERT_TRUE(out);
        EXPECT_EQ(std::strtod(out->c_str(), nullptr), d) << *out;
    }
}

// One value the writer must turn down, with the full trace expected, innermost cause first.
struct RefusalCase {
    const char* name;
    Value value;
    Trace trace;
    // Chooses stringWithObject, which takes only a container at the top level; the other rows go
    // through stringWithFragment, which also takes bare values.
    bool containerOnly = false;
};

// A refusal deep inside gives no text at all, even when earlier elements were writable, as in the
// array of 1 and an unsupported proxy. Each enclosing object adds an entry naming its key, and
// arrays add none: the nan under "inner" under "outer" gives three entries, for the number, then
// inner, then outer.
TEST(JZJsonWriter, RefusedValuesFailTheWholeWriteWithATrace) {
    const char* const nsdata = "JSON serialisation not supported for NSData";
    auto bigKey = Dictionary::make();
    // The object comes first and the key second, so the number 2 is the key that gets refused.
    bigKey->setObjectForKey(Value(1), Value(2));
    const std::vector<RefusalCase> cases = {
        {"data", Value(Data::fromString("x")), {{1, nsdata}}},
        {"absent", Value(), {{1, "JSON serialisation not supported for (null)"}}},
        {"nan", Value(std::nan("")), {{1, "JSON serialisation not supported for non-finite number nan"}}},
        {"infinity", Value(Array::of({Value(-HUGE_VAL)})),
         {{1, "JSON serialisation not supported for non-finite number -inf"}}},
        {"plain object", Value(std::make_shared<JsonPlainRecord>()), {{1, "JSON serialisation not supported for JsonPlainRecord"}}},
        {"value in object", Value(Dictionary::of({{"k", Value(Data())}})), {{1, nsdata}, {1, "Unsupported value for key k in object"}}},
        {"nested objects", Value(Dictionary::of({{"outer", Value(Dictionary::of({{"inner", Value(Array::of({1, std::nan("")}))}}))}})),
         {{1, "JSON serialisation not supported for non-finite number nan"},
          {1, "Unsupported value for key inner in object"},
          {1, "Unsupported value for key outer in object"}}},
        {"key not string", Value(bigKey), {{1, "JSON object key must be string"}}},
        {"string not container", Value("s"), {{4, "Not valid type for JSON"}}, true},
        {"number not container", Value(1), {{4, "Not valid type for JSON"}}, true},
        {"invalid UTF-8", Value(Array::of({Value("ab\xff")})),
         {{1, "JSON serialisation not supported for text that is not valid UTF-8"}}},
        {"invalid UTF-8 key", Value(Dictionary::of({{"\xc0\xaf", 1}})),
         {{1, "JSON serialisation not supported for text that is not valid UTF-8"}}},
        {"proxy to unsupported", Value(Array::of({Value(1), Value(proxyRecord(Value(Data())))})), {{1, nsdata}}},
        {"proxy to nothing", Value(proxyRecord(Value())), {{1, "JSON serialisation not supported for JsonProxyRecord"}}},
        {"proxy to itself", Value(proxyRecord(Value(), true)), {{7, "Nested too deep"}}},
        {"too deep", Value(Array::of({Value(Array::of({Value(Array::make())}))})), {{7, "Nested too deep"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new writer for each row keeps the lowered depth limit of one row from reaching the
        // others.
        JZJsonWriter writer;
        // The value is three arrays deep, so with a limit of 2 the innermost one is refused
        // although it is empty.
        if (std::string(c.name) == "too deep") writer.setMaxDepth(2);
        auto out = c.containerOnly ? writer.stringWithObject(c.value) : writer.stringWithFragment(c.value);
        // The streamed message is evaluated only when the check fails, that is, when there is
        // text, so an empty result is not dereferenced.
        EXPECT_FALSE(out) << *out;
        EXPECT_EQ(traceOf(writer), c.trace);
    }
}

TEST(JZJsonWriter, NestingLimitHoldsAt512AndForCycles) {
    // Starts from one empty array and wraps it depth - 1 times: build(1) is [] and build(512) has
    // exactly 512 levels, the deepest that is accepted by default.
    auto build = [](std::size_t depth) {
        Value v = Value(Array::make());
        for (std::size_t i = 1; i < depth; ++i) v = Value(Array::of({v}));
        return v;
    };
    JZJsonWriter writer;
    EXPECT_TRUE(writer.stringWithObject(build(512)));
    EXPECT_FALSE(writer.stringWithObject(build(513)));
    EXPECT_EQ(traceOf(writer), (Trace{{7, "Nested too deep"}}));

    // With no limit of the caller's own, a container that holds itself still ends.
    auto cycle = Array::make();
    cycle->addObject(Value(cycle));
    writer.setMaxDepth(0);
    EXPECT_FALSE(writer.stringWithObject(Value(cycle)));
    // Still a single entry after a second failure on the same writer, so each write starts its
    // trace afresh instead of adding to the last one.
    EXPECT_EQ(traceOf(writer), (Trace{{7, "Nested too deep"}}));
    // The array holds a counted reference to itself and would never be freed; emptying it breaks
    // the cycle.
    cycle->removeAllObjects();
}

// Empty containers stay on one line as {} and [], the colon has a space on both sides, and no
// newline follows the last bracket.
TEST(JZJsonWriter, HumanReadableIndentsTwoSpacesPerLevel) {
    JZJsonParser parser;
    Value v = parser.objectWithString(R"({"a":[1,{"b":null}],"c":{},"d":[]})");
    JZJsonWriter writer;
    writer.setHumanReadable(true);
    EXPECT_EQ(*writer.stringWithObject(v),
              "{\n"
              "  \"a\" : [\n"
              "    1,\n"
              "    {\n"
              "      \"b\" : null\n"
              "    }\n"
              "  ],\n"
              "  \"c\" : {},\n"
              "  \"d\" : []\n"
              "}");
    // A second write with the same writer starts again at the left margin, so no indentation is
    // carried over.
    EXPECT_EQ(*writer.stringWithObject(Value(Array::of({Value("x")}))), "[\n  \"x\"\n]");
}

TEST(JZJsonWriter, SortKeysUsesUtf16OrderAtEveryLevel) {
    JZJsonParser parser;
    // U+FF01 sorts after U+1F600 in UTF-16 (a surrogate, D83D) though before it in UTF-8 bytes.
    Value v = parser.objectWithString("{\"\xef\xbc\x81\":6,\"b\":{\"y\":1,\"x\":2},\"\xf0\x9f\x98\x80\":5,"
                                      "\"\xc3\xa9\":3,\"a\":1,\"ab\":0}");
    JZJsonWriter writer;
    // Without sorting, keys come out in the order they were parsed, in the inner object too.
    EXPECT_EQ(*writer.stringWithObject(v), "{\"\xef\xbc\x81\":6,\"b\":{\"y\":1,\"x\":2},\"\xf0\x9f\x98\x80\":5,"
                                           "\"\xc3\xa9\":3,\"a\":1,\"ab\":0}");
    // Only this flag changes between the two writes. A key that is a prefix of another goes first,
    // so "a" precedes "ab", and the inner y, x becomes x, y.
    writer.setSortKeys(true);
    EXPECT_EQ(*writer.stringWithObject(v), "{\"a\":1,\"ab\":0,\"b\":{\"x\":2,\"y\":1},\"\xc3\xa9\":3,"
                                           "\"\xf0\x9f\x98\x80\":5,\"\xef\xbc\x81\":6}");
}

// Numbers keep their value but not their spelling: 1.10 becomes 1.1, -0.0 becomes 0 and 2e3
// becomes 2000. The long 0.3...01 has more digits than a double can hold, so it survives only if
// the parser does not go through one. Booleans next to 1 and 0 must stay booleans.
TEST(JZJsonWriter, ParseThenWriteKeepsOrderNumbersAndKinds) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"b":1,"a":2})", R"({"b":1,"a":2})"},
        {R"([true,1,false,0,null])", R"([true,1,false,0,null])"},
        {R"([0.1,1.10,-0.0,2e3,-12.5e-3])", R"([0.1,1.1,0,2000,-0.0125])"},
        {R"([0.30000000000000000000000000001])", R"([0.30000000000000000000000000001])"},
        {R"(["\u00e9\/\u001f\ud83d\ude00"])", "[\"\xc3\xa9/\\u001f\xf0\x9f\x98\x80\"]"},
        {R"( { "k" : [ ] } )", R"({"k":[]})"},
    };
    JZJsonParser parser;
    JZJsonWriter writer;
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        Value v = parser.objectWithString(in);
        // Stops on a failed parse here, so that it is not mistaken for a fault of the writer.
        ASSERT_TRUE(v.isPresent());
        // A failed write becomes a text that matches no row, so it is reported as a mismatch
        // instead of dereferencing an empty optional.
        EXPECT_EQ(writer.stringWithObject(v).value_or("<failed>"), out);
    }
}

}  // namespace
}  // namespace kx
