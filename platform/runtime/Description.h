#pragma once
// The platform's old-style text description of values and containers, used by "%@" and logs:
//   (                      {
//       1,                     key = value;
//       "two words"            "other key" =     (
//   )                          );
//                          }
#include <string>

#include "platform/runtime/Value.h"

namespace kx {

// A value's description as an element of a container at the given nesting level: strings
// are quoted where the old-style format needs it, containers are indented.
std::string describeElement(const Value& v, unsigned level);
// A string as the old-style format writes it inside a container.
std::string quotedIfNeeded(const std::string& s);
// Numbers as the platform describes them: booleans 1/0, integers plainly, reals in at most
// 16 significant digits.
std::string describeNumber(const Value& v);
// "2001-01-01 00:00:00 +0000".
std::string describeDate(const Date& d);
// "<01020304 05>".
std::string describeData(const Data& d);

}  // namespace kx
