#pragma once
// printf-style formatting where "%@" takes a value's description, as the platform's string
// formatting does; the C conversions (%d %i %u %x %X %o %f %e %g %c %s %p, with flags, width,
// precision, length modifiers, "*" and positional "n$") take their value from the argument.
#include <span>
#include <string>
#include <string_view>

#include "platform/runtime/Value.h"

namespace kx {

std::string formatString(std::string_view format, std::span<const Value> args);

template <class... A>
std::string format(std::string_view fmt, const A&... args) {
    const Value values[] = {Value(args)..., Value()};
    return formatString(fmt, std::span<const Value>(values, sizeof...(A)));
}

}  // namespace kx
