/*
 * Turns the bytes of an XML property list into a tree of values in one pass, without building a
 * document tree first. The read skips the prolog, takes the single value inside an optional plist
 * wrapper, and accepts only blanks, comments and processing instructions after it. Containers
 * being filled wait on an explicit stack, while scalar text passes through one shared buffer to a
 * strict parser for its type. The parsing steps share one cursor, so their order matters. The
 * first failure is recorded with its line number and ends the read.
 */
#include "platform/foundation/XMLPropertyListReader.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "platform/foundation/PropertyList.h"
#include "platform/runtime/MadeBound.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/foundation/Text.h"

namespace plat {

namespace {

using std::string_view;

// Tests the four XML blanks directly, so the locale has no influence.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

string_view trim(string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}


// Well-formed UTF-8 without the control characters XML cannot carry (tab, line feed and
// carriage return are allowed).
bool isXmlText(string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
            ++i;
            continue;
        }
        // Bytes 0x80 to 0xC1 get length 0 and are refused: they are continuation bytes, or could
        // only begin an overlong two-byte form. The length check then keeps the loop below inside
        // the text.
        const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        if (c > 0xF4 || len == 0 || i + len > s.size()) return false;
        // The mask keeps the lead byte's payload bits. For 0xC3 0xA9 the length is 2, 0xC3 & 0x1F
        // gives 3, and (3 << 6) | 0x29 gives 0xE9.
        std::uint32_t cp = c & (0x7F >> len);
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms are refused so that a character has just one spelling: 0xE0 0x80 0xAF
        // would decode to 0x2F, which is below 0x800. Surrogates and values past 0x10FFFF are not
        // characters.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

// Days from 1970-01-01 to a date of the Gregorian calendar, negative before it. The caller checks
// the month and day; nothing is checked here.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // January and February count as the end of the year before, which puts the leap day last and
    // keeps it out of the month arithmetic.
    y -= m <= 2;
    // An era is 400 years, or 146097 days. Subtracting 399 first makes the division round down for
    // negative years, so that `yoe` stays within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // With months counted from March as n, (153 * n + 2) / 5 is the number of days before month n:
    // 0, 31, 61, 92 and so on.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01 the shifted year is 1969: era 4, yoe 369, doy 306, doe 135080. Then 4 *
    // 146097 + 135080 - 719468 is 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// ---- scalars ----

std::optional<kx::Value> integerFrom(string_view t) {
    bool negative = false;
    if (!t.empty() && (t.front() == '-' || t.front() == '+')) {
        negative = t.front() == '-';
        t.remove_prefix(1);
    }
    // Only decimal digits may follow the one optional sign, so an empty text, "+-5" and "0x1F" are
    // refused.
    if (t.empty() || !std::all_of(t.begin(), t.end(), isDigit)) return std::nullopt;
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), magnitude);
    // A magnitude past 18446744073709551615 does not fit and is refused rather than wrapped.
    if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        // The negative range reaches one further than the positive one. That last value,
        // -9223372036854775808, is returned as a constant because its magnitude cannot be held as
        // a signed number to negate.
        if (magnitude > kMax + 1) return std::nullopt;
        return kx::Value(magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min()
                                               : -static_cast<std::int64_t>(magnitude));
    }
    if (magnitude <= kMax) return kx::Value(static_cast<std::int64_t>(magnitude));
    // Past the signed range the value stays exact.
    if (auto d = kx::Decimal::parse(std::to_string(magnitude))) return kx::Value(*d);
    return std::nullopt;
}

