/*
 * Writes strings, numbers, dates and data in the old-style text format. describeElement is the
 * entry for a container's elements: it quotes text through quotedIfNeeded and hands objects their
 * nesting level, so containers recurse back into it for their own elements. The other functions
 * each turn one kind of value into text and keep no state.
 */
#include "platform/runtime/Description.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/runtime/CheckedInteger.h"
#include "platform/runtime/Object.h"

namespace kx {

namespace {
bool plainChar(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           c == '/' || c == ':' || c == '.' || c == '-';
}

void appendUnit(std::string& out, unsigned unit) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\U%04x", unit & 0xFFFF);
    out += buf;
}
}  // namespace

std::string quotedIfNeeded(const std::string& s) {
    // An empty string counts as not plain and comes out as a pair of quotes, since bare it would
    // leave nothing to see.
    bool plain = !s.empty();
    for (unsigned char c : s) plain = plain && plainChar(c);
    if (plain) return s;
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\t': out += "\\t"; break;
                case '\r': out += "\\r"; break;
                default:
                    if (c < 0x20 || c == 0x7f) appendUnit(out, c);
                    else out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        // Non-ASCII characters are written as their UTF-16 units.
        unsigned cp = 0;
        // The lead byte gives the sequence length. A stray continuation byte counts as length 1
        // and becomes U+FFFD, and the bound in the loop below keeps a sequence cut short from
        // reading past the end.
        int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        cp = len == 4 ? c & 0x07 : len == 3 ? c & 0x0F : len == 2 ? c & 0x1F : 0xFFFD;
        for (int k = 1; k < len && i + static_cast<std::size_t>(k) < s.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0x3F);
        i += static_cast<std::size_t>(len);
        if (cp >= 0x10000) {
            // Characters beyond 16 bits become a surrogate pair: U+1F600 leaves 0xF600, written as
            // \Ud83d\Ude00.
            cp -= 0x10000;
            appendUnit(out, 0xD800 + (cp >> 10));
            appendUnit(out, 0xDC00 + (cp & 0x3FF));
        } else {
            appendUnit(out, cp);
        }
    }
    out += '"';
    return out;
}

std::string describeNumber(const Value& v) {
    if (v.isBoolean()) return v.boolValue() ? "1" : "0";
    if (v.isInteger()) return std::to_string(v.int64Value());
    // Decimals are tried before the double fallback so that they print their exact digits.
    if (auto d = v.decimal()) return d->toString();
    double d = v.doubleValue();
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.16g", d);
    return buf;
}

std::string describeDate(const Date& d) {
    // A calendar's years are ints: a date a few hundred million years out (or not a number at
    // all, which a damaged file or a feed can give) has no calendar form and is told by its
    // seconds instead.
    constexpr double kCalendarLimit = 1e16;
    // Flooring puts a fraction before 1970 in the second it belongs to: -0.5 becomes -1, which is
    // 23:59:59, where truncation would give midnight.
    const double unix = std::floor(d.unixTime());
    // A NaN fails this comparison too, so it never reaches the integer conversion.
    if (std::fabs(unix) < kCalendarLimit) {
        const auto t = kx::checkedInteger<std::time_t>(unix);
        std::tm tm{};
        if (gmtime_r(&t, &tm)) {
            char buf[64];
            std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm);
            return buf;
        }
    }
    return describeNumber(Value(d.sinceReferenceDate)) + " s since 2001-01-01 00:00:00 +0000";
}

std::string describeData(const Data& d) {
    static const char* hex = "0123456789abcdef";
    std::string out = "<";
    for (std::size_t i = 0; i < d.size(); ++i) {
        if (i > 0 && i % 4 == 0) out += ' ';
        out += hex[d.bytes()[i] >> 4];
        out += hex[d.bytes()[i] & 15];
    }
    out += '>';
    return out;
}

std::string describeElement(const Value& v, unsigned level) {
    if (const std::string* s = v.string()) return quotedIfNeeded(*s);
    // The object gets the level because it writes its own indentation, and its text must not be
    // quoted as a whole.
    if (const auto& o = v.object()) return o->descriptionWithIndent(level);
    // Data prints its bytes bare; the null placeholder, dates and numbers go through the same
    // quoting as strings ("<null>", "2001-01-01 00:00:00 +0000").
    if (v.isData()) return v.description();
    return quotedIfNeeded(v.description());
}

}  // namespace kx
