/*
 * Exercises compiling patterns, matching, options, replacement templates and error reporting.
 * Subjects are UTF-8 strings, but match ranges count UTF-16 units. A pattern that does not compile
 * gives an empty result and can fill an error object supplied by the caller.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/RegularExpression.h"
#include "platform/runtime/Error.h"

namespace {

using plat::Range;
using plat::RegularExpression;

TEST(RegularExpression, MatchRangesAreUTF16AndCoverGroups) {
    const auto re = RegularExpression::withPattern("b(c)?");
    ASSERT_TRUE(re);
    EXPECT_EQ(re->numberOfCaptureGroups(), 1u);
    // U+1F600 takes two units, so the first "b" is at 2.
    const std::string text = "\xF0\x9F\x98\x80" "bxbc";
    const auto all = re->matches(text);
    ASSERT_EQ(all.size(), 2u);
    // The first range is the whole match and the second is group 1. The optional group took no
    // part in this match, so its range is the default one.
    EXPECT_EQ(all[0].ranges, (std::vector<Range>{{2, 1}, {}}));
    // The emoji fills units 0 and 1, then "b" is 2, "x" is 3 and "bc" is 4 and 5.
    EXPECT_EQ(all[1].ranges, (std::vector<Range>{{4, 2}, {5, 1}}));
    EXPECT_EQ(re->numberOfMatches(text), 2u);
    EXPECT_EQ(re->rangeOfFirstMatch(text), (Range{2, 1}));
    EXPECT_EQ(re->rangeOfFirstMatch("xyz"), Range{});
    EXPECT_FALSE(re->firstMatch("xyz"));
}

TEST(RegularExpression, Options) {
    const auto plain = RegularExpression::withPattern("ab");
    const auto folded = RegularExpression::withPattern("ab", RegularExpression::CaseInsensitive);
    EXPECT_EQ(plain->rangeOfFirstMatch("xAB"), Range{});
    EXPECT_EQ(folded->rangeOfFirstMatch("xAB"), (Range{1, 2}));

    // As a normal pattern "a.b" would match "axb" as well and the count would be 2.
    const auto literal = RegularExpression::withPattern("a.b", RegularExpression::IgnoreMetacharacters);
    EXPECT_EQ(literal->numberOfMatches("axb a.b"), 1u);
    // Without this option "^" matches just at the start of the text, giving 1.
    const auto lines = RegularExpression::withPattern("^x", RegularExpression::AnchorsMatchLines);
    EXPECT_EQ(lines->numberOfMatches("x\nx"), 2u);
    const auto dotAll = RegularExpression::withPattern("a.b", RegularExpression::DotMatchesLineSeparators);
    EXPECT_EQ(dotAll->numberOfMatches("a\nb"), 1u);
}

TEST(RegularExpression, ReplacementTemplates) {
    // In the first row "tN" becomes "t N" and "eX" becomes "e X". A backslash makes "$" literal,
    // and a group that took no part inserts nothing. "x*" matches emptily before "a", before "b"
    // and at the end, hence three dashes. "\\s+" takes in the no-break space too.
    struct Case {
        const char* pattern;
        const char* text;
        const char* templ;
        const char* expected;
    } cases[] = {
        {"([a-z])([A-Z])", "firstName_lastNameX", "$1 $2", "first Name_last Name X"},
        {"(a)", "xax", "[$0$1]", "x[aa]x"},
        {"(a)", "a", "\\$1", "$1"},
        {"(a)", "a", "$12", "a2"},  // only as many digits as name a group
        {"(a)", "a", "$9", ""},     // no such group
        {"(a)|(b)", "ab", "<$2>", "<><b>"},
        {"x*", "ab", "-", "-a-b-"},
        {"\\s+", "a \t b\xC2\xA0" "c", " ", "a b c"},
        {"b", "\xF0\x9F\x98\x80" "b\xF0\x9F\x98\x80", "$0$0", "\xF0\x9F\x98\x80" "bb\xF0\x9F\x98\x80"},
        {"z", "abc", "q", "abc"},
    };
    for (const auto& c : cases) {
        const auto re = RegularExpression::withPattern(c.pattern);
        // A pattern that failed to compile must not be dereferenced below, so the test stops here.
        ASSERT_TRUE(re) << c.pattern;
        EXPECT_EQ(re->stringByReplacingMatches(c.text, c.templ), c.expected) << c.pattern << " / " << c.templ;
    }
}

TEST(RegularExpression, BadPatternGivesAnError) {
    std::shared_ptr<kx::Error> error;
    EXPECT_FALSE(RegularExpression::withPattern("(unclosed", 0, &error));
    // Stops the test before a null error is dereferenced.
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "NSCocoaErrorDomain");
    EXPECT_EQ(error->code(), 2048);
    // The error argument may be left out; a reversed character range is refused just the same.
    EXPECT_FALSE(RegularExpression::withPattern("[z-a]"));
}

}  // namespace
