// The facade and the conveniences on strings and values.
#include <gtest/gtest.h>

#include "JsonTestSupport.h"
#include "engine/foundation/JZJSON.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/NSObjectJSON.h"
#include "engine/foundation/NSStringJSON.h"
#include "platform/runtime/Dictionary.h"

namespace kx {
namespace {

using jsontest::Trace;
using jsontest::traceOf;

// Covers parsing and writing through one facade object: each call replaces the trace of the call
// before, so every expected trace below holds the errors of a single call.
TEST(JZJSON, ErrorFormsHandBackTheLastErrorAndTheTraceIsCopied) {
    JZJSON json;
    Ref<Error> error;
    EXPECT_TRUE(json.objectWithStringError(R"({"a":[1,]})", &error).isAbsent());
    // Errors are listed innermost first: the array fails with code 9, then the object holding it
    // adds code 3 for key a. The error argument receives the last entry, so the caller sees 3 and
    // finds the cause only in the trace.
    const Trace parseTrace{{9, "Trailing comma disallowed in array"}, {3, "Object value expected for key: a"}};
    EXPECT_EQ(traceOf(json), parseTrace);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 3);
    EXPECT_EQ(error, json.errorTrace()->lastObject().as<Error>());

    // A success leaves an empty trace and does not touch the error argument.
    EXPECT_TRUE(json.objectWithStringError("[1]", &error).isArray());
    EXPECT_TRUE(traceOf(json).empty());

    EXPECT_FALSE(json.stringWithObject(Value("s")));
    EXPECT_EQ(traceOf(json), (Trace{{4, "Not valid type for JSON"}}));
    // A missing input gets its own code 12. The code 4 left by the failed write above must be gone
    // from the trace.
    EXPECT_TRUE(json.objectWithString(std::nullopt).isAbsent());
    EXPECT_EQ(traceOf(json), (Trace{{12, "Input was 'nil'"}}));
}

TEST(JZJSON, AllowScalarChoosesBetweenFragmentAndContainer) {
    JZJSON json;
    Ref<Error> error;
    EXPECT_TRUE(json.objectWithStringAllowScalarError("\"s\"", false, &error).isAbsent());
    EXPECT_EQ(error->code(), 4);
    EXPECT_EQ(json.objectWithStringAllowScalarError("\"s\"", true, &error).str(), "s");
    EXPECT_EQ(json.fragmentWithStringError("true", &error), Value(true));

    EXPECT_FALSE(json.stringWithObjectAllowScalarError(Value(1), false, &error));
    EXPECT_EQ(error->localizedDescription(), "Not valid type for JSON");
    EXPECT_EQ(json.stringWithObjectAllowScalarError(Value(1), true, &error), "1");
    EXPECT_EQ(json.stringWithFragmentError(Value("x"), &error), "\"x\"");
    // Data is refused here with the same code 4 as a scalar, because only containers pass this
    // form.
    EXPECT_FALSE(json.stringWithObjectError(Value(Data()), &error));
    EXPECT_EQ(error->code(), 4);
}

TEST(JZJSON, SettingsReachTheComponents) {
    JZJSON json;
    EXPECT_EQ(json.maxDepth(), 512u);
    json.setMaxDepth(2);
    EXPECT_EQ(json.maxDepth(), 2u);
    // Three nested arrays against a limit of 2, so the innermost one fails. The arrays around it
    // add their errors after it, which is why the check reads front().
    EXPECT_TRUE(json.objectWithString("[[[]]]").isAbsent());
    EXPECT_EQ(traceOf(json).front().second, "Nested too deep");
    // The same setting must also limit the writer, tested with the same three levels.
    EXPECT_FALSE(json.stringWithObject(Value(Array::of({Value(Array::of({Value(Array::make())}))}))));
    EXPECT_EQ(traceOf(json).front().second, "Nested too deep");

    json.setSortKeys(true);
    json.setHumanReadable(true);
    // Parsed objects keep their text order, so a coming before b shows that sorting took effect.
    // The limit of 2 still applies, and one level fits it.
    EXPECT_EQ(json.stringWithObject(json.objectWithString(R"({"b":1,"a":2})")), "{\n  \"a\" : 2,\n  \"b\" : 1\n}");
}

TEST(JZJSON, ObserverHearsEveryChangeOfTheTrace) {
    JZJsonParser parser;
    std::vector<std::size_t> sizes;
    parser.setErrorTraceObserver([&] { sizes.push_back(parser.errorTrace()->count()); });
    parser.fragmentWithString("[tru]");
    // 0 is the clearing at the start of the parse, 1 the bad literal, 2 the array around it.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{0, 1, 2}));
}

class ConsoleCapture : public ::testing::Test {
protected:
    void SetUp() override {
        // The sink holds this fixture's address, so TearDown must remove it before the fixture is
        // destroyed. Each line is copied because a string_view does not own its text.
        KXLogSetConsoleSink([this](std::string_view line) { lines.emplace_back(line); });
    }
    void TearDown() override { KXLogSetConsoleSink(nullptr); }
    std::vector<std::string> lines;
};

TEST_F(ConsoleCapture, ConveniencesAnswerNothingAndWriteTheTrace) {
    EXPECT_TRUE(NSStringJSON::JSONValue("\"s\"").isAbsent());
    EXPECT_EQ(NSStringJSON::JSONFragmentValue("\"s\"").str(), "s");
    EXPECT_TRUE(NSStringJSON::JSONFragmentValue("[1,]").isAbsent());
    EXPECT_FALSE(NSObjectJSON::JSONRepresentation(Value(1)));
    EXPECT_EQ(NSObjectJSON::JSONFragment(Value(1)), "1");
    EXPECT_FALSE(NSObjectJSON::JSONFragment(Value(Data())));
    EXPECT_EQ(NSObjectJSON::JSONRepresentation(Value(Dictionary::of({{"k", true}}))), "{\"k\":true}");

    // One entry for each failing call above, in call order; the three successful calls must write
    // nothing.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"-JSONValue failed. Error trace is: (", "Valid fragment, but not JSON"},
        {"-JSONFragmentValue failed. Error trace is: (", "Trailing comma disallowed in array"},
        {"-JSONRepresentation failed. Error trace is: (", "Not valid type for JSON"},
        {"-JSONFragment failed. Error trace is: (", "JSON serialisation not supported for NSData"},
    };
    // Must stop the test on a mismatch, since the loop indexes expected by the positions in lines.
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // rfind with position 0 matches only at the start, so this is a prefix check.
        EXPECT_EQ(lines[i].rfind(expected[i].first, 0), 0u) << lines[i];
        EXPECT_NE(lines[i].find(expected[i].second), std::string::npos) << lines[i];
        EXPECT_NE(lines[i].find("Code="), std::string::npos) << lines[i];
        EXPECT_EQ(lines[i].back(), '\n');
    }
}

// Each failed level adds one error that wraps all before it; the console line must still grow
// with the nesting, not with its square.
TEST_F(ConsoleCapture, DeepFailureWritesALineOfBoundedSize) {
    EXPECT_TRUE(NSStringJSON::JSONValue(std::string(100000, '[')).isAbsent());
    ASSERT_EQ(lines.size(), 1u);
    // 513 errors (the array past the limit of 512, and the 512 around it) at 400 bytes each allow
    // 205200 bytes. Printing every wrapped error again at each level would give 513 * 514 / 2 =
    // 131841 error texts, far beyond that.
    EXPECT_LT(lines[0].size(), 513u * 400u);
    EXPECT_NE(lines[0].find("Nested too deep"), std::string::npos);
}

}  // namespace
}  // namespace kx
