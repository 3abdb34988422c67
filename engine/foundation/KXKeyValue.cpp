#include "engine/foundation/KXKeyValue.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/KXHelpers.h"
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

// Text given to a number key, read as the number it says: a whole number for a key of whole
// numbers, a finite decimal one for a key of numbers. Key-value coding would read any other text
// ("cache", "12abc", ".", "0x10", a blank) as 0 or as its leading digits, a setting the author
// never wrote, in silence: such text is no number here. Nothing for a number (a flag among them),
// nothing, or a key that is no number's.
struct NumberText {
    const char* refused = nullptr;  // what the text is not, where it is refused
    Value number;
};

// The finite decimal number the text says, blanks at its ends aside.
std::optional<double> decimalNumber(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::nullopt;
    const std::string trimmed = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    // Decimal digits only: strtod would take hexadecimal, "inf" and "nan" too.
    if (trimmed.find_first_not_of("+-.0123456789eE") != std::string::npos) return std::nullopt;
    char* stop = nullptr;
    const double d = std::strtod(trimmed.c_str(), &stop);
    if (stop != trimmed.c_str() + trimmed.size() || !std::isfinite(d)) return std::nullopt;
    return d;
}

NumberText numberOfText(const Value& object, std::string_view key, const Value& value) {
    if (value.isNil() || value.isNumber() || !object.isObject() || key.find('.') != std::string_view::npos) return {};
    const Property* property = object.object()->classInfo().property(key);
    if (!property) return {};
    const bool whole = property->type == ValueType::Integer || property->type == ValueType::Unsigned;
    if (!whole && property->type != ValueType::Real) return {};
    // A list, a dictionary, a record: no number, where key-value coding would say so with a line
    // about a selector and a pointer.
    const std::string* text = value.string();
    if (!text) return {"a number", {}};
    const std::optional<double> number = decimalNumber(*text);
    if (!number) return {"a number", {}};
    if (!whole) return {nullptr, Value(*number)};
    // "12" and "12.0" say a whole number; "1.5", "-1" for a count and 1e30 say none the key holds.
    std::optional<long long> count = wholeNumber(Value(*number));
    if (!count) return {"a whole number", {}};
    if (property->type == ValueType::Unsigned && *count < 0) return {"a whole number of 0 or more", {}};
    return {nullptr, Value(static_cast<std::int64_t>(*count))};
}

}  // namespace

void KXSetValueForKeyPath(const Value& object, std::string_view keyPath, const Value& value, std::string_view context) {
    const NumberText number = numberOfText(object, keyPath, value);
    if (number.refused) {
        const std::string owner = ownerOf(object);
        Value kept;
        try {
            kept = object.object()->valueForKey(keyPath);
        } catch (const Exception&) {
        }
        const std::string given = value.isString()       ? "\"" + value.str() + "\""
                                  : value.isArray()      ? std::string("a list")
                                  : value.isDictionary() ? std::string("a dictionary")
                                                         : "an object of the class " + className(value);
        _KXLogVerbose(kKXLogWarning, "%@: the key \"%@\" is passed over: %@ is not %@; it keeps %@",
                      Value(owner.empty() ? className(object) : owner), pathText(keyPath), Value(given),
                      Value(number.refused), kept);
        return;
    }
    try {
        setValueForKeyPath(object, number.number.isPresent() ? number.number : value, keyPath);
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
