/*
 * Builds, converts and compares exact decimals held as a sign, a 128-bit mantissa and a
 * power-of-ten exponent, so 12.5 is mantissa 125 with exponent -1. The integer constructor,
 * fromParts and parse pass nonzero results through normalize, because the header's equality
 * compares members as they stand and needs one form per value. parse tries a 64-bit path for short
 * plain numbers, then falls back to a full scanner that rounds to 38 digits. The conversions and
 * compare only read the parts.
 */
#include "platform/runtime/Decimal.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace kx {

namespace {
using u128 = unsigned __int128;
// Any 38-digit number fits an unsigned 128-bit integer, whose maximum is about 3.4e38; a 39-digit
// one may not.
constexpr int kMaxDigits = 38;
constexpr int kMinExponent = -128;
constexpr int kMaxExponent = 127;

// The result overflows past n = 38, so callers must bound n first, as toInt64 does.
u128 pow10(int n) {
    u128 r = 1;
    while (n-- > 0) r *= 10;
    return r;
}

// Zero has 0 digits here, while digitsOf writes it as "0"; compare deals with zeros before it
// counts digits.
int digitCount(u128 m) {
    int n = 0;
    while (m) {
        m /= 10;
        ++n;
    }
    return n;
}

std::string digitsOf(u128 m) {
    if (m == 0) return "0";
    std::string s;
    while (m) {
        s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
        m /= 10;
    }
    return s;
}
}  // namespace

Decimal::Decimal(std::int64_t value) {
    negative_ = value < 0;
    // Negating the smallest 64-bit integer directly would overflow, so one is added before the
    // negation and again after it in 128 bits: -5 becomes -(-4) + 1 = 5.
    mantissa_ = negative_ ? static_cast<u128>(-(value + 1)) + 1 : static_cast<u128>(value);
    normalize();
}

void Decimal::normalize() {
    // Zero takes a single form, without sign or exponent, so that "-0" and "0.00" compare equal
    // member by member.
    if (mantissa_ == 0) {
        exponent_ = 0;
        negative_ = false;
        return;
    }
    // Trailing zeros go into the exponent, but not past its range: 1e128 stays 10e127, the
    // form parse traded it into, rather than becoming unrepresentable. Most mantissas fit 64
    // bits, where division is one instruction rather than a call.
    if (mantissa_ <= static_cast<u128>(std::numeric_limits<std::uint64_t>::max())) {
        auto m = static_cast<std::uint64_t>(mantissa_);
        while (m % 10 == 0 && exponent_ < kMaxExponent) {
            m /= 10;
            ++exponent_;
        }
        mantissa_ = m;
        return;
    }
    while (mantissa_ % 10 == 0 && exponent_ < kMaxExponent) {
        mantissa_ /= 10;
        ++exponent_;
    }
}

Decimal Decimal::fromParts(std::uint64_t mantissa, int exponent, bool negative) {
    Decimal d;
    if (mantissa == 0) return d;
    d.negative_ = negative;
    d.mantissa_ = mantissa;
    d.exponent_ = exponent;
    d.normalize();
    return d;
}

