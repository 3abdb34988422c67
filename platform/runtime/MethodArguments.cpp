/*
 * Checks the arguments meant for a method against the parameters its class described, and converts
 * some of them on the way. Classes register descriptions through describeMethod() into one
 * process-wide list guarded by a lock; parametersOf() finds the nearest one up the class chain,
 * and fitArguments() runs each argument through fits(). A refusal comes back as a sentence naming
 * the parameter, what it takes and what it was given; an empty string means that all fit.
 */
#include "platform/runtime/MethodArguments.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/runtime/Lock.h"
#include "platform/runtime/Object.h"

namespace kx {

namespace {

// Holds the function that yields the class, not the class, so that describing a method does not
// itself look the class up; parametersOf() calls it later.
struct Described {
    const Class& (*cls)();
    std::string selector;
    std::vector<MethodParameter> parameters;
};

struct Descriptions {
    plat::Mutex lock;
    std::vector<Described> all;
};

Descriptions& descriptions() {
    static auto* d = new Descriptions;  // lives for the process: classes describe at any time
    return *d;
}

// What a refused argument was, for the reason.
std::string givenAs(const Value& v) {
    if (const std::string* s = v.string()) return "the text \"" + *s + "\"";
    // Asked before isNumber(), because a boolean may count as a number too and would then be
    // reported as one.
    if (v.isBoolean()) return v.boolValue() ? "YES" : "NO";
    if (v.isNumber()) return "the number " + v.description();
    if (v.isDate()) return "a date";
    if (v.isData()) return "data";
    if (v.isArray()) return "an array";
    if (v.isDictionary()) return "a dictionary";
    return "a " + v.className();
}

bool finiteNumber(const Value& v) { return v.isNumber() && !v.isBoolean() && std::isfinite(v.doubleValue()); }

// The number a text of decimal notation reads as ("12", "-0.5", "1e3", blanks around it): a
// whole number when it is written as one and fits, else a finite real. Hexadecimal ("0x10"),
// "inf", "nan" and locale-dependent forms are no number here, as they are none to the methods'
// own reading of numbers.
std::optional<Value> numberInText(const std::string& s) {
    const std::size_t begin = s.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return std::nullopt;
    const std::size_t end = s.find_last_not_of(" \t\r\n");
    std::string_view text(s.data() + begin, end - begin + 1);
    // std::from_chars accepts a leading minus but no plus, so the plus is taken off first.
    if (text.front() == '+') text.remove_prefix(1);
    std::size_t at = text.starts_with('-') ? 1 : 0;
    std::size_t digits = 0;
    bool whole = true;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at, ++digits;
    if (at < text.size() && text[at] == '.') {
        whole = false;
        ++at;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at, ++digits;
    }
    // Digits on either side of the point will do: "5." and ".5" pass, "." and "-" do not.
    if (digits == 0) return std::nullopt;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        whole = false;
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        std::size_t exponent = 0;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at, ++exponent;
        if (exponent == 0) return std::nullopt;
    }
    if (at != text.size()) return std::nullopt;
    // A whole number too large for long long is not refused: "9223372036854775808" fails here and
    // is read as a real below.
    if (whole) {
        long long n = 0;
        if (auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), n); ec == std::errc()) return Value(n);
    }
    double d = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    // A real out of range, such as "1e999", is refused rather than turned into infinity.
    if (ec != std::errc() || !std::isfinite(d)) return std::nullopt;
    return Value(d);
}

// Letter case does not matter but the whole text must match: "Yes" passes, "y" and " yes" do not.
bool readsAsBoolean(std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s == "yes" || s == "no" || s == "true" || s == "false" || s == "1" || s == "0";
}

