#pragma once
// Reads the XML property-list form straight into values, without recursion (any nesting is
// bounded by a depth limit, not by the stack). Scalars are read strictly: an integer, real, date
// or data element that does not hold exactly its kind of text is an error naming the element and
// its line, which is what the author of a configuration needs to find it.
#include <optional>
#include <string>

#include "platform/runtime/Value.h"

namespace plat {

class MadeBound;

class XMLPropertyListReader {
public:
    // The value, or nothing with a reason in `error`.
    // `bound`, when given, counts what the reading makes; a list that passes it is refused.
    static std::optional<kx::Value> read(const kx::Data& data, bool mutableContainers, std::string& error,
                                         MadeBound* bound = nullptr);
};

}  // namespace plat