std::optional<Decimal> Decimal::parse(std::string_view text) {
    // Plain numbers of at most 19 digits ("-12", "0.25"), nearly all that documents hold, fit
    // 64 bits: no 128-bit arithmetic, no rounding, no exponent to bring into range.
    {
        // Only a minus is taken here; a leading plus, a leading point, a trailing point or an
        // exponent clears plain and leaves the text to the scanner below.
        std::size_t j = text.size() > 0 && text[0] == '-' ? 1 : 0;
        const bool negative = j == 1;
        std::uint64_t m = 0;
        int digits = 0, fraction = 0;
        bool point = false, plain = j < text.size();
        for (; j < text.size() && plain; ++j) {
            const char c = text[j];
            if (c >= '0' && c <= '9') {
                // This may wrap on long input, which is harmless because the result is dropped
                // when digits exceeds 19. Nineteen nines still fit 64 bits.
                m = m * 10 + static_cast<unsigned>(c - '0');
                ++digits;
                if (point) ++fraction;
            } else if (c == '.' && !point && digits > 0 && j + 1 < text.size()) {
                point = true;
            } else {
                plain = false;
            }
        }
        // "0.25" arrives as m = 25 with fraction = 2, giving 25e-2. Leading zeros count as digits
        // too, which also keeps the exponent at -18 or above.
        if (plain && digits > 0 && digits <= 19) return fromParts(m, -fraction, negative);
    }
    std::size_t i = 0;
    Decimal d;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) d.negative_ = text[i++] == '-';
    bool anyDigit = false;
    int digits = 0;        // significant digits kept in the mantissa
    long exponent = 0;     // adjustment from dropped or fractional digits
    bool roundUp = false;  // first dropped digit was >= 5
    bool dropped = false;
    auto take = [&](char c, bool fraction) {
        anyDigit = true;
        int digit = c - '0';
        // Leading zeros use up none of the 38 digits but still shift the scale when fractional:
        // "0.001" reaches its 1 with exponent -2 and ends as 1e-3.
        if (d.mantissa_ == 0 && digit == 0) {
            if (fraction) --exponent;
            return;
        }
        if (digits < kMaxDigits) {
            d.mantissa_ = d.mantissa_ * 10 + static_cast<unsigned>(digit);
            ++digits;
            if (fraction) --exponent;
        } else {
            // Only the first dropped digit decides the rounding, so halves round away from zero. A
            // dropped integer digit still raises the exponent, since the kept ones stand one place
            // higher; a dropped fractional digit changes nothing.
            if (!dropped) roundUp = digit >= 5;
            dropped = true;
            if (!fraction) ++exponent;
        }
    };
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') take(text[i++], false);
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') take(text[i++], true);
    }
    if (!anyDigit) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negExp = false;
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) negExp = text[i++] == '-';
        if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
        long e = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            // Further digits are consumed but no longer accumulated once e reaches 100000, so a
            // long exponent cannot overflow it.
            if (e < 100000) e = e * 10 + (text[i] - '0');
            ++i;
        }
        exponent += negExp ? -e : e;
    }
    if (i != text.size()) return std::nullopt;
    if (roundUp) {
        d.mantissa_ += 1;
        // Rounding 38 nines up gives 10 to the 38th, which has 39 digits; dividing by ten is exact
        // because the last digit is zero.
        if (digitCount(d.mantissa_) > kMaxDigits) {
            d.mantissa_ /= 10;
            ++exponent;
        }
    }
    // Zero returns before the range check, so "0e999" is accepted as zero.
    if (d.mantissa_ == 0) return Decimal();
    // Bring the exponent into range by trading digits where that is exact.
    while (exponent > kMaxExponent && digitCount(d.mantissa_) < kMaxDigits) {
        d.mantissa_ *= 10;
        --exponent;
    }
    d.exponent_ = static_cast<std::int32_t>(exponent);
    d.normalize();
    // The range is tested after normalize because moving trailing zeros can bring a low exponent
    // back in: "10e-129" becomes 1e-128 and is accepted.
    if (d.exponent_ > kMaxExponent || d.exponent_ < kMinExponent) return std::nullopt;
    return d;
}

std::string Decimal::toString() const {
    std::string out;
    appendTo(out);
    return out;
}

