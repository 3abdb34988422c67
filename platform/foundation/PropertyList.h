#pragma once
// Property-list codec: reads XML and binary property lists, writes the XML form with the
// platform's exact layout (tab indentation, line feeds, dictionary order kept as given).
#include <optional>
#include <string>

#include "platform/runtime/Value.h"

namespace plat {

class PropertyList {
public:
    enum class Mutability { Immutable, MutableContainers };

    // The value, or nothing with a reason in `error` when the bytes are not a property list.
    // Dictionaries keep the order of the file.
    static std::optional<kx::Value> read(const kx::Data& data, std::string* error = nullptr,
                                         Mutability mutability = Mutability::Immutable);

    // XML bytes, or nothing with a reason in `error` for a value that is not made only of
    // property-list types (absent, the null placeholder, other objects, non-string keys) or
    // that XML cannot carry (control characters, text that is not UTF-8).
    static std::optional<kx::Data> write(const kx::Value& value, std::string* error = nullptr);

    // Whether `write` would accept the value.
    static bool isValid(const kx::Value& value, std::string* error = nullptr);
};

}  // namespace plat
