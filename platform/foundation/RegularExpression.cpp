/*
 * Compiles patterns with ICU and answers searches and replacements in UTF-16 units. Text arrives
 * as UTF-8 and is converted once per call. The searches and the replacement go through eachMatch,
 * which hands each match to a visitor until it returns false. Every call makes its own matcher, so
 * the shared compiled pattern holds no search state.
 */
#include "platform/foundation/RegularExpression.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"

namespace plat {

// Defined here so that the header needs no ICU types.
struct RegularExpression::Impl {
    std::unique_ptr<icu::RegexPattern> pattern;
};

namespace {

icu::UnicodeString icuText(const std::u16string& u) {
    // Read-only alias: the matcher never outlives the caller's buffer.
    return icu::UnicodeString(false, u.data(), static_cast<int32_t>(u.size()));
}

// An ICU failure ends the walk quietly, so callers see it as no further matches. `input` is
// declared before the matcher because the matcher refers to it and must be destroyed first.
template <class Visit>
void eachMatch(const icu::RegexPattern& pattern, const std::u16string& text, Visit visit) {
    const icu::UnicodeString input = icuText(text);
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(pattern.matcher(input, err));
    if (U_FAILURE(err) || !m) return;
    const int32_t groups = m->groupCount();
    while (m->find(err) && U_SUCCESS(err)) {
        RegularExpression::Match match;
        match.ranges.reserve(static_cast<std::size_t>(groups) + 1);
        for (int32_t g = 0; g <= groups; ++g) {
            const int32_t start = m->start(g, err);
            const int32_t end = m->end(g, err);
            if (U_FAILURE(err) || start < 0) {
                match.ranges.push_back({});
                // The error is cleared so that one group without a range does not spoil the next
                // groups or the next find. With "(a)|(b)" on "b", group 1 has no range and group 2
                // is {0, 1}.
                err = U_ZERO_ERROR;
            } else {
                match.ranges.push_back({static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)});
            }
        }
        if (!visit(match)) return;
    }
}

void expandTemplate(std::u16string& out, std::u16string_view templ, const std::u16string& text,
                    const RegularExpression::Match& match) {
    // Entry 0 is the whole match and is not counted, so "$0" inserts the full match.
    const std::size_t groups = match.ranges.size() - 1;
    for (std::size_t i = 0; i < templ.size(); ++i) {
        const char16_t c = templ[i];
        // A backslash at the very end has nothing to protect and is copied as it stands, as is a
        // "$" without a digit.
        if (c == u'\\' && i + 1 < templ.size()) {
            out += templ[++i];
        } else if (c == u'$' && i + 1 < templ.size() && templ[i + 1] >= u'0' && templ[i + 1] <= u'9') {
            std::size_t group = static_cast<std::size_t>(templ[++i] - u'0');
            while (i + 1 < templ.size() && templ[i + 1] >= u'0' && templ[i + 1] <= u'9') {
                const std::size_t longer = group * 10 + static_cast<std::size_t>(templ[i + 1] - u'0');
                // Takes digits while they still name a group. With 3 groups, "$12" is group 1
                // followed by a literal 2; with 12 groups it is group 12. "$9" with 3 groups
                // inserts nothing.
                if (longer > groups) break;
                group = longer;
                ++i;
            }
            if (group <= groups && match.ranges[group].found()) {
                out.append(text, match.ranges[group].location, match.ranges[group].length);
            }
        } else {
            out += c;
        }
    }
}

}  // namespace

RegularExpression::RegularExpression(std::string pattern, unsigned options, std::unique_ptr<Impl> impl)
    : pattern_(std::move(pattern)), options_(options), impl_(std::move(impl)) {}

// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
RegularExpression::~RegularExpression() = default;

std::shared_ptr<const RegularExpression> RegularExpression::withPattern(std::string_view pattern, unsigned options,
                                                                        std::shared_ptr<kx::Error>* error) {
    // Each option is translated singly, as its bit values are not ICU's. Unknown bits set no flag
    // but are still reported by options().
    uint32_t flags = 0;
    if (options & CaseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
    if (options & AllowCommentsAndWhitespace) flags |= UREGEX_COMMENTS;
    if (options & IgnoreMetacharacters) flags |= UREGEX_LITERAL;
    if (options & DotMatchesLineSeparators) flags |= UREGEX_DOTALL;
    if (options & AnchorsMatchLines) flags |= UREGEX_MULTILINE;
    const std::u16string u = toUTF16(pattern);
    UErrorCode err = U_ZERO_ERROR;
    UParseError parse{};
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(icuText(u), flags, parse, err));
    if (U_FAILURE(err) || !compiled) {
        if (error) {
            auto info = kx::Dictionary::make();
            info->setObjectForKey(kx::Value(std::string(pattern)), kx::Value("NSInvalidValue"));
            *error = kx::Error::make("NSCocoaErrorDomain", 2048, info);
        }
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->pattern = std::move(compiled);
    // The constructor is private, which rules out make_shared.
    return std::shared_ptr<const RegularExpression>(
        new RegularExpression(std::string(pattern), options, std::move(impl)));
}

std::size_t RegularExpression::numberOfCaptureGroups() const {
    // The count belongs to a matcher, so one is made without text. "(a)(b)" gives 2; a failure
    // gives 0.
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(impl_->pattern->matcher(err));
    return U_SUCCESS(err) && m ? static_cast<std::size_t>(m->groupCount()) : 0;
}

std::size_t RegularExpression::numberOfMatches(std::string_view text) const {
    std::size_t n = 0;
    eachMatch(*impl_->pattern, toUTF16(text), [&](const Match&) { return ++n, true; });
    return n;
}

std::optional<RegularExpression::Match> RegularExpression::firstMatch(std::string_view text) const {
    std::optional<Match> first;
    eachMatch(*impl_->pattern, toUTF16(text), [&](const Match& m) {
        first = m;
        return false;
    });
    return first;
}

Range RegularExpression::rangeOfFirstMatch(std::string_view text) const {
    // Without a match the answer is the same default Range that a group taking no part gets.
    const std::optional<Match> m = firstMatch(text);
    return m ? m->range() : Range{};
}

std::vector<RegularExpression::Match> RegularExpression::matches(std::string_view text) const {
    std::vector<Match> all;
    eachMatch(*impl_->pattern, toUTF16(text), [&](const Match& m) {
        all.push_back(m);
        return true;
    });
    return all;
}

std::string RegularExpression::stringByReplacingMatches(std::string_view text,
                                                        std::string_view replacementTemplate) const {
    const std::u16string u = toUTF16(text);
    const std::u16string templ = toUTF16(replacementTemplate);
    std::u16string out;
    out.reserve(u.size());
    std::size_t copied = 0;
    eachMatch(*impl_->pattern, u, [&](const Match& m) {
        // Copies the untouched text since the last match. For "a1b2", with digits replaced by "#",
        // the steps add "a", "#", "b", "#". Matches come in order without overlap, so the length
        // cannot go negative.
        out.append(u, copied, m.range().location - copied);
        expandTemplate(out, templ, u, m);
        copied = m.range().end();
        return true;
    });
    // Adds the tail, or the whole text when nothing matched.
    out.append(u, copied);
    return fromUTF16(out);
}

}  // namespace plat