// The sign is taken off first and put back at the end, since from_chars() does not accept a
// leading '+'. The scan checks the whole form before the conversion.
std::optional<kx::Value> realFrom(string_view t) {
    bool negative = false;
    if (!t.empty() && (t.front() == '-' || t.front() == '+')) {
        negative = t.front() == '-';
        t.remove_prefix(1);
    }
    std::string lower(t);
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    const double sign = negative ? -1.0 : 1.0;
    if (lower == "nan") return kx::Value(std::numeric_limits<double>::quiet_NaN());
    if (lower == "inf" || lower == "infinity") return kx::Value(sign * std::numeric_limits<double>::infinity());
    // digits [. digits] [e [sign] digits], at least one digit in the mantissa.
    std::size_t i = 0, mantissaDigits = 0;
    long scale = 0;  // decimal position of the first significant digit, for out-of-range values
    bool seenNonZero = false, seenPoint = false;
    // Besides checking the form, this finds where the number's size lies: "250" gives scale 3,
    // "0.5" gives 0 and "0.001" gives -2.
    for (; i < t.size() && (isDigit(t[i]) || (t[i] == '.' && !seenPoint)); ++i) {
        if (t[i] == '.') {
            seenPoint = true;
            continue;
        }
        ++mantissaDigits;
        if (t[i] != '0') seenNonZero = true;
        if (seenNonZero && !seenPoint) ++scale;
        if (!seenNonZero && seenPoint) --scale;
    }
    if (mantissaDigits == 0) return std::nullopt;
    long exponent = 0;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        bool expNegative = false;
        if (i < t.size() && (t[i] == '-' || t[i] == '+')) expNegative = t[i++] == '-';
        if (i == t.size()) return std::nullopt;
        // The exponent gathered here serves only the out-of-range case below; the cap keeps a long
        // run of digits from overflowing it.
        for (; i < t.size() && isDigit(t[i]); ++i) exponent = std::min(exponent * 10 + (t[i] - '0'), 100000L);
        if (expNegative) exponent = -exponent;
    }
    if (i != t.size()) return std::nullopt;
    double v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec == std::errc::result_out_of_range) {
        // from_chars() reports too large and too small alike and leaves `v` unset, so the size
        // decides: "1e400" has 1 + 400 > 0 and becomes infinity, "0.001e-400" has -2 - 400 and
        // becomes zero.
        v = seenNonZero && scale + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc() || end != t.data() + t.size()) {
        return std::nullopt;
    }
    return kx::Value(sign * v);
}

// "YYYY[-MM[-DD[THH[:MM[:SS]]]]]Z", in UTC, each field in its calendar range.
std::optional<kx::Value> dateFrom(string_view t) {
    auto number = [&](std::size_t at, std::size_t len, unsigned& out) {
        // The length is checked before any digit is read, so a text that stops early fails instead
        // of being read past its end.
        if (at + len > t.size()) return false;
        out = 0;
        for (std::size_t i = at; i < at + len; ++i) {
            if (!isDigit(t[i])) return false;
            out = out * 10 + static_cast<unsigned>(t[i] - '0');
        }
        return true;
    };
    // Fields left out keep these values: the first month and day, and midnight.
    unsigned fields[6] = {0, 1, 1, 0, 0, 0};
    static constexpr char kSeparators[] = {'-', '-', 'T', ':', ':'};
    if (!number(0, 4, fields[0])) return std::nullopt;
    std::size_t at = 4;
    // Takes a separator and two digits per turn and stops at the first other character.
    // "2024-02-29T12Z" moves `at` from 4 to 7, 10 and 13, where the 'Z' must stand as the last
    // character.
    for (int f = 1; f < 6 && at < t.size() && t[at] == kSeparators[f - 1]; ++f) {
        if (!number(at + 1, 2, fields[f])) return std::nullopt;
        at += 3;
    }
    if (at + 1 != t.size() || t[at] != 'Z') return std::nullopt;
    const unsigned y = fields[0], mo = fields[1], d = fields[2];
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (mo < 1 || mo > 12 || d < 1) return std::nullopt;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // February gets its 29th day only in leap years: 2000 is one, 1900 is not.
    if (d > kDays[mo - 1] + (mo == 2 && leap ? 1 : 0)) return std::nullopt;
    // A leap second, written as 60, is refused.
    if (fields[3] > 23 || fields[4] > 59 || fields[5] > 59) return std::nullopt;
    const double unix = static_cast<double>(daysFromCivil(y, mo, d)) * 86400.0 + fields[3] * 3600.0 +
                        fields[4] * 60.0 + fields[5];
    return kx::Value(kx::Date::fromUnix(unix));
}

