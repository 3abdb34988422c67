#include "engine/foundation/NSObjectAdditions.h"

#include "engine/foundation/KXKeyValue.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/KeyValueCoding.h"

namespace kx::NSObjectAdditions {

namespace {
// Never destroyed: any thread reads keys, also while static objects are torn down at exit.
const Value& kDescriptionKey = *new Value("description");
const Value& kClassNameKey = *new Value("className");
}  // namespace

std::string className(const Value& object) { return object.isAbsent() ? std::string() : object.className(); }

Value extendedValueForKey(const Value& object, std::string_view key) {
    if (object.isAbsent()) return {};
    const Value keyValue(key);
    const bool fallbackKey = KXEqual(keyValue, kDescriptionKey) || KXEqual(keyValue, kClassNameKey);
    Value found;
    try {
        found = valueForKey(object, key);
    } catch (const Exception& e) {
        // Every object answers these two by method, so only the lack of a property of that
        // name lands here; anything else is the caller's bad key.
        if (!fallbackKey || e.name() != kNSUndefinedKeyException) throw;
    }
    if (found.isPresent()) return found;
    if (KXEqual(keyValue, kDescriptionKey)) return Value(object.description());
    if (KXEqual(keyValue, kClassNameKey)) return Value(object.className());
    return {};
}

}  // namespace kx::NSObjectAdditions
