#include "engine/foundation/KXKeyValue.h"

#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/KXLog.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/KeyValueCoding.h"

namespace kx {

namespace {
std::string className(const Value& object) { return object.isAbsent() ? "<nil object>" : object.className(); }
std::string pathText(std::string_view keyPath) { return keyPath.empty() ? "<nil>" : std::string(keyPath); }

std::vector<std::string>& owners() {
    thread_local std::vector<std::string> stack;
    return stack;
}
}  // namespace

KXKeyOwner::KXKeyOwner(std::string owner) { owners().push_back(std::move(owner)); }

KXKeyOwner::~KXKeyOwner() { owners().pop_back(); }

std::string KXKeyOwner::current() { return owners().empty() ? std::string() : owners().back(); }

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
        // Who holds the key, for a line the author can act on: the innermost owner, else a record
        // that carries a uid (a screen, a style, a layout's leaf).
        std::string owner = KXKeyOwner::current();
        if (owner.empty() && object.isObject() && object.object()->classInfo().property("uid")) {
            Value uid;
            try {
                uid = object.object()->valueForKey("uid");
            } catch (const Exception&) {
            }
            if (uid.isString() && !uid.str().empty()) owner = className(object) + " \"" + uid.str() + "\"";
        }
        if (!owner.empty()) {
            const std::string why = e.name() == kNSUndefinedKeyException ? className(object) + " has no such key"
                                                                          : std::string(e.reason());
            _KXLogVerbose(1, "%@: the key \"%@\" is passed over: %@", owner, pathText(keyPath), why);
            return;
        }
        std::string ctx = context.empty() ? "Setting value for keypath" : std::string(context);
        _KXLogVerbose(1, "Invalid key detected: %@\nClass: %@\nKey: %@\nException: %@\nReason: %@", ctx,
                      className(object), pathText(keyPath), e.name(), e.reason());
    }
}

}  // namespace kx