int base64Digit(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Base64 with white space anywhere; padding at the end only, and may be left out.
std::optional<kx::Value> dataFrom(string_view t) {
    std::vector<std::uint8_t> out;
    out.reserve(t.size() / 4 * 3);
    std::uint32_t acc = 0;
    int bits = 0, digits = 0, padding = 0;
    for (char c : t) {
        if (isSpace(c)) continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        const int v = base64Digit(c);
        // A digit after padding is refused, so '=' can stand only at the end.
        if (v < 0 || padding > 0) return std::nullopt;
        ++digits;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        // Each digit adds 6 bits, and a byte leaves from the top as soon as 8 are there. "TWE" is
        // 19, 22, 4: the first two digits give 0x4D with 4 bits over, the third gives 0x61, and
        // the last 2 bits are dropped.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
            acc &= (1u << bits) - 1;
        }
    }
    // A single leftover digit carries 6 bits, too few for a byte. Padding, when present, must
    // complete a group of four: "TQ" and "TQ==" pass, "TQ=" does not.
    if (digits % 4 == 1 || padding > 2 || (padding > 0 && (digits + padding) % 4 != 0))
        return std::nullopt;
    return kx::Value(kx::Data(std::move(out)));
}

// ---- the document ----

class Reader {
public:
    // Keeps only a view of the text, so the bytes must outlive the reader. `bound` may be null,
    // and then nothing is counted.
    Reader(string_view text, bool mutableContainers, MadeBound* bound)
        : s_(text), mutable_(mutableContainers), bound_(bound) {}

    std::string error;

    std::optional<kx::Value> read() {
        // A UTF-8 byte order mark is stepped over, because it would otherwise count as text before
        // the first element.
        if (s_.substr(0, 3) == "\xEF\xBB\xBF") p_ = 3;
        if (!prolog()) return std::nullopt;
        std::size_t tagAt = p_;
        Tag tag;
        if (!openTag(tag)) return std::nullopt;
        bool wrapped = false;
        if (tag.name == "plist") {
            if (tag.empty) return fail(tagAt, "<plist> holds no value");
            wrapped = true;
            if (!misc()) return std::nullopt;
            tagAt = p_;
            // Caught here so that an empty <plist></plist> is named as such; openTag() would
            // complain about the element's name instead.
            if (at("</")) return fail(tagAt, "<plist> holds no value");
            if (!openTag(tag)) return std::nullopt;
        }
        auto v = value(tag, tagAt);
        if (!v) return std::nullopt;
        if (wrapped) {
            if (!misc()) return std::nullopt;
            const std::size_t closeAt = p_;
            string_view name;
            if (!closeTag(name) || name != "plist") return fail(closeAt, "<plist> holds more than one value");
        }
        if (!misc()) return std::nullopt;
        if (p_ != s_.size()) return fail(p_, "text after the property list");
        return v;
    }

private:
    struct Tag {
        string_view name;  // within the document
        bool empty = false;  // written <name/>
    };

    // A container whose closing tag has not been read yet.
    struct Frame {
        bool isDict = false;
        // An array's elements; a dictionary's keys and values, alternating.
        std::vector<kx::Value> items;
        bool hasKey = false;  // a dictionary's key waits for its value
        std::size_t at;
    };

    std::optional<kx::Value> fail(std::size_t at, const std::string& why) {
        if (error.empty()) {
            const auto line = 1 + std::count(s_.begin(), s_.begin() + static_cast<std::ptrdiff_t>(std::min(at, s_.size())), '\n');
            error = "line " + std::to_string(line) + ": " + why;
        }
        return std::nullopt;
    }
    bool failed(std::size_t at, const std::string& why) {
        fail(at, why);
        return false;
    }

