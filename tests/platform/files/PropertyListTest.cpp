/*
 * Checks the property list writer and reader against Python's plistlib and against each other. A
 * shared table pairs each value with a Python expression for the same thing: the writer test runs
 * the expressions through a generated script and compares bytes, while the round-trip test reuses
 * the values alone. The reader tests go the other way and parse XML and binary files that plistlib
 * saved in a temporary folder. The rest cover refusals, integers past the signed range and
 * container mutability. The expected bytes are computed at run time, so python3 has to be on the
 * path.
 */
#include "platform/foundation/PropertyList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "TestFolder.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Object.h"

using kx::Array;
using kx::Dictionary;
using kx::Value;
using plat::PropertyList;

namespace {

// The same bytes on both sides: i*7+3 mod 256.
kx::Data pattern(std::size_t n) {
    // B(n) in kPrelude uses the same formula, so the two must change together. The cast keeps the
    // low eight bits: i = 36 gives 255, and i = 37 gives 262, which is stored as 6.
    std::vector<std::uint8_t> b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return kx::Data(std::move(b));
}

// Counts from 1970, whereas a braced kx::Date counts from the start of 2001. The two are 978307200
// seconds apart, so Date{0} pairs with D(978307200) in the tables below.
Value unixDate(double seconds) { return Value(kx::Date::fromUnix(seconds)); }

// Goes at the head of each script. D adds a timedelta to 1970 instead of converting a timestamp,
// so negative counts work the same way as positive ones.
const char* kPrelude =
    "import plistlib, sys, datetime\n"
    "def D(s): return datetime.datetime(1970,1,1) + datetime.timedelta(seconds=s)\n"
    "def B(n): return bytes((i*7+3) % 256 for i in range(n))\n";

// One row of the shared table: both sides must describe the same value, with dictionary keys in
// the same order, because the writer test compares bytes.
struct WriteCase {
    const char* name;
    Value value;
    // Pasted unchanged into a Python list literal, so it has to be a single expression. Escapes
    // meant for Python need a doubled backslash here. Rows that are never sent to Python may leave
    // it empty.
    std::string python;
};

// Builds a new vector on each call, so a test can append rows of its own. The round-trip test
// finds the "reals" row by its name and the date row by its first element, so renaming or
// reordering those affects it.
std::vector<WriteCase> writeCases() {
    // In the date row fractions round down, not toward zero: 0.75 becomes D(978307200) and -0.25
    // becomes D(978307199). The data lengths 0 to 3 go through the base64 endings (1 byte ends in
    // two padding signs, 2 bytes in one, 3 in none), and 57 bytes fill exactly 76 characters. The
    // deeply nested row matters because plistlib shortens its data lines as the indent grows.
    return {
        {"nested order kept",
         Dictionary::of({{"zeta", Array::of({1, "two", Dictionary::of({{"y", true}, {"x", false}})})},
                         {"alpha", Dictionary::of({{"b", 2}, {"a", Array::of({Array::of({3})})}})}}),
         "{'zeta': [1, 'two', {'y': True, 'x': False}], 'alpha': {'b': 2, 'a': [[3]]}}"},
        {"empty containers", Dictionary::of({{"d", Dictionary::make()}, {"a", Array::make()}, {"s", ""}}),
         "{'d': {}, 'a': [], 's': ''}"},
        {"empty root dict", Dictionary::make(), "{}"},
        {"empty root array", Array::make(), "[]"},
        {"root scalar", true, "True"},
        {"escapes and unicode",
         Array::of({"a&b<c>d \"q\" 'apos'", "\xC3\xA9\xE2\x82\xAC \xF0\x9F\x98\x80", "tab\there\nnext line", "]]>"}),
         "['a&b<c>d \"q\" \\'apos\\'', '\\u00e9\\u20ac \\U0001F600', 'tab\\there\\nnext line', ']]>']"},
        {"escaped keys", Dictionary::of({{"a<b>&c", 1}, {"\xC3\xBC", 2}}), "{'a<b>&c': 1, '\\u00fc': 2}"},
        {"integers",
         Array::of({0, -1, 42, std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()}),
         "[0, -1, 42, 2**63 - 1, -2**63]"},
        {"reals",
         Array::of({0.5, 1e-7, 1.0, -2.5, 1e16, 1e15, 123456.789, 0.1, 0.1 + 0.2, 1e300, -0.0, 1e-5, 1e-4,
                    5e-324, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}),
         "[0.5, 1e-7, 1.0, -2.5, 1e16, 1e15, 123456.789, 0.1, 0.1 + 0.2, 1e300, -0.0, 1e-5, 1e-4, 5e-324,"
         " float('inf'), float('-inf')]"},
        {"dates",
         Array::of({Value(kx::Date{0}), unixDate(-14182940), unixDate(4107585600), unixDate(-2208988799),
                    Value(kx::Date{0.75}), Value(kx::Date{-0.25}), unixDate(951782400)}),
         "[D(978307200), D(-14182940), D(4107585600), D(-2208988799), D(978307200), D(978307199), D(951782400)]"},
        {"data lengths at root level", Array::of({pattern(0), pattern(1), pattern(2), pattern(3), pattern(57),
                                                  pattern(58), pattern(200)}),
         "[B(0), B(1), B(2), B(3), B(57), B(58), B(200)]"},
        {"data at root", pattern(120), "B(120)"},
        {"data deeply nested",
         Array::of({Array::of({Array::of({Array::of({Array::of({Array::of({Array::of({Array::of({pattern(40)})})})})})})})}),
         "[[[[[[[[B(40)]]]]]]]]"},
        {"data in dict", Dictionary::of({{"k", Dictionary::of({{"d", pattern(100)}})}}), "{'k': {'d': B(100)}}"},
    };
}

}  // namespace

