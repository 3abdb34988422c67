// Property lists from servers the user does not control: bombs, aborts and lenient scalars.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/foundation/PropertyList.h"
#include "platform/runtime/MadeBound.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"

using kx::Value;
using plat::PropertyList;

namespace {

// Makes binary property lists object by object, with four-byte references and offsets.
class BinaryPlist {
public:
    // Gives the low size bytes of v, highest byte first: be(1000, 4) is 00 00 03 E8. Higher bytes
    // are dropped without notice, and size must not exceed 8, since a shift by 64 or more is
    // undefined.
    static std::string be(std::uint64_t v, unsigned size) {
        std::string out(size, '\0');
        for (unsigned i = 0; i < size; ++i) out[size - 1 - i] = static_cast<char>((v >> (8 * i)) & 0xFF);
        return out;
    }
    static std::string head(unsigned type, std::uint64_t count) {
        // The type sits in the high four bits and a count below 15 in the low four, so a string of
        // three characters starts with 0x53. The low value 0xF is kept as the sign that the count
        // follows as an integer object: 50 array entries give AF, 13, then eight bytes ending in
        // 0x32.
        if (count < 15) return std::string(1, static_cast<char>((type << 4) | count));
        return std::string(1, static_cast<char>((type << 4) | 0xF)) + "\x13" + be(count, 8);
    }
    // The width must agree with the second \x04 that build() puts in the trailer.
    static std::string ref(std::uint64_t r) { return be(r, 4); }

    std::uint64_t add(std::string bytes) {
        // The index returned is the number other objects use to refer to this one. Nothing checks
        // references, so a container may name objects that are added later or itself, which is how
        // the tests make chains and cycles.
        objects_.push_back(std::move(bytes));
        return objects_.size() - 1;
    }
    std::uint64_t array(const std::vector<std::uint64_t>& refs) {
        std::string o = head(0xA, refs.size());
        for (auto r : refs) o += ref(r);
        return add(o);
    }
    // All key references come first, then all value references, and the count is that of the keys
    // alone. Both vectors must have the same length, or the reader would take its references from
    // the wrong places.
    std::uint64_t dict(const std::vector<std::uint64_t>& keys, const std::vector<std::uint64_t>& values) {
        std::string o = head(0xD, keys.size());
        for (auto r : keys) o += ref(r);
        for (auto r : values) o += ref(r);
        return add(o);
    }
    std::uint64_t ascii(const std::string& s) { return add(head(0x5, s.size()) + s); }
    // The count is in 16-bit units, not bytes, and the units go in unchecked, so a test can store
    // half of a surrogate pair.
    std::uint64_t utf16(const std::vector<std::uint16_t>& units) {
        std::string o = head(0x6, units.size());
        for (auto u : units) o += be(u, 2);
        return add(o);
    }
    std::uint64_t integer(std::uint64_t v) { return add("\x13" + be(v, 8)); }
    std::uint64_t date(double seconds) {
        std::uint64_t bits;
        // Copies the bit pattern of the double unchanged, so infinities and NaN reach the reader
        // as they are.
        std::memcpy(&bits, &seconds, sizeof bits);
        return add("\x33" + be(bits, 8));
    }

    // Lays out the header, the objects in the order they were added, the table of their offsets
    // and the trailer. The first object always starts at byte 8, right after the header.
    kx::Data build(std::uint64_t top) const {
        std::string out = "bplist00";
        std::vector<std::uint64_t> offsets;
        for (const auto& o : objects_) {
            offsets.push_back(out.size());
            out += o;
        }
        const std::uint64_t table = out.size();
        for (auto off : offsets) out += be(off, 4);
        // The trailer is 32 bytes: six zeros, the offset width, the reference width, then the
        // object count, the top object and the table's position in eight bytes each.
        // MalformedBinaryIsRefusedNotRead patches these fields by position, so the layout must
        // stay as it is.
        out += std::string(6, '\0') + "\x04\x04" + be(objects_.size(), 8) + be(top, 8) + be(table, 8);
        return kx::Data::fromString(out);
    }

private:
    std::vector<std::string> objects_;
};

std::optional<Value> read(const kx::Data& data, std::string& error) { return PropertyList::read(data, &error); }
std::optional<Value> readText(const std::string& text, std::string& error) {
    return PropertyList::read(kx::Data::fromString(text), &error);
}

std::string xml(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n" + body + "\n</plist>\n";
}

}  // namespace

