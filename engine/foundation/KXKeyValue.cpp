#include "engine/foundation/KXKeyValue.h"

#include <string>

#include "engine/foundation/KXLog.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/KeyValueCoding.h"

namespace kx {

namespace {
std::string className(const Value& object) { return object.isAbsent() ? "<nil object>" : object.className(); }
std::string pathText(std::string_view keyPath) { return keyPath.empty() ? "<nil>" : std::string(keyPath); }
}  // namespace

bool KXEqual(const Value& a, const Value& b) { return a == b; }

Value KXValueForKeyPath(const Value& object, std::string_view keyPath, std::string_view context) {
    if (object.isAbsent()) return {};
    std::string ctx = context.empty() ? "Getting value for keypath" : std::string(context);
    Value v;
    try {
        v = valueForKeyPath(object, keyPath);
    } catch (const Exception& e) {
        _KXLogVerbose(1, "Invalid key detected: %@\nClass: %@\nKey: %@\nException: %@\nReason: %@", ctx,
                      className(object), pathText(keyPath), e.name(), e.reason());
        return {};
    }
    if (v.isNull()) {
        _KXLogVerbose(1, "NULL value returned: %@\nClass: %@\nKey: %@", ctx, className(object), pathText(keyPath));
        return {};
    }
    return v;
}

void KXSetValueForKeyPath(const Value& object, std::string_view keyPath, const Value& value, std::string_view context) {
    try {
        setValueForKeyPath(object, value, keyPath);
    } catch (const Exception& e) {
        std::string ctx = context.empty() ? "Setting value for keypath" : std::string(context);
        _KXLogVerbose(1, "Invalid key detected: %@\nClass: %@\nKey: %@\nException: %@\nReason: %@", ctx,
                      className(object), pathText(keyPath), e.name(), e.reason());
    }
}

}  // namespace kx