    // Compares the first character before the rest, as this runs at nearly every step. `lit` must
    // not be empty.
    bool at(string_view lit) const {
        return p_ < s_.size() && s_[p_] == lit.front() && s_.compare(p_, lit.size(), lit) == 0;
    }

    // `from` is where the construct began, so the error points there and not at the end of the
    // document.
    bool skipPast(string_view terminator, std::size_t from, const char* what) {
        const auto end = s_.find(terminator, p_);
        if (end == string_view::npos) return failed(from, std::string("unterminated ") + what);
        p_ = end + terminator.size();
        return true;
    }

    // White space, comments and processing instructions between elements.
    bool misc() {
        for (;;) {
            while (p_ < s_.size() && isSpace(s_[p_])) ++p_;
            // Most often an element follows: only "<!" and "<?" need a closer look.
            if (p_ + 1 >= s_.size() || s_[p_] != '<' || (s_[p_ + 1] != '!' && s_[p_ + 1] != '?')) return true;
            const std::size_t from = p_;
            if (at("<!--")) {
                // The opening is stepped over first; otherwise the dashes of "<!-->" would serve
                // as the end of the comment too.
                p_ += 4;
                if (!skipPast("-->", from, "comment")) return false;
            } else if (at("<?xml") && p_ + 5 < s_.size() && (isSpace(s_[p_ + 5]) || s_[p_ + 5] == '?')) {
                if (!declaration()) return false;
            } else if (at("<?")) {
                if (!skipPast("?>", from, "processing instruction")) return false;
            } else {
                // Some other "<!" construct, left for the caller: prolog() looks for the document
                // type there.
                return true;
            }
        }
    }

    bool prolog() {
        for (;;) {
            if (!misc()) return false;
            const std::size_t from = p_;
            if (!at("<!DOCTYPE")) return true;
            // The document type is skipped, internal subset included; entities it may declare
            // are not expanded (a reference to one is an error below).
            int brackets = 0;
            // Quoted text is jumped over whole and '>' counts only outside brackets, so neither a
            // '>' in an identifier nor one ending a declaration of the internal subset ends the
            // document type.
            for (p_ += 9; p_ < s_.size(); ++p_) {
                const char c = s_[p_];
                if (c == '"' || c == '\'') {
                    const auto end = s_.find(c, p_ + 1);
                    if (end == string_view::npos) break;
                    p_ = end;
                } else if (c == '[') {
                    ++brackets;
                } else if (c == ']') {
                    --brackets;
                } else if (c == '>' && brackets <= 0) {
                    break;
                }
            }
            if (p_ >= s_.size()) return failed(from, "unterminated document type");
            ++p_;
        }
    }

    // Only UTF-8 (or ASCII) documents are read.
    bool declaration() {
        const std::size_t from = p_;
        const auto end = s_.find("?>", p_);
        if (end == string_view::npos) return failed(from, "unterminated XML declaration");
        const string_view decl = s_.substr(p_, end - p_);
        const auto enc = decl.find("encoding");
        // A declaration that names no encoding is accepted, as UTF-8 is XML's default. Names are
        // compared in upper case, so "utf-8" passes as well.
        if (enc != string_view::npos) {
            const auto q = decl.find_first_of("\"'", enc);
            if (q != string_view::npos) {
                const auto qe = decl.find(decl[q], q + 1);
                std::string name(decl.substr(q + 1, qe == string_view::npos ? 0 : qe - q - 1));
                for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
                if (name != "UTF-8" && name != "UTF8" && name != "US-ASCII" && name != "ASCII")
                    return failed(from, "unsupported encoding " + name);
            }
        }
        p_ = end + 2;
        return true;
    }

