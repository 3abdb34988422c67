#include "engine/screens/KXScreenKeys.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "engine/foundation/KXHelpers.h"
#include "engine/foundation/KXLog.h"
#include "engine/macros/KXConfiguredText.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/screens/KXScreenMacroKeys.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Exception.h"

namespace kx {

namespace {

// What a value is, as an author would say it.
std::string givenAs(const Value& v) {
    if (const std::string* s = v.string()) return "the text \"" + *s + "\"";
    if (v.isBoolean()) return v.boolValue() ? "YES" : "NO";
    if (v.isNumber()) return "the number " + v.description();
    if (v.isArray()) return "a list";
    if (v.isDictionary()) return "a dictionary";
    if (v.isDate()) return "a date";
    if (v.isData()) return "data";
    if (v.isObject()) return "an object of the class " + v.object()->classNameText();
    return "nothing";
}

// What a key of that type takes.
std::string expectedKind(ValueType type) {
    switch (type) {
        case ValueType::Bool: return "YES or NO";
        case ValueType::Integer: return "a whole number";
        case ValueType::Unsigned: return "a whole number of 0 or more";
        case ValueType::Real:
        case ValueType::Decimal: return "a number";
        case ValueType::String: return "text";
        case ValueType::Date: return "a date";
        case ValueType::Data: return "data";
        case ValueType::Object: return "an object of its own kind";
        case ValueType::Value: return "a value it can use";
    }
    return "a value it can use";
}

std::string trimmed(std::string_view s) {
    const std::size_t begin = s.find_first_not_of(" \t\r\n");
    if (begin == std::string_view::npos) return {};
    return std::string(s.substr(begin, s.find_last_not_of(" \t\r\n") - begin + 1));
}

std::optional<double> readNumber(const Value& v) {
    if (v.isNumber() && !v.isBoolean()) {
        const double d = v.doubleValue();
        return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
    }
    const std::string* s = v.string();
    if (!s) return std::nullopt;
    const std::string text = trimmed(*s);
    if (text.empty()) return std::nullopt;
    char* stop = nullptr;
    const double d = std::strtod(text.c_str(), &stop);
    if (stop != text.c_str() + text.size() || !std::isfinite(d)) return std::nullopt;
    return d;
}

std::optional<bool> readStrictFlag(const Value& v) {
    if (v.isBoolean()) return v.boolValue();
    if (v.isNumber()) {
        const double d = v.doubleValue();
        if (d == 0 || d == 1) return d == 1;
        return std::nullopt;
    }
    const std::string* s = v.string();
    if (!s) return std::nullopt;
    std::string lower = *s;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "yes" || lower == "true" || lower == "1") return true;
    if (lower == "no" || lower == "false" || lower == "0") return false;
    return std::nullopt;
}

// A text the screen reads as a number once its macros resolve (a timer's interval): one that
// holds a macro is told only by the screen, when it resolves it; any other is read as the screen
// reads it (a value an action put in it comes out as data) and must be empty or a number.
bool readsAsNumberOnceResolved(const std::string& text) {
    if (KXMacroManager::hasMacro(text) || KXMacroManager::hasPromptMacro(text) || KXMacroManager::hasLookupMacro(text)) {
        return true;
    }
    Value read = KXMacroManager::sharedInstance()->resolveMacro(Value(text));
    const std::string* s = read.string();
    return !s || trimmed(*s).empty() || readNumber(read).has_value();
}

// The key's place: the object it is set on (the screen, or what a key path's first keys lead
// to) and its last key.
struct Place {
    Object* holder = nullptr;
    Value held;  // keeps what a key path leads to alive while it is looked into
    std::string key;
};

Place placeOf(Object& screen, std::string_view keyPath) {
    const std::size_t dot = keyPath.rfind('.');
    if (dot == std::string_view::npos) return {&screen, Value(), std::string(keyPath)};
    Place place{nullptr, Value(), std::string(keyPath.substr(dot + 1))};
    try {
        place.held = screen.valueForKeyPath(keyPath.substr(0, dot));
    } catch (const Exception&) {
        return place;
    }
    if (place.held.isObject() && place.held.object() && !place.held.isArray() && !place.held.isDictionary()) {
        place.holder = place.held.object().get();
    }
    return place;
}

enum class Flags { Strict, AsConfigured };

struct Fitted {
    Value value;
    std::string expected;  // empty when it fits
};

// The value fitted to the key's type; `flagName` names a flag read as configured flags are.
Fitted fit(const Place& place, const Value& given, Flags flags, const std::string& flagName) {
    if (!place.holder) return {given, {}};
    const Property* property = place.holder->classInfo().property(place.key);
    // A key the object lacks is told when it is set, as the object says it.
    if (!property || given.isNil()) return {given, {}};
    const ValueType type = property->type;
    switch (type) {
        case ValueType::Bool: {
            if (std::optional<bool> flag = readStrictFlag(given)) return {Value(*flag), {}};
            if (flags == Flags::AsConfigured) return {Value(readFlag(given, flagName)), {}};
            return {given, expectedKind(type)};
        }
        case ValueType::Integer:
        case ValueType::Unsigned: {
            std::optional<long long> whole = wholeNumber(given);
            if (!whole || (type == ValueType::Unsigned && *whole < 0)) return {given, expectedKind(type)};
            return {Value(static_cast<std::int64_t>(*whole)), {}};
        }
        case ValueType::Real:
            if (std::optional<double> number = readNumber(given)) return {Value(*number), {}};
            return {given, expectedKind(type)};
        case ValueType::Decimal:
            if (given.isDecimal() || readNumber(given)) return {given, {}};
            return {given, expectedKind(type)};
        case ValueType::String: {
            Value text = given;
            // A number (a flag as well, as key-value coding has always taken one) as its text.
            if (given.isNumber() && std::isfinite(given.doubleValue())) text = Value(given.description());
            // Configured text with values resolved into it, kept apart: the key takes it as it is.
            if (const KXConfiguredText* configured = KXConfiguredText::of(text)) {
                if (KXScreenKeyReadsAsNumber(place.holder->classInfo(), place.key) &&
                    !readNumber(Value(configured->text()))) {
                    return {given, "a number (or a macro that gives one)"};
                }
                return {text, {}};
            }
            if (!text.isString()) return {given, expectedKind(type)};
            if (KXScreenKeyReadsAsNumber(place.holder->classInfo(), place.key) &&
                !readsAsNumberOnceResolved(text.str())) {
                return {given, "a number (or a macro that gives one)"};
            }
            return {text, {}};
        }
        case ValueType::Date:
            return given.isDate() ? Fitted{given, {}} : Fitted{given, expectedKind(type)};
        case ValueType::Data:
            return given.isData() ? Fitted{given, {}} : Fitted{given, expectedKind(type)};
        case ValueType::Object:
        case ValueType::Value:
            break;
    }
    return {given, {}};
}

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// Who holds the keys, for the lines: the screen by its id where it has one.
std::string ownerOf(Object& screen, bool capital) {
    Value uid;
    if (screen.classInfo().property("uid")) {
        try {
            uid = screen.valueForKey("uid");
        } catch (const Exception&) {
        }
    }
    const std::string noun = capital ? "Screen" : "the screen";
    if (uid.isString() && !uid.str().empty()) return noun + " " + quoted(uid.str());
    return noun + " of the class " + screen.classNameText();
}

// Sets the fitted value; why it could not be, as the object says it, else none.
std::optional<std::string> setFitted(Object& screen, const Place& place, std::string_view keyPath, const Value& value) {
    try {
        if (keyPath.find('.') == std::string_view::npos) screen.setValueForKey(value, keyPath);
        else screen.setValueForKeyPath(value, keyPath);
        return std::nullopt;
    } catch (const Exception& e) {
        const Property* property = place.holder ? place.holder->classInfo().property(place.key) : nullptr;
        if (e.name() == kNSUndefinedKeyException) {
            return (place.holder ? place.holder->classNameText() : screen.classNameText()) + " has no such key";
        }
        if (property) {
            return "a value of the wrong kind: " + givenAs(value) + " where " + expectedKind(property->type) +
                   " is expected";
        }
        return e.reason();
    }
}

}  // namespace