void Decimal::appendTo(std::string& out) const {
    // Digits are produced last first into a buffer wide enough for any 128-bit mantissa;
    // most fit 64 bits, where division is one instruction rather than a call.
    char buffer[40];
    char* const end = buffer + sizeof buffer;
    char* p = end;
    if (mantissa_ <= static_cast<u128>(std::numeric_limits<std::uint64_t>::max())) {
        auto m = static_cast<std::uint64_t>(mantissa_);
        // The body runs at least once so that zero still yields a digit.
        do {
            *--p = static_cast<char>('0' + m % 10);
            m /= 10;
        } while (m);
    } else {
        for (u128 m = mantissa_; m; m /= 10) *--p = static_cast<char>('0' + static_cast<int>(m % 10));
    }
    const auto digits = static_cast<std::size_t>(end - p);
    if (negative_) out += '-';
    if (exponent_ >= 0) {
        out.append(p, digits);
        if (mantissa_ != 0) out.append(static_cast<std::size_t>(exponent_), '0');
        return;
    }
    const auto frac = static_cast<std::size_t>(-exponent_);
    // With no digit left of the point, zeros fill the gap: 5e-3 has one digit and three places,
    // giving "0." + "00" + "5". Otherwise the digits are split, as 1234e-2 into "12.34".
    if (digits <= frac) {
        out += "0.";
        out.append(frac - digits, '0');
        out.append(p, digits);
    } else {
        out.append(p, digits - frac);
        out += '.';
        out.append(p + digits - frac, frac);
    }
}

double Decimal::toDouble() const {
    // One conversion from text avoids the extra rounding of scaling a double by powers of ten. The
    // text holds no decimal point, so the locale's separator does not matter.
    std::string s = digitsOf(mantissa_) + "e" + std::to_string(exponent_);
    double d = std::strtod(s.c_str(), nullptr);
    return negative_ ? -d : d;
}

std::int64_t Decimal::toInt64() const {
    u128 m = mantissa_;
    if (exponent_ < 0) {
        // A mantissa of at most 38 digits divided by a higher power is zero, and pow10 could not
        // hold that power anyway.
        m = -exponent_ > kMaxDigits ? 0 : m / pow10(-exponent_);
    } else {
        for (int e = 0; e < exponent_; ++e) {
            // Once past the 64-bit maximum the result will saturate, so stopping here also keeps
            // the multiplication within 128 bits.
            if (m > static_cast<u128>(std::numeric_limits<std::int64_t>::max())) break;
            m *= 10;
        }
    }
    constexpr auto max = static_cast<u128>(std::numeric_limits<std::int64_t>::max());
    if (negative_) {
        // The negative side reaches one further than the positive; that last magnitude has no
        // positive 64-bit counterpart to negate, so it is returned as the minimum itself.
        if (m > max + 1) return std::numeric_limits<std::int64_t>::min();
        return m == max + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(m);
    }
    return m > max ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(m);
}

int Decimal::compare(const Decimal& a, const Decimal& b) {
    if (a.negative_ != b.negative_) {
        if (a.isZero() && b.isZero()) return 0;
        return a.negative_ ? -1 : 1;
    }
    int sign = a.negative_ ? -1 : 1;
    if (a.isZero() || b.isZero()) {
        if (a.isZero() && b.isZero()) return 0;
        return a.isZero() ? -sign : sign;
    }
    // Compare magnitudes by order of magnitude first, then digit by digit.
    int magA = digitCount(a.mantissa_) + a.exponent_;
    int magB = digitCount(b.mantissa_) + b.exponent_;
    // The sum of digit count and exponent places the leading digit: 12e2 gives 4 and 999 gives 3,
    // so 1200 is larger without any scaling. For negatives, sign reverses the answer.
    if (magA != magB) return magA < magB ? -sign : sign;
    std::string da = digitsOf(a.mantissa_), db = digitsOf(b.mantissa_);
    std::size_t n = std::max(da.size(), db.size());
    // With equal magnitudes, padding on the right lines the digits up: 12e2 against 1234 becomes
    // "1200" against "1234", and text order is then numeric order.
    da.resize(n, '0');
    db.resize(n, '0');
    int c = da.compare(db);
    if (c == 0) return 0;
    return c < 0 ? -sign : sign;
}

}  // namespace kx