// All rows go through a single Python run. The loop below cuts its output back into documents,
// relying on both sides walking the rows in the same order.
TEST(PropertyListWriter, MatchesPlistlibByteForByte) {
    filestest::TestFolder folder;
    const auto cases = writeCases();
    std::string script = kPrelude;
    script += "cases = [\n";
    for (const auto& c : cases) script += "  " + c.python + ",\n";
    // A zero byte cannot occur in XML text, so it can end each document without escaping. plistlib
    // sorts keys by default, which would put alpha before zeta in the first row; sort_keys=False
    // keeps them as inserted.
    script += "]\nfor c in cases:\n    sys.stdout.buffer.write(plistlib.dumps(c, sort_keys=False) + b'\\0')\n";
    const std::string oracle = filestest::runPython(script, folder.path());

    std::size_t start = 0;
    for (const auto& c : cases) {
        // If Python stops part way, the search fails at the first row without output and the
        // message names it. An error in the list itself gives no output at all, so then the first
        // row is blamed whichever expression was wrong.
        const auto end = oracle.find('\0', start);
        ASSERT_NE(end, std::string::npos) << "python gave no output for " << c.name;
        const std::string expected = oracle.substr(start, end - start);
        start = end + 1;
        std::string error;
        auto written = PropertyList::write(c.value, &error);
        ASSERT_TRUE(written) << c.name << ": " << error;
        EXPECT_EQ(std::string(written->view()), expected) << c.name;
    }
}