    // At '<': reads "<name attr='..' ...>" or "<name .../>".
    bool openTag(Tag& tag) {
        const std::size_t from = p_;
        if (!at("<")) return failed(from, p_ >= s_.size() ? "document ends early" : "expected an element");
        ++p_;
        const std::size_t nameStart = p_;
        while (p_ < s_.size() && !isSpace(s_[p_]) && s_[p_] != '>' && s_[p_] != '/' && s_[p_] != '<') ++p_;
        tag.name = s_.substr(nameStart, p_ - nameStart);
        if (tag.name.empty()) return failed(from, "expected an element");
        for (;;) {
            while (p_ < s_.size() && isSpace(s_[p_])) ++p_;
            if (p_ >= s_.size()) return failed(from, "unterminated <" + std::string(tag.name) + ">");
            if (at("/>")) {
                p_ += 2;
                tag.empty = true;
                return true;
            }
            if (s_[p_] == '>') {
                ++p_;
                tag.empty = false;
                return true;
            }
            // An attribute: name = "value"; attributes carry nothing a property list needs.
            while (p_ < s_.size() && s_[p_] != '=' && s_[p_] != '>' && s_[p_] != '/') ++p_;
            if (p_ >= s_.size() || s_[p_] != '=') return failed(from, "bad attribute in <" + std::string(tag.name) + ">");
            ++p_;
            while (p_ < s_.size() && isSpace(s_[p_])) ++p_;
            if (p_ >= s_.size() || (s_[p_] != '"' && s_[p_] != '\'')) return failed(from, "bad attribute in <" + std::string(tag.name) + ">");
            // Goes straight to the matching quote, so a value may contain '>', '/' or the other
            // kind of quote.
            const auto end = s_.find(s_[p_], p_ + 1);
            if (end == string_view::npos) return failed(from, "unterminated <" + std::string(tag.name) + ">");
            p_ = end + 1;
        }
    }

    // At "</": reads "</name>".
    bool closeTag(string_view& name) {
        const std::size_t from = p_;
        if (!at("</")) return failed(from, "expected a closing tag");
        p_ += 2;
        const std::size_t nameStart = p_;
        while (p_ < s_.size() && !isSpace(s_[p_]) && s_[p_] != '>') ++p_;
        name = s_.substr(nameStart, p_ - nameStart);
        while (p_ < s_.size() && isSpace(s_[p_])) ++p_;
        if (p_ >= s_.size() || s_[p_] != '>') return failed(from, "unterminated </" + std::string(name) + ">");
        ++p_;
        return true;
    }

    // The text of a scalar element up to its closing tag, entities and CDATA sections resolved.
    bool text(const Tag& tag, std::size_t tagAt, std::string& out) {
        // Cleared first because the buffer is reused; an element written <name/> therefore has
        // empty text.
        out.clear();
        if (tag.empty) return true;
        for (;;) {
            std::size_t next = p_;
            while (next < s_.size() && s_[next] != '<' && s_[next] != '&') ++next;
            if (next == s_.size()) return failed(tagAt, "<" + std::string(tag.name) + "> is not closed");
            out.append(s_.substr(p_, next - p_));
            p_ = next;
            const std::size_t from = p_;
            if (s_[p_] == '&') {
                if (!entity(out)) return false;
            } else if (at("<![CDATA[")) {
                p_ += 9;
                const auto end = s_.find("]]>", p_);
                if (end == string_view::npos) return failed(from, "unterminated CDATA section");
                // CDATA is copied as it stands, so "&lt;" inside it remains four characters.
                out.append(s_.substr(p_, end - p_));
                p_ = end + 3;
            } else if (at("<!--")) {
                p_ += 4;
                if (!skipPast("-->", from, "comment")) return false;
            } else if (at("<?")) {
                if (!skipPast("?>", from, "processing instruction")) return false;
            } else if (at("</")) {
                string_view name;
                if (!closeTag(name)) return false;
                if (name != tag.name) return failed(from, "</" + std::string(name) + "> closes <" + std::string(tag.name) + ">");
                // Checked once over the joined text, so plain runs, CDATA and resolved references
                // are all covered.
                if (!isXmlText(out)) return failed(tagAt, "<" + std::string(tag.name) + "> holds a control character or text that is not UTF-8");
                return true;
            } else {
                return failed(from, "element inside <" + std::string(tag.name) + ">");
            }
        }
    }