TEST(PropertyListHostile, KeysKeepEveryCharacterTheyHold) {
    // A UTF-16 key holding U+0000 (once an abort) and an ASCII key with a NUL inside (once cut
    // at the NUL, so "KXClass\0x" read as "KXClass").
    BinaryPlist b;
    const auto k1 = b.utf16({0x00E9, 0x0000});
    // The explicit length 9 keeps the NUL and the x after it; without it the literal would end at
    // the NUL.
    const auto k2 = b.ascii(std::string("KXClass\0x", 9));
    const auto zero = b.integer(0);
    const auto one = b.integer(1);
    std::string error;
    auto v = read(b.build(b.dict({k1, k2}, {zero, one})), error);
    ASSERT_TRUE(v) << error;
    auto d = v->dictionary();
    ASSERT_EQ(d->count(), 2u);
    // The two UTF-16 units become three bytes of UTF-8: C3 A9 for U+00E9 and a single 00 for
    // U+0000.
    EXPECT_EQ(d->objectForKey(Value(std::string("\xC3\xA9\0", 3))), Value(0));
    EXPECT_EQ(d->objectForKey(Value(std::string("KXClass\0x", 9))), Value(1));
    EXPECT_TRUE(d->objectForKey("KXClass").isAbsent());
}

TEST(PropertyListHostile, DeepNestingIsRefusedWithoutExhaustingTheStack) {
    // Binary: each array holds the next, 100,000 deep.
    {
        BinaryPlist b;
        constexpr std::uint64_t kDepth = 100000;
        // Object i refers to object i + 1, so the last array of the loop names number 100,000, the
        // empty array added next. The top of the chain is object 0.
        for (std::uint64_t i = 0; i < kDepth; ++i) b.array({i + 1});
        b.array({});
        std::string error;
        EXPECT_FALSE(read(b.build(0), error));
        EXPECT_NE(error.find("nested too deeply"), std::string::npos) << error;
    }
    // XML: a million arrays opened and closed, and a million only opened.
    for (bool closed : {true, false}) {
        std::string text = "<plist version=\"1.0\">";
        for (int i = 0; i < 1000000; ++i) text += "<array>";
        if (closed)
            for (int i = 0; i < 1000000; ++i) text += "</array>";
        std::string error;
        EXPECT_FALSE(readText(text, error)) << closed;
        // The text that is never closed must fail for its depth too, which means the limit acts
        // while the tags are opened and not once the end is reached.
        EXPECT_NE(error.find("nested too deeply"), std::string::npos) << error;
    }
    // Just within the limit, both forms read.
    std::string text;
    for (int i = 0; i < PropertyList::kMaxDepth; ++i) text += "<array>";
    for (int i = 0; i < PropertyList::kMaxDepth; ++i) text += "</array>";
    std::string error;
    EXPECT_TRUE(readText(text, error)) << error;
    BinaryPlist b;
    // The chain has kMaxDepth arrays that hold another, and the empty one at its end comes on top
    // of those, one array more than in the XML text above.
    for (int i = 0; i < PropertyList::kMaxDepth; ++i) b.array({static_cast<std::uint64_t>(i) + 1});
    b.array({});
    EXPECT_TRUE(read(b.build(0), error)) << error;
}

// The processor time this thread has used: the work a read does, however busy the machine.
static std::chrono::nanoseconds threadCpuTime() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

TEST(PropertyListHostile, SharedReferencesCannotMultiplyAndCyclesAreRefused) {
    // 32 arrays, each holding the next one twice: 2^32 leaves from a few hundred bytes.
    {
        BinaryPlist b;
        // Arrays 0 to 31 each name their successor twice, and array 31 names the integer, which
        // becomes object 32. Each level doubles the visits, while the file grows by one small
        // array.
        for (std::uint64_t i = 0; i < 32; ++i) b.array({i + 1, i + 1});
        b.integer(7);
        std::string error;
        const auto start = threadCpuTime();
        EXPECT_FALSE(read(b.build(0), error));
        // The message alone could also come after a very long walk, so the time is checked as
        // well: the reader must give up long before it has expanded the tree.
        EXPECT_LT(threadCpuTime() - start, std::chrono::seconds(10));
        EXPECT_NE(error.find("too many objects"), std::string::npos) << error;
    }
    // One long string named a million times over: bounded by bytes, not only by objects.
    {
        BinaryPlist b;
        const auto s = b.ascii(std::string(4096, 'x'));
        std::vector<std::uint64_t> refs(20000, s);
        const auto inner = b.array(refs);
        // The inner array stands for 20,000 x 4,096 = 81,920,000 bytes of text, and 50 of them for
        // about 4.1 billion, from one stored string. The error expected is the one for text, so
        // that limit has to be reached before the one on objects.
        const auto outer = b.array(std::vector<std::uint64_t>(50, inner));
        std::string error;
        EXPECT_FALSE(read(b.build(outer), error));
        EXPECT_NE(error.find("too much text"), std::string::npos) << error;
    }
    // Sharing that stays small is fine: the same string and array named twice.
    {
        BinaryPlist b;
        const auto s = b.ascii("shared");
        // Naming an object twice side by side is not a cycle. A reader that refused any object it
        // had met before would fail here; only one still being read may count as holding itself.
        const auto a = b.array({s, s});
        std::string error;
        auto v = read(b.build(b.array({a, a})), error);
        ASSERT_TRUE(v) << error;
        EXPECT_EQ(*v, Value(kx::Array::of({kx::Array::of({"shared", "shared"}), kx::Array::of({"shared", "shared"})})));
    }
    // An array that holds itself, directly or through a dictionary.
    for (bool direct : {true, false}) {
        BinaryPlist b;
        // In the direct case array 0 names itself. Otherwise array 0 holds dictionary 1, whose key
        // is string 2 and whose value is array 0 again, so the cycle must be noticed across both
        // kinds of container.
        if (direct) {
            b.array({0});
        } else {
            b.array({1});
            b.dict({2}, {0});
            b.ascii("k");
        }
        std::string error;
        EXPECT_FALSE(read(b.build(0), error));
        EXPECT_NE(error.find("holds itself"), std::string::npos) << error;
    }
}

