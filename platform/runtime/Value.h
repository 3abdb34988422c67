#pragma once
// The dynamic value that configurations, data items and key-value coding pass around:
// absent (nil), the null placeholder, numbers of four kinds, strings, dates, data and objects
// (containers included).
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/runtime/Decimal.h"

namespace kx {

class Object;
class Array;
class Dictionary;

template <class T>
using Ref = std::shared_ptr<T>;
template <class T>
using Weak = std::weak_ptr<T>;

// The null placeholder object: present, but standing for "no value" inside containers.
struct Null {
    friend bool operator==(Null, Null) { return true; }
};

// A moment as seconds since 2001-01-01 00:00:00 UTC.
struct Date {
    double sinceReferenceDate = 0;
    static constexpr double kUnixOffset = 978307200.0;  // 1970 -> 2001
    static Date fromUnix(double seconds) { return Date{seconds - kUnixOffset}; }
    double unixTime() const { return sinceReferenceDate + kUnixOffset; }
    friend bool operator==(const Date&, const Date&) = default;
};

// Immutable bytes, shared on copy.
class Data {
public:
    Data() = default;
    explicit Data(std::vector<std::uint8_t> bytes);
    Data(const void* bytes, std::size_t size);
    static Data fromString(std::string_view s) { return Data(s.data(), s.size()); }

    const std::uint8_t* bytes() const { return bytes_ ? bytes_->data() : nullptr; }
    std::size_t size() const { return bytes_ ? bytes_->size() : 0; }
    bool empty() const { return size() == 0; }
    std::string_view view() const {
        return {reinterpret_cast<const char*>(bytes()), size()};
    }
    friend bool operator==(const Data& a, const Data& b) { return a.view() == b.view(); }

private:
    std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
};

class Value {
public:
    enum class Kind : std::uint8_t {
        Absent, Null, Boolean, Integer, Real, Decimal, String, Date, Data, Array, Dictionary, Object
    };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(Null) : v_(Null{}) {}
    Value(bool b) : v_(b) {}
    template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> &&
                                            !std::is_same_v<I, char>, int> = 0>
    Value(I i) : v_(static_cast<std::int64_t>(i)) {}
    Value(double d) : v_(d) {}
    Value(float f) : v_(static_cast<double>(f)) {}
    Value(kx::Decimal d) : v_(std::move(d)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::in_place_type<std::string>, s) {}
    // A null text pointer is absent, as a nil string is.
    Value(const char* s) {
        if (s) v_.emplace<std::string>(s);
    }
    Value(kx::Date d) : v_(d) {}
    Value(kx::Data d) : v_(std::move(d)) {}
    template <class T, std::enable_if_t<std::is_base_of_v<Object, T>, int> = 0>
    Value(Ref<T> o) {
        if (o) v_ = Ref<Object>(std::move(o));
    }

    static Value null() { return Value(Null{}); }

    Kind kind() const;
    bool isAbsent() const { return v_.index() == 0; }
    bool isPresent() const { return v_.index() != 0; }
    bool isNull() const { return std::holds_alternative<Null>(v_); }
    // Absent or the null placeholder.
    bool isNil() const { return isAbsent() || isNull(); }
    bool isBoolean() const { return std::holds_alternative<bool>(v_); }
    bool isInteger() const { return std::holds_alternative<std::int64_t>(v_); }
    bool isReal() const { return std::holds_alternative<double>(v_); }
    bool isDecimal() const { return std::holds_alternative<kx::Decimal>(v_); }
    bool isNumber() const { auto k = v_.index(); return k >= 2 && k <= 5; }
    bool isString() const { return std::holds_alternative<std::string>(v_); }
    bool isDate() const { return std::holds_alternative<kx::Date>(v_); }
    bool isData() const { return std::holds_alternative<kx::Data>(v_); }
    bool isArray() const { return kind() == Kind::Array; }
    bool isDictionary() const { return kind() == Kind::Dictionary; }
    // Any object, containers included.
    bool isObject() const { return std::holds_alternative<Ref<Object>>(v_); }

    // Number and string conversions with the platform's lenient rules (a string by its
    // leading value; a non-number gives 0 / false).
    bool boolValue() const;
    std::int64_t int64Value() const;
    int intValue() const;
    double doubleValue() const;

    // Accessors that answer null / nullptr when the value is of another kind.
    const std::string* string() const { return std::get_if<std::string>(&v_); }
    const kx::Date* date() const { return std::get_if<kx::Date>(&v_); }
    const kx::Data* data() const { return std::get_if<kx::Data>(&v_); }
    const kx::Decimal* decimal() const { return std::get_if<kx::Decimal>(&v_); }
    const Ref<Object>& object() const;
    Ref<Array> array() const;
    Ref<Dictionary> dictionary() const;
    template <class T>
    Ref<T> as() const { return std::dynamic_pointer_cast<T>(object()); }

    // The string, or "" for anything else.
    const std::string& str() const;

    // The platform's object equality: numbers by value (booleans included), strings by content,
    // containers deeply, other objects by their own isEqual.
    friend bool operator==(const Value& a, const Value& b);
    std::size_t hash() const;

    // The text "%@" gives: strings as they are, "(null)" for absent, containers in the
    // old-style multi-line form.
    std::string description() const;

    // The name of the platform class this value stands for ("NSString", "NSNumber", ...).
    std::string className() const;

private:
    using Storage = std::variant<std::monostate, Null, bool, std::int64_t, double, kx::Decimal,
                                 std::string, kx::Date, kx::Data, Ref<Object>>;
    Storage v_;
};

// Prints the description (test failure messages, debugging).
std::ostream& operator<<(std::ostream& os, const Value& v);

// Hashing and equality for containers keyed by Value, with string_view lookup.
struct ValueHash {
    using is_transparent = void;
    std::size_t operator()(const Value& v) const { return v.hash(); }
    std::size_t operator()(std::string_view s) const;
};
struct ValueEqual {
    using is_transparent = void;
    bool operator()(const Value& a, const Value& b) const { return a == b; }
    bool operator()(const Value& a, std::string_view b) const {
        const std::string* s = a.string();
        return s && *s == b;
    }
    bool operator()(std::string_view a, const Value& b) const { return (*this)(b, a); }
};

}  // namespace kx
