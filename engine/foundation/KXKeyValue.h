#pragma once
// Nil-safe equality and key-path access that log a bad key instead of raising.
#include <string>
#include <string_view>

#include "platform/runtime/Value.h"

namespace kx {

// Two absent values are equal; otherwise the platform's value equality.
bool KXEqual(const Value& a, const Value& b);

// Absent, with a level-1 log line naming `context`, when the path cannot be read or leads to
// the null placeholder.
Value KXValueForKeyPath(const Value& object, std::string_view keyPath, std::string_view context = {});

// Logs (level 1) instead of raising when the path cannot be set.
void KXSetValueForKeyPath(const Value& object, std::string_view keyPath, const Value& value,
                          std::string_view context = {});

// While one lives, a key this thread cannot set through KXSetValueForKeyPath is told in one line
// that names the owner of the keys ("Screen \"news\"", "Data source \"talks\""), the key and
// why, as a screen's configured keys are, not in the lines that name only a class. Scopes nest;
// the innermost names the owner.
class KXKeyOwner {
public:
    explicit KXKeyOwner(std::string owner);
    ~KXKeyOwner();
    KXKeyOwner(const KXKeyOwner&) = delete;
    KXKeyOwner& operator=(const KXKeyOwner&) = delete;
    // The innermost owner of this thread, or empty.
    static std::string current();
};

}  // namespace kx
