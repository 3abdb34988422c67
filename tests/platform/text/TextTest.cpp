/*
 * Covers the text functions that keep strings as UTF-8 while counting positions in UTF-16 units.
 * It goes from indexing and slicing to composed characters, decoding and repair of damaged bytes,
 * case mapping, comparison, searching, splitting and trimming. Two constants, one mixing a
 * combining mark with a surrogate pair and one holding the emoji alone, serve many of the tests.
 * Bad positions raise a range exception, while a failed search returns the default Range.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/Text.h"
#include "platform/foundation/UTF8Text.h"
#include "platform/runtime/Exception.h"

namespace {

using plat::Range;

// "e" + combining acute, "x", U+1F600 (a surrogate pair), "y": 6 UTF-16 units.
const std::string kMixed = "e\xCC\x81x\xF0\x9F\x98\x80y";
// Four bytes in UTF-8 but two UTF-16 units. 0x1F600 less 0x10000 is 0xF600; its top ten bits give
// 0xD83D and its low ten give 0xDE00.
const std::string kEmoji = "\xF0\x9F\x98\x80";

TEST(Text, CountsAndIndexesUTF16Units) {
    EXPECT_EQ(plat::utf16Length(""), 0u);
    EXPECT_EQ(plat::utf16Length(kMixed), 6u);
    // Index 1 is the combining accent, a unit of its own although it is drawn on the "e".
    EXPECT_EQ(plat::characterAtIndex(kMixed, 1), u'\u0301');
    EXPECT_EQ(plat::characterAtIndex(kMixed, 3), char16_t(0xD83D));
    EXPECT_EQ(plat::characterAtIndex(kMixed, 4), char16_t(0xDE00));
    EXPECT_EQ(plat::toUTF16(kMixed), std::u16string(u"e\u0301x\U0001F600y"));
    EXPECT_EQ(plat::fromUTF16(u"e\u0301x\U0001F600y"), kMixed);
}

TEST(Text, SubstringsCutAtUTF16Positions) {
    // Ranges are location and length in units, not bytes: {3, 2} takes both halves of the emoji,
    // four bytes. An empty range at the very end, {6, 0}, is valid.
    struct Case {
        Range range;
        std::string expected;
    } cases[] = {
        {{0, 2}, "e\xCC\x81"},
        {{3, 2}, kEmoji},
        {{2, 4}, "x" + kEmoji + "y"},
        {{6, 0}, ""},
        // Half a surrogate pair cannot be held in UTF-8: it becomes U+FFFD, never a broken byte.
        {{3, 1}, "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plat::substringWithRange(kMixed, c.range), c.expected) << c.range.location << "," << c.range.length;
    }
    // The index is exclusive: units 0, 1 and 2 are "e", the accent and "x".
    EXPECT_EQ(plat::substringToIndex(kMixed, 3), "e\xCC\x81x");
    EXPECT_EQ(plat::substringFromIndex(kMixed, 5), "y");
}

TEST(Text, OutOfRangeRaisesTheRangeException) {
    // Returning normally counts as a failure. An exception of another type is not caught here and
    // leaves the lambda.
    const auto expectRange = [](auto&& fn) {
        try {
            fn();
            ADD_FAILURE() << "no exception";
        } catch (const kx::Exception& e) {
            EXPECT_EQ(e.name(), kx::kNSRangeException);
        }
    };
    // The length is 6, so the last valid character index is 5.
    expectRange([] { plat::characterAtIndex(kMixed, 6); });
    // The start is valid, but 5 + 2 passes the end at 6.
    expectRange([] { plat::substringWithRange(kMixed, {5, 2}); });
    // The location of a failed search must not be used for slicing without checking it first.
    expectRange([] { plat::substringWithRange(kMixed, {plat::NotFound, 2}); });
    expectRange([] { plat::substringFromIndex("abc", 4); });
    expectRange([] { plat::rangeOfComposedCharacterSequenceAtIndex(kMixed, 6); });
}

TEST(Text, ComposedSequencesNeverSplitMarksOrPairs) {
    // An index anywhere inside a sequence gives the whole of it: index 4 is the emoji's second
    // half, so the range starts at 3. In the flag row, index 3 falls on the second indicator and
    // the range still goes back to 1.
    struct Case {
        std::string text;
        std::size_t index;
        Range expected;
    } cases[] = {
        {kMixed, 0, {0, 2}},
        {kMixed, 1, {0, 2}},
        {kMixed, 2, {2, 1}},
        {kMixed, 4, {3, 2}},
        {kMixed, 5, {5, 1}},
        // A flag is two regional indicators, four units.
        {"a\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", 3, {1, 4}},
        // CR LF is one sequence.
        {"a\r\nb", 2, {1, 2}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plat::rangeOfComposedCharacterSequenceAtIndex(c.text, c.index), c.expected) << c.index;
    }
    // Both ends widen: the start moves from 1 back to the "e" at 0, and the end moves from 4,
    // inside the pair, to 5.
    EXPECT_EQ(plat::rangeOfComposedCharacterSequencesForRange(kMixed, {1, 3}), (Range{0, 5}));
    // An empty range inside a pair moves to the start of the pair and stays empty.
    EXPECT_EQ(plat::rangeOfComposedCharacterSequencesForRange(kMixed, {4, 0}), (Range{3, 0}));
    // The end of the text is accepted for an empty range, whereas the single-index function raises
    // there.
    EXPECT_EQ(plat::rangeOfComposedCharacterSequencesForRange(kMixed, {6, 0}), (Range{6, 0}));
}

TEST(Text, StrictUTF8Decoding) {
    // Bytes are held in a std::string, so malformed sequences can be written directly. One bad
    // sequence makes the whole input invalid, even after good text, as in "ok\x80".
    struct Case {
        std::string bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain", true},
        {"\xC3\xA9", true},
        {kEmoji, true},
        {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
        {"\xC3", false},              // truncated
        {"\xC3\x28", false},          // bad continuation
        {"\xC0\xAF", false},          // overlong "/"
        {"\xE0\x80\xAF", false},      // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xFF", false},
        {"ok\x80", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plat::isValidUTF8(c.bytes), c.valid) << c.bytes;
        const auto decoded = plat::stringFromUTF8Bytes(c.bytes);
        EXPECT_EQ(decoded.has_value(), c.valid) << c.bytes;
        // Dereferencing an empty optional would be undefined, so the bytes are compared just for
        // rows that decoded.
        if (decoded) {
            EXPECT_EQ(*decoded, c.bytes);
        }
    }
    // Text that is not UTF-8 is read with one replacement character per bad byte.
    EXPECT_EQ(plat::utf16Length("a\xFF\xFE" "b"), 4u);
}

// Bytes that are UTF-8 but for a few bad sequences keep their good characters, one U+FFFD for
// each bad sequence; bytes in another charset are told apart and read as Latin-1.
TEST(Text, AFewBadSequencesInUTF8AreEachReplacedOnce) {
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    // In these rows the text counts as mostly UTF-8 when its good multi-byte sequences are at
    // least as many as the bad ones: one of each passes, while one good against three bad does
    // not. A cut-off but possible start such as E2 82 counts once. E0 80 and ED A0 cannot start a
    // character, so their four bytes count as four.
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;  // as textFromUTF8OrLatin1 reads it
        std::size_t bad;
        bool mostlyUTF8;
    } cases[] = {
        {"valid", "M\xC3\xA3" "e", "M\xC3\xA3" "e", 0, true},
        {"cut inside the last character", "M\xC3\xA3" "e simula\xC3\xA7\xC3", "M\xC3\xA3" "e simula\xC3\xA7" + r, 1, true},
        {"cut after two of four bytes", "\xC3\xA3" "a\xF0\x9F", "\xC3\xA3" "a" + r, 1, true},
        {"one stray Latin-1 byte", "mar\xE9 alta, M\xC3\xA3" "e", "mar" + r + " alta, M\xC3\xA3" "e", 1, true},
        {"a broken three-byte start is one sequence", "\xE2\x82" "x \xC3\xA9", r + "x \xC3\xA9", 1, true},
        {"overlong and surrogate starts", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xE0\x80\xED\xA0",
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9" + r + r + r + r, 4, true},
        {"Latin-1", "caf\xE9 cr\xE8me", "caf\xC3\xA9 cr\xC3\xA8me", 2, false},
        {"Latin-1 ending in a letter that starts a longer sequence", "caf\xE9", "caf\xC3\xA9", 1, false},
        {"Latin-1 with one accidental pair", "\xC3\xA9t\xE9 \xE0 No\xEBl", "\xC3\x83\xC2\xA9t\xC3\xA9 \xC3\xA0 No\xC3\xABl", 3,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const plat::RepairedUTF8 repaired = plat::repairUTF8(c.bytes);
        EXPECT_EQ(repaired.badSequences, c.bad);
        EXPECT_EQ(repaired.isMostlyUTF8(), c.mostlyUTF8);
        // The repaired text must be valid UTF-8 even for rows that are really Latin-1.
        EXPECT_TRUE(plat::isValidUTF8(repaired.text));
        // The whole input is read in one charset. In the last row the pair C3 A9 therefore becomes
        // two Latin-1 characters, although it would be a valid "é" in UTF-8.
        EXPECT_EQ(plat::textFromUTF8OrLatin1(c.bytes), c.text);
        EXPECT_EQ(plat::mostlyUTF8Text(c.bytes).has_value(), c.mostlyUTF8);
    }
}

TEST(Text, CaseMappingIsFullAndLocaleIndependent) {
    // The literal is split because a hex escape takes as many hex digits as follow, and "B" and
    // "C" would be read as part of it.
    EXPECT_EQ(plat::lowercaseString("\xC3\x80" "BC I"), "\xC3\xA0" "bc i");  // no Turkish dotless i
    // One letter can become two: six UTF-16 units turn into seven, so positions from before the
    // mapping may not fit the result.
    EXPECT_EQ(plat::uppercaseString("stra\xC3\x9F" "e"), "STRASSE");
    EXPECT_EQ(plat::uppercaseString(kEmoji + "a"), kEmoji + "A");
    // A word starts after white space, and its other letters are lowered. An apostrophe starts no
    // new word, and "123abc" stays as it is because its first character is a digit.
    struct Case {
        const char* in;
        const char* out;
    } titles[] = {
        {"hello wORLD", "Hello World"},
        {"first name\tvalue\nnext", "First Name\tValue\nNext"},
        {"  two  blanks ", "  Two  Blanks "},
        {"don't stop", "Don't Stop"},
        {"123abc x", "123abc X"},
        {"\xC3\xA9mile", "\xC3\x89mile"},
        {"", ""},
    };
    for (const auto& c : titles) EXPECT_EQ(plat::capitalizedString(c.in), c.out) << c.in;
}

TEST(Text, CaseInsensitiveComparison) {
    using R = plat::ComparisonResult;
    // Comparing bytes would put "Banana" first, since "B" is 66 and "a" is 97. The sharp s equals
    // "SS", and a text that is a prefix of the other sorts before it.
    struct Case {
        const char* a;
        const char* b;
        R expected;
    } cases[] = {
        {"apple", "Banana", R::Ascending},
        {"Banana", "apple", R::Descending},
        {"\xC3\x84RGER", "\xC3\xA4rger", R::Same},
        {"Stra\xC3\x9F" "e", "STRASSE", R::Same},
        {"abc", "ABCD", R::Ascending},
        {"", "", R::Same},
    };
    for (const auto& c : cases) EXPECT_EQ(plat::caseInsensitiveCompare(c.a, c.b), c.expected) << c.a << " " << c.b;
}

TEST(Text, SearchingReportsUTF16Ranges) {
    EXPECT_EQ(plat::rangeOfString(kEmoji + "abcb", "b"), (Range{3, 1}));
    EXPECT_EQ(plat::rangeOfString("abc", "d"), Range{});
    // An empty search string is reported as not found, not as a match at 0.
    EXPECT_EQ(plat::rangeOfString("abc", ""), Range{});
    EXPECT_EQ(plat::rangeOfString("Hello World", "WORLD", true), (Range{6, 5}));
    // The position counts the emoji as two units when case is ignored too, so "B" is at 3.
    EXPECT_EQ(plat::rangeOfString(kEmoji + "aBc", "b", true), (Range{3, 1}));
    // Folding lengthens the sharp s; the range still covers the receiver's own units.
    EXPECT_EQ(plat::rangeOfString("Die Stra\xC3\x9F" "e!", "STRASSE", true), (Range{4, 6}));
    EXPECT_FALSE(plat::rangeOfString("Hello", "WORLD", true).found());
}

TEST(Text, ReplaceSplitAndTrim) {
    // Matches are taken from the left and do not overlap: units 0-1, then 2-3.
    EXPECT_EQ(plat::replaceOccurrences("aaaa", "aa", "b"), "bb");
    EXPECT_EQ(plat::replaceOccurrences("a.b.c", ".", "-"), "a-b-c");
    EXPECT_EQ(plat::replaceOccurrences("abc", "", "x"), "abc");
    // Inserted text is not searched again; otherwise a replacement that contains the search string
    // would never finish.
    EXPECT_EQ(plat::replaceOccurrences("abab", "ab", "abab"), "abababab");

    using V = std::vector<std::string>;
    // Empty pieces are kept, so three separators give four pieces. By the same rule an empty text
    // gives one empty piece, not an empty list.
    EXPECT_EQ(plat::componentsSeparatedByString("a,b,,c", ","), (V{"a", "b", "", "c"}));
    EXPECT_EQ(plat::componentsSeparatedByString("", ","), (V{""}));
    EXPECT_EQ(plat::componentsSeparatedByString(",", ","), (V{"", ""}));
    EXPECT_EQ(plat::componentsSeparatedByString("a::b", "::"), (V{"a", "b"}));

    // No-break space (U+00A0) and ideographic space (U+3000) are white space; line breaks
    // (U+2028 included) only for the second form.
    const std::string padded = " \t\xC2\xA0\n x y \xE3\x80\x80\xE2\x80\xA8\r\n";
    EXPECT_EQ(plat::trimWhitespaceAndNewlines(padded), "x y");
    // Trimming stops at the first line break from either side. At the front the space, tab and
    // no-break space go; at the back the text already ends in a line break, so nothing does.
    EXPECT_EQ(plat::trimWhitespace(padded), "\n x y \xE3\x80\x80\xE2\x80\xA8\r\n");
    EXPECT_EQ(plat::trimWhitespace(" \tx\n "), "x\n");
    // Text that is nothing but white space trims to an empty string.
    EXPECT_EQ(plat::trimWhitespaceAndNewlines(" \n\t "), "");
}

}  // namespace