// A refusal has to show in three places that must agree: write returns nothing, the error text is
// filled in, and isValid says no.
TEST(PropertyListWriter, RefusesWhatIsNotAPropertyList) {
    struct Case {
        const char* name;
        Value value;
    };
    auto plainObject = std::make_shared<kx::Object>();
    auto numberKeyed = Dictionary::make();
    // The value comes first and the key second, so this stores "x" under the integer 1.
    numberKeyed->setObjectForKey("x", 1);
    // The last three rows are strings that XML or UTF-8 rules out: U+0007 is not an XML 1.0
    // character, \xC3 needs a continuation byte and "(" is not one, and \xED\xA0\x80 would decode
    // to the surrogate U+D800.
    const Case cases[] = {
        {"absent", Value()},
        {"null placeholder", Value::null()},
        {"null inside an array", Array::of({1, Value::null()})},
        {"plain object", Value(plainObject)},
        {"object deep in a dictionary", Dictionary::of({{"a", Array::of({Value(plainObject)})}})},
        {"non-string key", Value(numberKeyed)},
        {"control character", "bell\x07"},
        {"invalid UTF-8", "\xC3("},
        {"encoded surrogate", "\xED\xA0\x80"},
    };
    for (const auto& c : cases) {
        // Declared inside the loop so that a message left by one row cannot satisfy the check for
        // the next.
        std::string error;
        EXPECT_FALSE(PropertyList::write(c.value, &error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
        EXPECT_FALSE(PropertyList::isValid(c.value)) << c.name;
    }
}

// Holds the XML and the binary file to one expected dictionary, so a difference between the two
// parsers shows up under the file's name.
TEST(PropertyListReader, ReadsWhatPlistlibWritesInBothForms) {
    filestest::TestFolder folder;
    std::string script = kPrelude;
    // sys.argv[0] is the path of the script, which runPython puts in the test folder. Cutting it
    // at the last slash makes both files land there and not in the working directory of the test
    // run.
    script +=
        "v = {'zeta': 1, 'alpha': -5, 'max': 2**63 - 1, 'min': -2**63, 'r': 0.5, 'tiny': 1e-7,\n"
        "     's': 'a&b<c>\\u00e9 \\U0001F600', 'empty': '', 't': True, 'f': False,\n"
        "     'old': D(-2208988799), 'far': D(4107585600), 'ref': D(978307200), 'moon': D(-14182940),\n"
        "     'data': B(70), 'noData': b'', 'list': [1, [2, {}], []], 'inner': {'z': 1, 'a': 2}}\n"
        "for fmt, name in ((plistlib.FMT_XML, 'x.plist'), (plistlib.FMT_BINARY, 'b.plist')):\n"
        "    open(sys.argv[0].rsplit('/', 1)[0] + '/' + name, 'wb').write(plistlib.dumps(v, fmt=fmt, sort_keys=False))\n";
    filestest::runPython(script, folder.path());

    // Has to stay in step with v in the script and with the key list further down.
    auto expected = Dictionary::of({
        {"zeta", 1},
        {"alpha", -5},
        {"max", std::numeric_limits<std::int64_t>::max()},
        {"min", std::numeric_limits<std::int64_t>::min()},
        {"r", 0.5},
        {"tiny", 1e-7},
        {"s", "a&b<c>\xC3\xA9 \xF0\x9F\x98\x80"},
        {"empty", ""},
        {"t", true},
        {"f", false},
        {"old", unixDate(-2208988799)},
        {"far", unixDate(4107585600)},
        {"ref", Value(kx::Date{0})},
        {"moon", unixDate(-14182940)},
        {"data", pattern(70)},
        {"noData", kx::Data()},
        {"list", Array::of({1, Array::of({2, Dictionary::make()}), Array::make()})},
        {"inner", Dictionary::of({{"z", 1}, {"a", 2}})},
    });
    for (const char* name : {"x.plist", "b.plist"}) {
        const std::string bytes = filestest::readFile(folder / name);
        // The script's output is not looked at above, so a failed run is noticed here: readFile
        // gives an empty string for a file that does not exist.
        ASSERT_FALSE(bytes.empty()) << name;
        std::string error;
        auto v = PropertyList::read(kx::Data::fromString(bytes), &error);
        ASSERT_TRUE(v) << name << ": " << error;
        ASSERT_TRUE(v->isDictionary()) << name;
        auto d = v->dictionary();
        EXPECT_EQ(*v, Value(expected)) << name << "\n" << v->description();
        // Types survive, not only values: booleans stay booleans, integers stay integers.
        EXPECT_TRUE(d->objectForKey("t").isBoolean()) << name;
        EXPECT_TRUE(d->objectForKey("zeta").isInteger()) << name;
        EXPECT_TRUE(d->objectForKey("r").isReal()) << name;
        std::vector<std::string> keys;
        for (const auto& k : d->allKeys()) keys.push_back(k.str());
        // Dictionaries must list their keys in file order. zeta before alpha here, and z before a
        // in the inner dictionary, would fail if anything sorted them on the way.
        EXPECT_EQ(keys, (std::vector<std::string>{"zeta", "alpha", "max", "min", "r", "tiny", "s", "empty", "t",
                                                  "f", "old", "far", "ref", "moon", "data", "noData", "list",
                                                  "inner"}))
            << name;
        std::vector<std::string> inner;
        for (const auto& k : d->objectForKey("inner").dictionary()->allKeys()) inner.push_back(k.str());
        EXPECT_EQ(inner, (std::vector<std::string>{"z", "a"})) << name;
    }
}

// Binary property lists store a date as a floating-point count of seconds from 2001, so fractions
// survive here, unlike in the XML the writer produces.
TEST(PropertyListReader, BinaryKeepsFractionsAndLargeUnsigned) {
    filestest::TestFolder folder;
    std::string script = kPrelude;
    script +=
        "v = [datetime.datetime(2001, 1, 1, 0, 0, 0, 500000), datetime.datetime(2000, 12, 31, 23, 59, 59, 500000),\n"
        "     datetime.datetime(2000, 12, 31, 23, 59, 58, 250000), 2**64 - 1]\n"
        "open(sys.argv[0].rsplit('/', 1)[0] + '/b.plist', 'wb').write(plistlib.dumps(v, fmt=plistlib.FMT_BINARY))\n";
    filestest::runPython(script, folder.path());
    auto v = PropertyList::read(kx::Data::fromString(filestest::readFile(folder / "b.plist")));
    ASSERT_TRUE(v && v->isArray());
    auto a = v->array();
    ASSERT_EQ(a->count(), 4u);
    EXPECT_DOUBLE_EQ(a->objectAtIndex(0).date()->sinceReferenceDate, 0.5);
    // Half a second before the reference date is negative. The next one, 23:59:58.25, lies 1.75
    // seconds before midnight.
    EXPECT_DOUBLE_EQ(a->objectAtIndex(1).date()->sinceReferenceDate, -0.5);
    EXPECT_DOUBLE_EQ(a->objectAtIndex(2).date()->sinceReferenceDate, -1.75);
    // Beyond the signed range the value stays exact rather than wrapping to -1.
    ASSERT_TRUE(a->objectAtIndex(3).isDecimal());
    EXPECT_EQ(a->objectAtIndex(3).decimal()->toString(), "18446744073709551615");
}

// Integers past the signed range stay integers through a read and a write, in both forms,
// while a decimal that is not such an integer is still written as a real.
TEST(PropertyListWriter, UnsignedIntegersPastTheSignedRangeStayIntegers) {
    // The elements sit around two limits: 2^63 - 1 is the largest signed value, 2^63 the first
    // beyond it, 2^64 - 1 the largest unsigned one. 2^64 is past both and is given as a real.
    const char* xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array>"
        "<integer>9223372036854775807</integer><integer>9223372036854775808</integer>"
        "<integer>18446744073709551615</integer><real>18446744073709551616</real><real>2.5</real>"
        "</array></plist>\n";
    auto v = PropertyList::read(kx::Data::fromString(xml));
    ASSERT_TRUE(v && v->isArray());
    // The second round writes what the first one read back, so a value that changed its type while
    // being read would come out under a different tag.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto written = PropertyList::write(*v);
        ASSERT_TRUE(written);
        const std::string text(written->view());
        // 2^64 is written in the shortest form that still identifies the double, so its digits
        // differ from those in the input although the value is the same.
        for (const char* expected : {"<integer>9223372036854775807</integer>", "<integer>9223372036854775808</integer>",
                                     "<integer>18446744073709551615</integer>", "<real>1.8446744073709552e+19</real>",
                                     "<real>2.5</real>"})
            EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
        auto back = PropertyList::read(*written);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, *v);
        v = back;
    }
}

