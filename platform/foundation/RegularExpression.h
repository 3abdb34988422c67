#pragma once
// Regular expressions with the platform's pattern syntax and semantics. Ranges are in UTF-16
// units of the searched text, as the platform reports them. A compiled expression is
// immutable and may be shared between threads.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Text.h"

namespace kx {
class Error;
}

namespace plat {

class RegularExpression {
public:
    enum Option : unsigned {
        CaseInsensitive = 1u << 0,
        AllowCommentsAndWhitespace = 1u << 1,
        IgnoreMetacharacters = 1u << 2,
        DotMatchesLineSeparators = 1u << 3,
        AnchorsMatchLines = 1u << 4,
    };

    // One match: ranges[0] is the whole match, ranges[n] capture group n ({NotFound, 0} for
    // a group that took no part in it).
    struct Match {
        std::vector<Range> ranges;
        Range range() const { return ranges.front(); }
    };

    // Absent for a pattern that does not compile; `error`, when given, then receives an error
    // in "NSCocoaErrorDomain" with code 2048 and the pattern under "NSInvalidValue".
    static std::shared_ptr<const RegularExpression> withPattern(std::string_view pattern, unsigned options = 0,
                                                                std::shared_ptr<kx::Error>* error = nullptr);
    ~RegularExpression();
    RegularExpression(const RegularExpression&) = delete;
    RegularExpression& operator=(const RegularExpression&) = delete;

    const std::string& pattern() const { return pattern_; }
    unsigned options() const { return options_; }
    std::size_t numberOfCaptureGroups() const;

    std::size_t numberOfMatches(std::string_view text) const;
    std::optional<Match> firstMatch(std::string_view text) const;
    Range rangeOfFirstMatch(std::string_view text) const;
    std::vector<Match> matches(std::string_view text) const;
    // Every match replaced by the template, in which "$n" stands for capture group n (as many
    // digits as name an existing group) and a backslash takes the next character literally.
    std::string stringByReplacingMatches(std::string_view text, std::string_view replacementTemplate) const;

private:
    struct Impl;
    RegularExpression(std::string pattern, unsigned options, std::unique_ptr<Impl> impl);

    std::string pattern_;
    unsigned options_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace plat
