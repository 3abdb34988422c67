#pragma once
// Property-list codec: reads XML and binary property lists, writes the XML form with the
// platform's exact layout (tab indentation, line feeds, dictionary order kept as given).
#include <optional>
#include <string>

#include "platform/runtime/Value.h"

namespace plat {

class MadeBound;

class PropertyList {
public:
    enum class Mutability { Immutable, MutableContainers };

    // The value, or nothing with a reason in `error` when the bytes are not a property list.
    // Dictionaries keep the order of the file.
    // `bound`, when given, is what the reading may make (values and their bytes): a list that
    // passes it is refused once it does, with `bound` saying so.
    static std::optional<kx::Value> read(const kx::Data& data, std::string* error = nullptr,
                                         Mutability mutability = Mutability::Immutable, MadeBound* bound = nullptr);

    // XML bytes, or nothing with a reason in `error` for a value that is not made only of
    // property-list types (absent, the null placeholder, other objects, non-string keys) or
    // that XML cannot carry (control characters, text that is not UTF-8).
    [[nodiscard]] static std::optional<kx::Data> write(const kx::Value& value, std::string* error = nullptr);

    // Whether `write` would accept the value.
    static bool isValid(const kx::Value& value, std::string* error = nullptr);

    // Containers nested deeper than this are refused, in reading and in writing.
    static constexpr int kMaxDepth = 512;

    // Dates from year 0 to year 9999 (seconds since 2001): the range the XML form can carry.
    // Dates outside it (and NaN) are refused in reading and in writing.
    static constexpr double kEarliestDate = -63145526400.0;  // 0000-01-01T00:00:00Z
    static constexpr double kLatestDate = 252423993600.0;    // 10000-01-01T00:00:00Z, excluded
    static bool isDateInRange(double sinceReferenceDate) {
        return sinceReferenceDate >= kEarliestDate && sinceReferenceDate < kLatestDate;
    }
};

}  // namespace plat