// Needs no Python: the rows' values are written and read back, and must equal what went in.
TEST(PropertyListReader, OurOwnOutputReadsBackEqual) {
    auto cases = writeCases();
    // Texts plistlib would rewrite (it turns carriage returns into line feeds).
    cases.push_back({"carriage returns", Array::of({"a\rb", "c\r\nd", " lead and trail "}), ""});
    for (const auto& c : cases) {
        // Leaves out the date row, whose 0.75 and -0.25 entries would come back as whole seconds
        // and compare unequal. The count is tested first so that the empty root array is not
        // indexed.
        if (c.value.isArray() && c.value.array()->count() > 0 && c.value.array()->objectAtIndex(0).isDate()) {
            continue;  // whole seconds only: fractions are dropped on purpose
        }
        auto written = PropertyList::write(c.value);
        ASSERT_TRUE(written) << c.name;
        auto back = PropertyList::read(*written);
        ASSERT_TRUE(back) << c.name;
        // Index 10 is the place of -0.0 in that row, so adding a number before it means changing
        // the index.
        if (std::string(c.name) == "reals") {
            // -0.0 == 0.0 and inf compare fine; check the sign of zero survived as well.
            EXPECT_TRUE(std::signbit(back->array()->objectAtIndex(10).doubleValue()));
        }
        EXPECT_EQ(*back, c.value) << c.name;
    }
}

TEST(PropertyListReader, ContainersFollowTheRequestedMutability) {
    auto bytes = PropertyList::write(Dictionary::of({{"a", Array::of({1})}}));
    ASSERT_TRUE(bytes);
    auto frozen = PropertyList::read(*bytes);
    // The nullptr stands in for the error output, only to reach the mutability argument. The read
    // above leaves it out and so shows the default, which is immutable at both levels.
    auto open = PropertyList::read(*bytes, nullptr, PropertyList::Mutability::MutableContainers);
    ASSERT_TRUE(frozen && open);
    EXPECT_FALSE(frozen->dictionary()->isMutable());
    EXPECT_FALSE(frozen->dictionary()->objectForKey("a").array()->isMutable());
    EXPECT_TRUE(open->dictionary()->isMutable());
    EXPECT_TRUE(open->dictionary()->objectForKey("a").array()->isMutable());
}

TEST(PropertyListReader, RejectsWhatIsNotAPropertyList) {
    // The inputs break at different points: nothing at all, text without markup, XML that ends
    // inside a dictionary, a closing tag that does not match, and a binary signature with no valid
    // body behind it.
    const char* cases[] = {
        "",
        "hello world",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>",
        "<plist version=\"1.0\"><integer>12</plist>",
        "bplist00garbage",
    };
    for (const char* text : cases) {
        std::string error;
        EXPECT_FALSE(PropertyList::read(kx::Data::fromString(text), &error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}
