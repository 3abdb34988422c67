#pragma once
// Strings tables ("Localizable.strings"): the old text form
//     /* comment */  "key" = "value";   // comment
// in UTF-8 or UTF-16 (byte-order mark or not), or a property list (XML or binary) whose root
// is a dictionary of strings.
#include <optional>
#include <string>

#include "platform/runtime/Value.h"

namespace kx {
class Dictionary;
}

namespace plat {

class StringsFile {
public:
    // The table, or nothing with a reason (line number included for the text form).
    static std::optional<kx::Ref<kx::Dictionary>> parse(const kx::Data& data, std::string* error = nullptr);
};

}  // namespace plat
