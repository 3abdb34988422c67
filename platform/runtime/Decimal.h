#pragma once
// An exact decimal number: up to 38 significant digits and a power-of-ten exponent,
// so that "0.1" read from a document is 0.1 and not the nearest double.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kx {

class Decimal {
public:
    Decimal() = default;
    explicit Decimal(std::int64_t value);

    // Parses "-12.5e3" style text (an optional sign, digits, optional fraction and exponent).
    // Returns nothing for text that is not a number or whose exponent is out of range.
    static std::optional<Decimal> parse(std::string_view text);
    // `mantissa` times ten to `exponent`, as parse() gives it for text of that value: trailing
    // zeros moved into the exponent (not past its range), zero for a zero mantissa. For a
    // reader that has taken a number's digits apart itself; `exponent` within -128...127.
    static Decimal fromParts(std::uint64_t mantissa, int exponent, bool negative);

    bool isNegative() const { return negative_; }
    bool isZero() const { return mantissa_ == 0; }
    bool isIntegral() const { return exponent_ >= 0; }
    int exponent() const { return exponent_; }

    double toDouble() const;
    // Saturates outside the 64-bit range; truncates a fraction toward zero.
    std::int64_t toInt64() const;
    // Plain digits, never exponent notation: "0.001", "-12500".
    std::string toString() const;
    // The same text, added to `out`.
    void appendTo(std::string& out) const;

    // The parts of a decimal whose mantissa fits 64 bits (nearly every one a document holds),
    // which a value keeps inline instead of the whole.
    bool fitsSmall() const { return mantissa_ >> 64 == 0; }
    std::uint64_t smallMantissa() const { return static_cast<std::uint64_t>(mantissa_); }
    // From the parts small*() gave.
    static Decimal fromSmall(std::uint64_t mantissa, int exponent, bool negative) {
        Decimal d;
        d.mantissa_ = mantissa;
        d.exponent_ = exponent;
        d.negative_ = negative;
        return d;
    }

    friend bool operator==(const Decimal&, const Decimal&) = default;
    // -1, 0 or 1.
    static int compare(const Decimal& a, const Decimal& b);

private:
    void normalize();

    // Aligned as a pair of 64-bit words rather than to 16 bytes, which is all it needs.
    using Mantissa = unsigned __int128 __attribute__((aligned(8)));
    Mantissa mantissa_ = 0;
    std::int32_t exponent_ = 0;
    bool negative_ = false;
};

}  // namespace kx