    bool entity(std::string& out) {
        const std::size_t from = p_;
        const auto semi = s_.find(';', p_);
        // The distance limit stops a stray '&' from pairing with a ';' much further on. The
        // longest plain reference, "&#x10FFFF;", has its ';' 9 characters after the '&' and fits.
        if (semi == string_view::npos || semi - p_ > 12) return failed(from, "bad entity reference");
        const string_view name = s_.substr(p_ + 1, semi - p_ - 1);
        // The result goes straight to `out` and is not scanned again: "&amp;lt;" yields the text
        // "&lt;", not "<".
        p_ = semi + 1;
        if (name == "lt") out += '<';
        else if (name == "gt") out += '>';
        else if (name == "amp") out += '&';
        else if (name == "quot") out += '"';
        else if (name == "apos") out += '\'';
        else if (name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x';
            const string_view digits = name.substr(hex ? 2 : 1);
            std::uint32_t cp = 0;
            auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
            // from_chars() must use up every digit, so "&#12z;" fails. Zero, surrogates and
            // control characters are refused here, which lets the error name the reference itself.
            if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || cp == 0 ||
                cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r'))
                return failed(from, "bad character reference &" + std::string(name) + ";");
            appendUTF8(out, static_cast<char32_t>(cp));
        } else {
            return failed(from, "unknown entity &" + std::string(name) + ";");
        }
        return true;
    }

    std::optional<kx::Value> scalar(const Tag& tag, std::size_t tagAt) {
        const string_view n = tag.name;
        // One buffer serves every element, to save allocations; its contents last only until the
        // next call of text().
        std::string& t = scratch_;
        if (n == "true" || n == "false") {
            if (!text(tag, tagAt, t)) return std::nullopt;
            // Both <true/> and <true> </true> are accepted, but any text inside is an error.
            if (!trim(t).empty()) return fail(tagAt, "<" + std::string(n) + "> holds text");
            return kx::Value(n == "true");
        }
        if (!text(tag, tagAt, t)) return std::nullopt;
        if (n == "string") return kx::Value(string_view(t));
        std::optional<kx::Value> v;
        const char* kind = "";
        if (n == "integer") {
            v = integerFrom(trim(t));
            kind = "an integer in the 64-bit range";
        } else if (n == "real") {
            v = realFrom(trim(t));
            kind = "a real number";
        } else if (n == "date") {
            v = dateFrom(trim(t));
            kind = "a date of the form YYYY-MM-DDTHH:MM:SSZ";
        } else if (n == "data") {
            // Not trimmed, because dataFrom() skips white space wherever it stands.
            v = dataFrom(t);
            kind = "Base64 data";
        } else if (n == "key") {
            return fail(tagAt, "<key> outside a dictionary");
        } else {
            return fail(tagAt, "unknown element <" + std::string(n) + ">");
        }
        if (!v) {
            std::string shown(trim(t).substr(0, 40));
            // The text itself has been checked, but the cut at 40 bytes may fall inside a
            // character; the message then shows "..." in place of broken UTF-8.
            if (!isXmlText(shown)) shown = "...";
            return fail(tagAt, "<" + std::string(n) + "> holds \"" + shown + "\", which is not " + kind);
        }
        return v;
    }

    // The container is made once its elements are known, with the mutability asked for.
    kx::Value finish(Frame& f) {
        if (!f.isDict) return kx::Value(kx::Array::make(std::move(f.items), mutable_));
        kx::Dictionary::Map entries;
        entries.reserve(f.items.size() / 2);
        // Keys sit at even positions with their values after them; value() refuses a closing tag
        // while a key waits, so the pairs are complete. When a key is repeated, the later value
        // wins.
        for (std::size_t i = 0; i + 1 < f.items.size(); i += 2)
            entries.insert_or_assign(std::move(f.items[i]), std::move(f.items[i + 1]));
        return kx::Value(kx::Dictionary::make(std::move(entries), mutable_));
    }

