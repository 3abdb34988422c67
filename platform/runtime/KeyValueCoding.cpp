/*
 * Reads and sets values by key or by dotted path on a Value of unknown kind. The path functions
 * are built on the single-key ones, which pass the key to the object's own virtual method, do
 * nothing for an absent target, and throw through undefinedKey() for a value that holds no object.
 */
#include "platform/runtime/KeyValueCoding.h"

#include <cstdio>

#include "platform/runtime/Exception.h"
#include "platform/runtime/Object.h"

namespace kx {

namespace {
[[noreturn]] void undefinedKey(const Value& target, const char* selector, std::string_view key) {
    char buf[32];
    // A target that gets here holds no object, so the address shown is that of the Value itself.
    std::snprintf(buf, sizeof buf, "%p", static_cast<const void*>(&target));
    throwException(kNSUndefinedKeyException, "[<" + target.className() + " " + buf + "> " + selector +
                                                 "]: this class is not key value coding-compliant for the key " +
                                                 std::string(key) + ".");
}
}  // namespace

Value valueForKey(const Value& target, std::string_view key) {
    if (target.isAbsent()) return {};
    if (const auto& o = target.object()) return o->valueForKey(key);
    undefinedKey(target, "valueForUndefinedKey:", key);
}

void setValueForKey(const Value& target, const Value& value, std::string_view key) {
    if (target.isAbsent()) return;
    if (const auto& o = target.object()) return o->setValueForKey(value, key);
    undefinedKey(target, "setValue:forUndefinedKey:", key);
}

Value valueForKeyPath(const Value& target, std::string_view keyPath) {
    Value current = target;
    while (true) {
        // Checked before each step, so a path that breaks off midway gives absent and the
        // remaining keys are not looked at.
        if (current.isAbsent()) return {};
        std::size_t dot = keyPath.find('.');
        if (dot == std::string_view::npos) return valueForKey(current, keyPath);
        // For "a.b.c" this applies "a", then "b"; the last key has no dot left and is returned
        // above.
        current = valueForKey(current, keyPath.substr(0, dot));
        keyPath.remove_prefix(dot + 1);
    }
}

void setValueForKeyPath(const Value& target, const Value& value, std::string_view keyPath) {
    std::size_t dot = keyPath.rfind('.');
    if (dot == std::string_view::npos) return setValueForKey(target, value, keyPath);
    // "a.b.c" splits at its last dot: "a.b" is read to find the owner, then "c" is set on it.
    Value owner = valueForKeyPath(target, keyPath.substr(0, dot));
    setValueForKey(owner, value, keyPath.substr(dot + 1));
}

}  // namespace kx
