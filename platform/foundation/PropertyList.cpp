/*
 * Turns property values into XML text and picks the reader for incoming bytes. Reading looks at
 * the first six bytes, hands the data to the binary or the XML reader and passes on its reason for
 * refusing. Writing walks the value recursively through one Writer, whose calls append indented
 * lines to a shared string. Validation runs the same walk with no string, so both give the same
 * verdict. The first failure ends the walk and its reason is kept; a half-written document is
 * dropped.
 */
#include "platform/foundation/PropertyList.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>

#include "platform/foundation/BinaryPropertyListReader.h"
#include "platform/foundation/XMLPropertyListReader.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/CheckedInteger.h"
#include "platform/runtime/Dictionary.h"

namespace plat {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kUnixOffset = 978307200;  // 1970-01-01 -> 2001-01-01

// ---- calendar arithmetic (proleptic Gregorian, UTC) ----

void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    // z counts days from 1970-01-01; the shift makes it count from 0000-03-01, so that a leap day
    // comes last in a counted year. z = 0 gives 719468: era 4, day 135080 of it, year 369 of it,
    // day 306 of that year, which is 1 January 1970.
    z += 719468;
    // An era is 400 years, or 146097 days. Division truncates toward zero, so a negative z is
    // lowered first to round down: -1 lands in era -1 and doe stays within 0 to 146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, and five of them in a row last 153 days. Day 306 gives (1530 +
    // 2) / 153 = 10, which becomes January below.
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close a year counted from March, so they belong to the next calendar
    // year: 1969 becomes 1970 in the example above.
    y += m <= 2;
}

// Needs a date that passed isDateInRange, since the seconds become an integer and the year is laid
// out for four digits.
std::string isoDate(const kx::Date& date) {
    // Whole seconds, rounded down so that a moment before 2001 stays in 2000.
    const auto total = kx::checkedInteger<std::int64_t>(std::floor(date.sinceReferenceDate)) + kUnixOffset;
    std::int64_t days = total / kSecondsPerDay;
    std::int64_t secs = total % kSecondsPerDay;
    // The remainder is negative before 1970. A total of -1 gives day 0 and second -1, corrected to
    // day -1 and second 86399: 1969-12-31T23:59:59Z.
    if (secs < 0) {
        secs += kSecondsPerDay;
        --days;
    }
    std::int64_t y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04" PRId64 "-%02u-%02uT%02d:%02d:%02dZ", y, m, d,
                  static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
                  static_cast<int>(secs % 60));
    return buf;
}

// ---- reals written the way Python's repr writes them (shortest round trip) ----

std::string realText(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[64];
    // Without a precision, to_chars gives the fewest digits that read back as the same double; the
    // code below only places the point. 123.5 arrives as 1.235e+02, so digits is 1235 and exponent
    // 2.
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    std::string sign;
    if (!sci.empty() && sci.front() == '-') {
        sign = "-";
        sci.remove_prefix(1);
    }
    const auto ePos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, ePos))
        if (c != '.') digits += c;
    const int exponent = std::atoi(std::string(sci.substr(ePos + 1)).c_str());
    const int decpt = exponent + 1;  // digits = 0.d1d2... x 10^decpt
    std::string out = sign;
    // 0.0001 has decpt -3 and stays plain, 0.00001 has -4 and becomes 1e-05; 1e15 has 16 and stays
    // plain, 1e16 has 17 and becomes 1e+16.
    if (decpt <= -4 || decpt > 16) {
        out += digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        char e[16];
        std::snprintf(e, sizeof e, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        out += e;
    } else if (decpt <= 0) {
        out += "0." + std::string(static_cast<std::size_t>(-decpt), '0') + digits;
    } else if (static_cast<std::size_t>(decpt) >= digits.size()) {
        // The digits end at or before the point: zeros fill the gap and ".0" keeps the text a
        // real. 1500 has digits 15 and decpt 4, giving 1500.0.
        out += digits + std::string(static_cast<std::size_t>(decpt) - digits.size(), '0') + ".0";
    } else {
        out += digits.substr(0, static_cast<std::size_t>(decpt)) + "." +
               digits.substr(static_cast<std::size_t>(decpt));
    }
    return out;
}

// ---- Base64 ----