// What a list makes is bounded as it is read, in either form: a file of small elements (an
// empty dictionary is seven bytes of XML) makes many times its size in values.
TEST(PropertyListHostile, AListThatMakesMoreThanItsBoundIsRefused) {
    std::string manyEmpty, manyKeys;
    for (int i = 0; i < 5000; ++i) manyEmpty += "<dict/>";
    // These 600 members make 1,200 keys and values. Counted as members alone they would stay below
    // the bound of 1000, so the refusal expected below needs both to count.
    for (int i = 0; i < 600; ++i) manyKeys += "<key>k" + std::to_string(i) + "</key><true/>";
    BinaryPlist wide;
    const auto empty = wide.array({});
    // The file stores only two objects here, so the bound must count an array each time it is
    // named and not once per stored object.
    const auto list = wide.array(std::vector<std::uint64_t>(5000, empty));
    BinaryPlist small;
    const auto one = small.integer(1);
    const auto few = small.array({one, one, one});
    struct Case {
        const char* name;
        kx::Data bytes;
        bool refused;
    };
    const Case cases[] = {
        {"XML of empty dictionaries", kx::Data::fromString(xml("<array>" + manyEmpty + "</array>")), true},
        {"XML dictionary of many members", kx::Data::fromString(xml("<dict>" + manyKeys + "</dict>")), true},
        {"binary list of one array named many times", wide.build(list), true},
        {"XML inside the bound", kx::Data::fromString(xml("<array><dict/><string>a</string></array>")), false},
        {"binary inside the bound", small.build(few), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The bound keeps its count across what is read with it, so each case gets a new one.
        plat::MadeBound bound(1000, 1 << 20);
        std::string error;
        const auto v = PropertyList::read(c.bytes, &error, PropertyList::Mutability::Immutable, &bound);
        EXPECT_EQ(!v, c.refused) << error;
        EXPECT_EQ(bound.passed(), c.refused);
        if (c.refused) {
            EXPECT_NE(error.find("more than 1000 values"), std::string::npos) << error;
            // The count may end at most two above the limit, which shows that reading stops at the
            // limit instead of making all 5,000 values and then complaining.
            EXPECT_LE(bound.items(), 1000u + 2u);
        }
        // The same bytes without a bound read as before.
        EXPECT_TRUE(PropertyList::read(c.bytes, &error)) << error;
    }
}

TEST(PropertyListHostile, MalformedBinaryIsRefusedNotRead) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    BinaryPlist ok;
    ok.ascii("abc");
    // The valid list is 48 bytes: header at 0, the string's head byte at 8, its letters at 9 to
    // 11, a single table entry at 12 and the trailer at 16. The patches below rely on these
    // places.
    const std::string good(ok.build(0).view());
    // Overwrites bytes without changing the length, so everything outside the patch stays valid
    // and the refusal comes from that one field.
    auto patched = [&](std::size_t at, std::string with) {
        std::string s = good;
        s.replace(at, with.size(), with);
        return s;
    };
    const std::size_t trailer = good.size() - 32;
    // 0x5E claims 14 characters, bytes 9 to 22. That is still inside the 48 bytes but runs over
    // the offset table at 12, so a check against the file's size alone would let it through. The
    // counts and offsets of ~0 are the largest 64-bit values, which would wrap around in a
    // careless addition or multiplication.
    const Case cases[] = {
        {"truncated", good.substr(0, good.size() - 1)},
        {"header only", "bplist00"},
        {"other version", patched(6, "01")},
        {"string longer than the data", patched(8, "\x5E")},
        {"offset beyond the table", patched(trailer - 4, BinaryPlist::be(1000, 4))},
        {"object count too large", patched(trailer + 8, BinaryPlist::be(~0ull, 8))},
        {"top object out of range", patched(trailer + 16, BinaryPlist::be(5, 8))},
        {"table offset past the end", patched(trailer + 24, BinaryPlist::be(~0ull, 8))},
        {"reference size zero", patched(trailer + 7, std::string(1, '\0'))},
        {"ASCII string with a high byte", patched(9, "\xE9")},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(read(kx::Data::fromString(c.bytes), error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
    std::string error;
    BinaryPlist lone;
    // 0xD800 is the first half of a surrogate pair, but an ordinary A follows, so the text has no
    // valid UTF-8 form.
    lone.utf16({0xD800, 0x0041});
    EXPECT_FALSE(read(lone.build(0), error));
    BinaryPlist numberKey;
    // Object 1, the integer, serves as both key and value; only its use as a key is at fault.
    numberKey.dict({1}, {1});
    numberKey.integer(3);
    EXPECT_FALSE(read(numberKey.build(0), error));
    EXPECT_NE(error.find("key is not a string"), std::string::npos) << error;
}

TEST(PropertyListHostile, DatesOutsideTheCalendarAreRefused) {
    // The range includes kEarliestDate but not kLatestDate, which is why the latter is refused
    // here and kLatestDate - 1 is accepted further down. NaN is listed because every ordered
    // comparison with it is false, so a test for "too early or too late" would miss it.
    for (double seconds : {1e300, -1e300, std::nan(""), std::numeric_limits<double>::infinity(),
                           PropertyList::kLatestDate, PropertyList::kEarliestDate - 1}) {
        BinaryPlist b;
        b.date(seconds);
        std::string error;
        EXPECT_FALSE(read(b.build(0), error)) << seconds;
        EXPECT_NE(error.find("date out of range"), std::string::npos) << error;
        // The writer has to refuse the same values, or it could produce a list that the reader
        // then rejects.
        EXPECT_FALSE(PropertyList::write(Value(kx::Date{seconds}), &error)) << seconds;
    }
    // The ends of the range go out and come back.
    for (double seconds : {PropertyList::kEarliestDate, PropertyList::kLatestDate - 1}) {
        auto written = PropertyList::write(Value(kx::Date{seconds}));
        ASSERT_TRUE(written) << seconds;
        std::string error;
        auto back = PropertyList::read(*written, &error);
        ASSERT_TRUE(back) << error << "\n" << written->view();
        EXPECT_EQ(back->date()->sinceReferenceDate, seconds) << written->view();
    }
}

TEST(PropertyListHostile, MalformedScalarsNameTheElementAndLine) {
    struct Case {
        const char* body;
        const char* element;
    };
    // The two long integers lie one step outside the range: 2^64 and one below the smallest 64-bit
    // signed value. 2100 is not a leap year, as it divides by 100 but not by 400. A lone base64
    // character carries six bits, too few for a byte. The literal after \x01 is split because the
    // b would otherwise be read as part of the hex escape.
    const Case cases[] = {
        {"<integer>12abc</integer>", "<integer>"},
        {"<integer>0x10</integer>", "<integer>"},
        {"<integer></integer>", "<integer>"},
        {"<integer>18446744073709551616</integer>", "<integer>"},
        {"<integer>-9223372036854775809</integer>", "<integer>"},
        {"<real>abc</real>", "<real>"},
        {"<real>1.5.2</real>", "<real>"},
        {"<real>1e</real>", "<real>"},
        {"<date>garbage</date>", "<date>"},
        {"<date>2100-02-29T00:00:00Z</date>", "<date>"},
        {"<date>2024-01-01T24:00:00Z</date>", "<date>"},
        {"<date>2024-01-01T00:00:00</date>", "<date>"},
        {"<data>ab$d</data>", "<data>"},
        {"<data>a</data>", "<data>"},
        {"<data>ab=c</data>", "<data>"},
        {"<true>yes</true>", "<true>"},
        {"<string>a&bogus;b</string>", "&bogus;"},
        {"<string>a&#0;b</string>", "&#0;"},
        {"<string>a\x01" "b</string>", "<string>"},
        {"<string>\xC3(</string>", "<string>"},
        {"<dict><key>a</key></dict>", "key \"a\" has no value"},
        {"<dict><string>a</string></dict>", "<string> in a dictionary"},
        {"<array>loose text</array>", "text between elements"},
        {"<array><integer>1</integer></dict>", "</dict> closes <array>"},
        {"<frob/>", "<frob>"},
    };
    for (const auto& c : cases) {
        // The element stands on line 5, after the declaration, the document type, the plist
        // tag and an empty line.
        const std::string text = xml(std::string("\n") + c.body);
        std::string error;
        EXPECT_FALSE(readText(text, error)) << c.body;
        EXPECT_NE(error.find(c.element), std::string::npos) << c.body << ": " << error;
        // A result of 0 from this rfind means the message begins with the line number, not merely
        // that it contains it.
        EXPECT_EQ(error.rfind("line 5:", 0), 0u) << c.body << ": " << error;
    }
}

TEST(PropertyListHostile, WellFormedScalarsReadExactly) {
    std::string error;
    // The three bytes in front are the UTF-8 byte order mark, which must be skipped and not taken
    // as text before the declaration. The indexes checked below follow the order of the elements
    // here.
    auto v = readText("\xEF\xBB\xBF" + xml(
        "<array>"
        "<integer> 18446744073709551615 </integer><integer>-9223372036854775808</integer><integer>+7</integer>"
        "<real>1e400</real><real>-1e-400</real><real>.5</real><real>-inf</real><real>NaN</real>"
        "<date>2000-02-29T23:59:59Z</date><date>2024Z</date>"
        "<data>\n  AAEC\n  Aw==\n</data><data>AAECAw</data>"
        "<string>&lt;&#233;&#x1F600;<![CDATA[<raw>&amp;]]><!-- note --></string>"
        "<true/><false></false>"
        "</array>"), error);
    ASSERT_TRUE(v) << error;
    auto a = v->array();
    ASSERT_EQ(a->count(), 15u);
    // 2^64 - 1 does not fit a signed 64-bit integer, so it must arrive as a decimal with all its
    // digits.
    ASSERT_TRUE(a->objectAtIndex(0).isDecimal());
    EXPECT_EQ(a->objectAtIndex(0).decimal()->toString(), "18446744073709551615");
    EXPECT_EQ(a->objectAtIndex(1).int64Value(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(a->objectAtIndex(2).int64Value(), 7);
    // Reals too large or too small for a double are not errors: 1e400 becomes infinity and -1e-400
    // becomes negative zero.
    EXPECT_EQ(a->objectAtIndex(3).doubleValue(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(a->objectAtIndex(4).doubleValue(), 0.0);
    // Negative zero compares equal to zero, so the line above cannot see a lost sign.
    EXPECT_TRUE(std::signbit(a->objectAtIndex(4).doubleValue()));
    EXPECT_EQ(a->objectAtIndex(5).doubleValue(), 0.5);
    EXPECT_EQ(a->objectAtIndex(6).doubleValue(), -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(a->objectAtIndex(7).doubleValue()));
    EXPECT_EQ(a->objectAtIndex(8).date()->unixTime(), 951868799.0);
    // A date that gives only the year means the first second of January 1 of that year in UTC.
    EXPECT_EQ(a->objectAtIndex(9).date()->unixTime(), 1704067200.0);
    // The spaces and line breaks inside the base64 text are ignored, and the next element gives
    // the same four bytes without its padding. The length 4 is needed because the expected bytes
    // start with a NUL.
    EXPECT_EQ(a->objectAtIndex(10), Value(kx::Data::fromString(std::string("\0\1\2\3", 4))));
    EXPECT_EQ(a->objectAtIndex(11), Value(kx::Data::fromString(std::string("\0\1\2\3", 4))));
    // References are resolved in ordinary text, but the CDATA section is taken literally, so its
    // &amp; stays five characters. The comment adds nothing to the string.
    EXPECT_EQ(a->objectAtIndex(12), Value("<\xC3\xA9\xF0\x9F\x98\x80<raw>&amp;"));
    EXPECT_EQ(a->objectAtIndex(13), Value(true));
    EXPECT_EQ(a->objectAtIndex(14), Value(false));

    // Other encodings than UTF-8 are refused rather than misread.
    EXPECT_FALSE(readText("<?xml version=\"1.0\" encoding=\"UTF-16\"?><plist><true/></plist>", error));
    // The rest of that text is well formed, so the message has to name the declared encoding as
    // the reason.
    EXPECT_NE(error.find("encoding"), std::string::npos) << error;
}
