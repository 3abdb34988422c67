#pragma once
// The platform's lenient reading of numbers from text: leading whitespace is skipped, then the
// longest numeric prefix is taken; text without one reads as 0 (or NO).
#include <cstdint>
#include <string_view>

namespace kx {

// intValue / longLongValue: saturates at the type's limits.
std::int64_t leadingInt64(std::string_view text);
int leadingInt(std::string_view text);
// doubleValue.
double leadingDouble(std::string_view text);
// boolValue: YES for a leading "Y", "y", "T", "t" or a non-zero digit (after sign and zeros).
bool leadingBool(std::string_view text);

}  // namespace kx