// May rewrite the argument as well as judge it: for Text the number 12 becomes its description,
// for Number the text " 12 " becomes the number 12. Boolean and Date leave a text as it is for the
// method to read.
bool fits(const MethodParameter& p, Value& v) {
    switch (p.kind) {
        case ArgumentKind::Any: return true;
        case ArgumentKind::Text:
            // A boolean is not a finiteNumber(), so it is not turned into text and is refused.
            if (finiteNumber(v)) v = Value(v.description());
            return v.isString();
        case ArgumentKind::Number: {
            if (finiteNumber(v)) return true;
            // The method is handed the number the check read, so that both read the text alike.
            std::optional<Value> number = v.isString() ? numberInText(v.str()) : std::nullopt;
            if (number) v = *number;
            return number.has_value();
        }
        case ArgumentKind::Boolean: return v.isNumber() || (v.isString() && readsAsBoolean(v.str()));
        // Any text passes for a date; its form is not checked here.
        case ArgumentKind::Date: return v.isDate() || v.isString();
        case ArgumentKind::Dictionary: return v.isDictionary();
        case ArgumentKind::Array: return v.isArray();
        case ArgumentKind::Record: {
            const Class* wanted = Class::named(p.recordClass);
            // An unknown class name refuses every value, as does a value without an object.
            if (!wanted || !v.isObject() || !v.object()) return false;
            const Class& given = v.object()->classInfo();
            return &given == wanted || given.isSubclassOf(*wanted);
        }
    }
    return false;
}

}  // namespace

namespace detail {
void describeMethod(const Class& (*cls)(), std::string selector, int arity, std::vector<MethodParameter> parameters) {
    // Refused before anything is stored, so each stored list has as many parameters as the arity
    // it was described with.
    if (static_cast<int>(parameters.size()) != arity) {
        throwException(kNSInternalInconsistencyException,
                       "selector " + selector + " does not match the count of its described parameters");
    }
    Descriptions& d = descriptions();
    std::lock_guard guard(d.lock);
    d.all.push_back({cls, std::move(selector), std::move(parameters)});
}
}  // namespace detail

std::vector<MethodParameter> parametersOf(const Class& cls, const Method& method) {
    // Copies, not pointers: another class may describe itself once the lock is released, and the
    // growing vector would move its entries.
    std::vector<Described> candidates;
    {
        Descriptions& d = descriptions();
        std::lock_guard guard(d.lock);
        for (const Described& entry : d.all) {
            if (entry.selector == method.selector) candidates.push_back(entry);
        }
    }
    // The nearest class, from `cls` up, that described the selector. Classes are looked into
    // outside the lock: looking one up may build it, and it describes its own methods then.
    for (const Class* c = &cls; c; c = c->superclass()) {
        for (const Described& entry : candidates) {
            // Classes are compared by address. If one class described a selector twice, the
            // earlier entry wins.
            if (&entry.cls() == c) return entry.parameters;
        }
    }
    // Nobody described the selector: each parameter is optional and takes any value, so
    // fitArguments() refuses nothing.
    return std::vector<MethodParameter>(static_cast<std::size_t>(method.arity),
                                        MethodParameter("", ArgumentKind::Any, false));
}

std::string argumentKindName(const MethodParameter& parameter) {
    switch (parameter.kind) {
        case ArgumentKind::Text: return "text";
        case ArgumentKind::Number: return "a number";
        case ArgumentKind::Boolean: return "YES or NO";
        case ArgumentKind::Date: return "a date";
        case ArgumentKind::Dictionary: return "a dictionary";
        case ArgumentKind::Array: return "an array";
        case ArgumentKind::Record: return "a " + parameter.recordClass;
        case ArgumentKind::Any: break;
    }
    return "any value";
}

// Stops at the first argument that does not fit; those before it may already have been converted
// in place.
std::string fitArguments(const Class& cls, const Method& method, std::vector<Value>& args) {
    // Brings the list to the method's arity: missing arguments become default Values, extra ones
    // are dropped.
    args.resize(static_cast<std::size_t>(method.arity));
    const std::vector<MethodParameter> parameters = parametersOf(cls, method);
    for (std::size_t i = 0; i < args.size() && i < parameters.size(); ++i) {
        const MethodParameter& p = parameters[i];
        Value& v = args[i];
        // Numbered from 1, and only when there are several: the second of two, named "count",
        // reads "parameter2 (count)".
        const std::string carrier = method.arity == 1 ? "parameter" : "parameter" + std::to_string(i + 1);
        const std::string named = carrier + (p.name.empty() ? std::string() : " (" + p.name + ")");
        // Empty text counts as not given, while blanks alone do not: "  " goes on to fits(), which
        // takes it as Text but refuses it as a Number.
        if (v.isNil() || (v.isString() && v.str().empty())) {
            if (p.required) return named + " takes " + argumentKindName(p) + " and none was given";
            // An optional argument left out stays in the list as it came, so the method still gets
            // its full count.
            continue;
        }
        if (!fits(p, v)) return named + " takes " + argumentKindName(p) + ", not " + givenAs(v);
    }
    return {};
}

}  // namespace kx