std::string base64(const std::uint8_t* p, std::size_t n) {
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((n + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < n; i += 3) {
        const unsigned v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += table[v & 63];
    }
    // One or two bytes are left over. The single byte 0x4D becomes "TQ=="; two bytes give three
    // characters and one "=".
    if (i < n) {
        unsigned v = p[i] << 16;
        if (i + 1 < n) v |= p[i + 1] << 8;
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += i + 1 < n ? table[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// ---- writer ----

bool unsignedBeyondSigned(const kx::Decimal& d, const std::string& text) {
    // Only plain digits are accepted, so a sign, a point or an exponent in the text means a real.
    // 9223372036854775808 passes, 9223372036854775807 still fits the signed type, and
    // 18446744073709551616 makes from_chars report overflow.
    if (d.isNegative() || !d.isIntegral() || text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    return ec == std::errc() && end == text.data() + text.size() &&
           n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

// Walks one value, appending its XML line by line, or only checking it when the output pointer is
// null. A failing method records the reason and returns false; its caller must return false at
// once, because the text so far is incomplete.
class Writer {
public:
    explicit Writer(std::string* out) : out_(out) {}
    std::string error;

    bool value(const kx::Value& v, int level) {
        // The root is level 0, so a value inside 512 containers passes and one inside 513 is
        // refused. This also ends the walk of a container that holds itself.
        if (level > PropertyList::kMaxDepth) return fail("property list nested too deeply");
        using K = kx::Value::Kind;
        switch (v.kind()) {
            case K::Absent: return fail("absent value is not a property-list object");
            case K::Null: return fail("the null placeholder is not a property-list object");
            case K::Boolean: return line(level, v.boolValue() ? "<true/>" : "<false/>");
            case K::Integer: return line(level, "<integer>" + std::to_string(v.int64Value()) + "</integer>");
            case K::Real: return line(level, "<real>" + realText(v.doubleValue()) + "</real>");
            case K::Decimal: {
                // Integers between 2^63 and 2^64-1 are read as exact decimals; they are written
                // back as integers, so a read and write does not turn them into reals.
                const std::string text = v.decimal()->toString();
                return line(level, (unsignedBeyondSigned(*v.decimal(), text) ? "<integer>" + text + "</integer>"
                                                                             : "<real>" + text + "</real>"));
            }
            case K::String: {
                std::string text;
                if (!escape(*v.string(), text)) return false;
                return line(level, "<string>" + text + "</string>");
            }
            case K::Date:
                // Must come before isoDate, which relies on the range. NaN is refused too, since
                // comparing it gives false.
                if (!PropertyList::isDateInRange(v.date()->sinceReferenceDate))
                    return fail("date outside the years 0 to 9999");
                return line(level, "<date>" + isoDate(*v.date()) + "</date>");
            case K::Data: return data(*v.data(), level);
            case K::Array: {
                auto a = v.array();
                if (a->empty()) return line(level, "<array/>");
                line(level, "<array>");
                for (const auto& item : *a)
                    if (!value(item, level + 1)) return false;
                return line(level, "</array>");
            }
            case K::Dictionary: {
                auto d = v.dictionary();
                if (d->empty()) return line(level, "<dict/>");
                line(level, "<dict>");
                for (const auto& [key, item] : *d) {
                    if (!key.isString()) return fail("dictionary key is not a string: " + key.description());
                    std::string text;
                    // Keys pass the same checks as string values, so one bad key refuses the whole
                    // list.
                    if (!escape(*key.string(), text)) return false;
                    line(level + 1, "<key>" + text + "</key>");
                    if (!value(item, level + 1)) return false;
                }
                return line(level, "</dict>");
            }
            case K::Object: return fail("object of class " + v.className() + " is not a property-list object");
        }
        // Each case above returns, so only a kind the switch does not list gets here.
        return fail("unknown value");
    }

private:
    bool fail(std::string why) {
        if (error.empty()) error = std::move(why);
        return false;
    }

    // Returns true even when nothing is written, so that a case of the walk can end with it.
    bool line(int level, const std::string& text) {
        if (out_) {
            out_->append(static_cast<std::size_t>(level), '\t');
            *out_ += text;
            *out_ += '\n';
        }
        return true;
    }

    // Lines as long as fit in 76 columns after the indentation (a tab counting 8), never
    // shorter than 16 characters.
    bool data(const kx::Data& d, int level) {
        // Base64 can carry any bytes, so a walk that only checks has nothing to refuse here.
        if (!out_) return true;
        line(level, "<data>");
        const int maxLine = std::max(16, 76 - 8 * level);
        // Four characters carry three bytes. Level 0 allows 76 characters, so 57 bytes a line;
        // level 3 allows 52, so 39 bytes; from level 8 on it is 16 characters and 12 bytes. A
        // multiple of three keeps "=" padding to the last line.
        const std::size_t chunk = static_cast<std::size_t>(maxLine / 4 * 3);
        for (std::size_t i = 0; i < d.size(); i += chunk)
            line(level, base64(d.bytes() + i, std::min(chunk, d.size() - i)));
        return line(level, "</data>");
    }

    // XML cannot carry most control characters, and text that is not UTF-8 would make the
    // file unreadable: both are refused rather than written.
    bool escape(const std::string& s, std::string& out) {
        out.reserve(s.size());
        for (std::size_t i = 0; i < s.size();) {
            const auto c = static_cast<unsigned char>(s[i]);
            if (c < 0x80) {
                if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
                    return fail("string contains a control character that XML cannot carry");
                if (c == '&') out += "&amp;";
                else if (c == '<') out += "&lt;";
                else if (c == '>') out += "&gt;";
                else out += static_cast<char>(c);
                ++i;
                continue;
            }
            // The first byte tells the length. Bytes 0x80 to 0xC1 get 0 and are refused: they are
            // continuation bytes, or could only start an overlong form. The size check keeps the
            // loop below inside the string.
            std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
            if (c > 0xF4 || len == 0 || i + len > s.size()) return fail("string is not valid UTF-8");
            // Keeps the payload bits of the first byte: five, four or three for lengths 2, 3 and
            // 4. C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
            std::uint32_t cp = c & (0x7F >> len);
            for (std::size_t k = 1; k < len; ++k) {
                const auto cc = static_cast<unsigned char>(s[i + k]);
                if ((cc & 0xC0) != 0x80) return fail("string is not valid UTF-8");
                cp = (cp << 6) | (cc & 0x3F);
            }
            // Refuses characters written longer than needed (E0 80 80 decodes to 0), surrogates
            // and values past U+10FFFF. The code point serves only this check; the original bytes
            // are copied.
            if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                (cp >= 0xD800 && cp <= 0xDFFF))
                return fail("string is not valid UTF-8");
            out.append(s, i, len);
            i += len;
        }
        return true;
    }

    std::string* out_;
};

}  // namespace

// Data that does not start with "bplist" goes to the XML reader, whatever it holds. On success
// `error` is emptied, so an old reason does not linger.
std::optional<kx::Value> PropertyList::read(const kx::Data& data, std::string* error, Mutability mutability,
                                            MadeBound* bound) {
    std::string why;
    std::optional<kx::Value> v;
    const bool mutableContainers = mutability == Mutability::MutableContainers;
    if (data.empty()) why = "no data";
    else if (data.view().substr(0, 6) == "bplist") v = BinaryPropertyListReader::read(data, mutableContainers, why, bound);
    else v = XMLPropertyListReader::read(data, mutableContainers, why, bound);
    if (error) *error = v ? std::string() : std::move(why);
    return v;
}

std::optional<kx::Data> PropertyList::write(const kx::Value& value, std::string* error) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n";
    Writer writer(&out);
    // The root starts at level 0, so it is not indented inside the plist element. On failure the
    // text in `out` is discarded.
    if (!writer.value(value, 0)) {
        if (error) *error = writer.error;
        return std::nullopt;
    }
    out += "</plist>\n";
    if (error) error->clear();
    return kx::Data(out.data(), out.size());
}

// A null output turns the writer into a checker: strings are still escaped and dates checked, so
// the answer matches what `write` would do.
bool PropertyList::isValid(const kx::Value& value, std::string* error) {
    Writer writer(nullptr);
    const bool ok = writer.value(value, 0);
    if (error) *error = ok ? std::string() : writer.error;
    return ok;
}

}  // namespace plat
