#pragma once
// Floating-point numbers (from a configuration, a feed, a layout, a clock) as integers. A plain
// cast leaves NaN, the infinities and values past the integer's range undefined; this says what
// each of them gives, and every such conversion goes through it.
#include <cmath>
#include <concepts>
#include <limits>

namespace kx {

// Truncated toward zero; a value past the range gives the nearest end of it, NaN `whenNaN`.
template <std::integral I>
constexpr I checkedInteger(double d, I whenNaN = I{0}) noexcept {
    if (d != d) return whenNaN;
    constexpr double low = static_cast<double>(std::numeric_limits<I>::min());
    // 2 to the power of the type's digits, the first value past its top, is exact in a double.
    constexpr double pastHigh = (static_cast<double>(std::numeric_limits<I>::max() / 2) + 1.0) * 2.0;
    if (d <= low) return std::numeric_limits<I>::min();
    if (d >= pastHigh) return std::numeric_limits<I>::max();
    return static_cast<I>(d);
}

}  // namespace kx