std::optional<std::string> KXScreenKeyRefusal(Object& screen, std::string_view keyPath, const Value& value) {
    const Place place = placeOf(screen, keyPath);
    const Fitted fitted = fit(place, value.isNull() ? Value() : value, Flags::Strict, {});
    if (fitted.expected.empty()) return std::nullopt;
    return "the key " + quoted(keyPath) + " takes " + fitted.expected + ", not " + givenAs(value);
}

std::optional<std::string> KXScreenKeysRefusal(Object& screen, const Ref<Dictionary>& keys) {
    if (!keys) return std::nullopt;
    for (const auto& [name, value] : *keys) {
        if (!name.isString()) continue;
        if (std::optional<std::string> why = KXScreenKeyRefusal(screen, name.str(), value)) return why;
    }
    return std::nullopt;
}

void KXSetScreenKeys(Object& screen, const Ref<Dictionary>& keys) {
    if (!keys) return;
    // A snapshot: a setter may change the dictionary it was handed.
    std::vector<std::pair<Value, Value>> entries(keys->begin(), keys->end());
    for (const auto& [name, stored] : entries) {
        if (!name.isString()) continue;
        const std::string& keyPath = name.str();
        const Place place = placeOf(screen, keyPath);
        const Value given = stored.isNull() ? Value() : stored;
        const Fitted fitted = fit(place, given, Flags::AsConfigured, keyPath + " of " + ownerOf(screen, false));
        std::optional<std::string> why;
        if (!fitted.expected.empty()) {
            why = "a value of the wrong kind: " + givenAs(given) + " where " + fitted.expected + " is expected";
        } else {
            why = setFitted(screen, place, keyPath, fitted.value);
        }
        if (why) {
            _KXLogVerbose(kKXLogCritical, "%@: the key %@ is passed over: %@", Value(ownerOf(screen, true)),
                          Value(quoted(keyPath)), Value(*why));
        }
    }
}

std::optional<std::string> KXSetterKey(const Class& cls, std::string_view selector) {
    if (selector.size() <= 4 || !selector.starts_with("set") || selector.back() != ':' ||
        selector.find(':') != selector.size() - 1) {
        return std::nullopt;
    }
    std::string name(selector.substr(3, selector.size() - 4));
    name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    const Property* p = cls.property(name);
    return p && p->set ? std::optional<std::string>(name) : std::nullopt;
}

std::optional<std::string> KXSetScreenKeyByName(Object& screen, std::string_view key, const Value& value) {
    if (std::optional<std::string> why = KXScreenKeyRefusal(screen, key, value)) return why;
    const Place place = placeOf(screen, key);
    const Fitted fitted = fit(place, value.isNull() ? Value() : value, Flags::Strict, {});
    if (std::optional<std::string> why = setFitted(screen, place, key, fitted.value)) {
        return "the key " + quoted(key) + " is not set: " + *why;
    }
    return std::nullopt;
}

}  // namespace kx