    // The value starting with the open tag just read; containers are kept on an explicit stack.
    std::optional<kx::Value> value(Tag tag, std::size_t tagAt) {
        std::vector<Frame> stack;
        for (;;) {
            std::optional<kx::Value> done;
            if (tag.name == "array" || tag.name == "dict") {
                if (tag.empty) {
                    done = tag.name == "array" ? kx::Value(kx::Array::make(mutable_))
                                               : kx::Value(kx::Dictionary::make(mutable_));
                } else {
                    // The limit is on containers open at once. Empty ones written <array/> or
                    // <dict/> are finished at once and never take a frame.
                    if (stack.size() >= static_cast<std::size_t>(PropertyList::kMaxDepth))
                        return fail(tagAt, "property list nested too deeply");
                    Frame f;
                    f.isDict = tag.name == "dict";
                    f.at = tagAt;
                    stack.push_back(std::move(f));
                }
            } else {
                done = scalar(tag, tagAt);
                if (!done) return std::nullopt;
            }
            // Hand finished values to their containers until one needs another element.
            for (;;) {
                // A value in a dictionary counts as two, itself and its key. A container is
                // counted when it closes, after its frame is popped, so the top of the stack is
                // then its parent: a dict with one integer counts 2 + 1 = 3.
                if (done && bound_ && !countMade(stack.empty() || !stack.back().isDict ? 0 : 1)) {
                    return fail(tagAt, "the property list makes " + bound_->passedText());
                }
                if (done) {
                    if (stack.empty()) return done;
                    Frame& top = stack.back();
                    top.items.push_back(std::move(*done));
                    top.hasKey = false;
                    done.reset();
                }
                if (!misc()) return std::nullopt;
                // The stack cannot be empty here: without a finished value a frame is open, and a
                // finished value with no frame has already been returned.
                Frame& top = stack.back();
                if (at("</")) {
                    const std::size_t closeAt = p_;
                    string_view name;
                    if (!closeTag(name)) return std::nullopt;
                    const char* open = top.isDict ? "dict" : "array";
                    if (name != open) return fail(closeAt, "</" + std::string(name) + "> closes <" + open + ">");
                    if (top.hasKey) return fail(closeAt, "key \"" + top.items.back().str() + "\" has no value");
                    // The finished container becomes the value in hand, and the next turn gives it
                    // to its parent or returns it.
                    done = finish(top);
                    stack.pop_back();
                    continue;
                }
                tagAt = p_;
                // At the end of the text this is passed over, and openTag() reports that the
                // document ends early.
                if (p_ < s_.size() && s_[p_] != '<') return fail(p_, "text between elements");
                if (!openTag(tag)) return std::nullopt;
                // In a dictionary that waits for no key, only <key> is allowed. Its text is stored
                // and the inner loop goes on, as a key is not a value to hand over; the following
                // tag then leaves the loop to be read as its value.
                if (top.isDict && !top.hasKey) {
                    if (tag.name != "key") return fail(tagAt, "<" + std::string(tag.name) + "> in a dictionary where a <key> belongs");
                    if (!text(tag, tagAt, scratch_)) return std::nullopt;
                    top.items.emplace_back(string_view(scratch_));
                    top.hasKey = true;
                    continue;
                }
                break;
            }
        }
    }

    // Counts a value made, with `keys` keys beside it; false once past the bound.
    bool countMade(std::uint64_t keys) { return bound_->take(1 + keys); }

    string_view s_;
    // The next unread byte; it only moves forward.
    std::size_t p_ = 0;
    bool mutable_;
    MadeBound* bound_;
    std::string scratch_;  // the text of the element being read
};

}  // namespace

// `error` is written only when the read fails; after a success it still holds whatever the caller
// had in it.
std::optional<kx::Value> XMLPropertyListReader::read(const kx::Data& data, bool mutableContainers, std::string& error,
                                                     MadeBound* bound) {
    const MadeBound::Measuring measuring(bound);
    Reader reader(data.view(), mutableContainers, bound);
    auto v = reader.read();
    if (!v) error = reader.error;
    return v;
}

}  // namespace plat
