/*
 * Turns the start of a text into an integer, a double or a boolean without ever reporting an
 * error. The readers skip whitespace, take an optional sign and then digits, and ignore whatever
 * follows. The int reader clamps the 64-bit result, and the double reader only finds where the
 * number ends and leaves the arithmetic to strtod.
 */
#include "platform/runtime/NumberText.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string>

namespace kx {

namespace {
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::size_t skipSpace(std::string_view t) {
    std::size_t i = 0;
    while (i < t.size() && isSpace(t[i])) ++i;
    return i;
}
}  // namespace

std::int64_t leadingInt64(std::string_view text) {
    std::size_t i = skipSpace(text);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::uint64_t magnitude = 0;
    bool overflow = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        unsigned digit = static_cast<unsigned>(text[i] - '0');
        // Tested before multiplying, since the unsigned sum would wrap silently. For
        // 18446744073709551616 the last digit is 6 and the limit 1844674407370955160, one below
        // the magnitude so far, so overflow is set and stays set.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
        else magnitude = magnitude * 10 + digit;
    }
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        // The negative range reaches one further: magnitude 9223372036854775808 is the minimum
        // itself, returned directly because no positive int64_t could hold it for negating.
        if (overflow || magnitude > max + 1) return std::numeric_limits<std::int64_t>::min();
        return magnitude == max + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
    }
    if (overflow || magnitude > max) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(magnitude);
}

int leadingInt(std::string_view text) {
    std::int64_t v = leadingInt64(text);
    if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

double leadingDouble(std::string_view text) {
    std::size_t i = skipSpace(text);
    // Only a decimal prefix counts: no hexadecimal, "inf" or "nan" as strtod would take.
    std::size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    }
    // Digits on both sides of the point count together, so ".5" reads as 0.5 and "5." as 5, while
    // "." alone gives 0.
    if (digits == 0) return 0;
    // The exponent is taken only when a digit follows it: "2e3" gives 2000, "2e+" gives 2.
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        if (j < text.size() && text[j] >= '0' && text[j] <= '9') {
            while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
            i = j;
        }
    }
    std::string prefix(text.substr(start, i - start));
    return std::strtod(prefix.c_str(), nullptr);
}

bool leadingBool(std::string_view text) {
    std::size_t i = skipSpace(text);
    if (i < text.size()) {
        char c = text[i];
        if (c == 'Y' || c == 'y' || c == 'T' || c == 't') return true;
    }
    // "-007" is YES, but "0.5" is NO because the scan stops at the point.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    while (i < text.size() && text[i] == '0') ++i;
    return i < text.size() && text[i] >= '1' && text[i] <= '9';
}

}  // namespace kx
