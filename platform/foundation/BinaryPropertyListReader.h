#pragma once
// Reads the binary property-list form ("bplist00") straight into values. The file comes from
// servers the user does not control, so every offset, length and reference is checked against
// the bytes, reference cycles are refused, and shared references cannot multiply the result
// beyond a bound proportional to the input.
#include <optional>
#include <string>

#include "platform/runtime/Value.h"

namespace plat {

class MadeBound;

class BinaryPropertyListReader {
public:
    // The value, or nothing with a reason in `error`.
    // `bound`, when given, counts what the reading makes; a list that passes it is refused.
    static std::optional<kx::Value> read(const kx::Data& data, bool mutableContainers, std::string& error,
                                         MadeBound* bound = nullptr);
};

}  // namespace plat
