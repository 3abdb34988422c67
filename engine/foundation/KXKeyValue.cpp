#include "engine/foundation/KXKeyValue.h"

#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/KXLog.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/KeyValueCoding.h"
#include "platform/runtime/PropertyTraits.h"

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

namespace {

// Who holds the key, for a line the author can act on: the innermost owner, else a record that
// carries a uid (a screen, a style, a layout's leaf).
std::string ownerOf(const Value& object) {
    std::string owner = KXKeyOwner::current();
    if (owner.empty() && object.isObject() && object.object()->classInfo().property("uid")) {
        Value uid;
        try {
            uid = object.object()->valueForKey("uid");
        } catch (const Exception&) {
        }
        if (uid.isString() && !uid.str().empty()) owner = className(object) + " \"" + uid.str() + "\"";
    }
    return owner;
}

// Text that does not even begin as a number ("cache" for a source's policy) given to a number
// key: key-value coding would read it as 0, a setting the author never wrote, in silence.
bool textThatIsNoNumber(const Value& object, std::string_view key, const Value& value) {
    const std::string* text = value.string();
    if (!text || !object.isObject() || key.find('.') != std::string_view::npos) return false;
    const Property* property = object.object()->classInfo().property(key);
    if (!property || (property->type != ValueType::Integer && property->type != ValueType::Unsigned &&
                      property->type != ValueType::Real)) {
        return false;
    }
    const std::size_t first = text->find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return false;
    const char c = (*text)[first];
    return !(c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9'));
}

}  // namespace

void KXSetValueForKeyPath(const Value& object, std::string_view keyPath, const Value& value, std::string_view context) {
    if (textThatIsNoNumber(object, keyPath, value)) {
        const std::string owner = ownerOf(object);
        Value kept;
        try {
            kept = object.object()->valueForKey(keyPath);
        } catch (const Exception&) {
        }
        _KXLogVerbose(kKXLogWarning, "%@: the key \"%@\" is passed over: \"%@\" is not a number; it keeps %@",
                      Value(owner.empty() ? className(object) : owner), pathText(keyPath), value, kept);
        return;
    }
    try {
        setValueForKeyPath(object, value, keyPath);
    } catch (const Exception& e) {
        const std::string owner = ownerOf(object);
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
