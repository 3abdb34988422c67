/*
 * Gives each supported C++ property type one set of static functions for boxing it into a Value
 * and for storing a Value back into it. Setting normally enters through assignOrNil, which deals
 * with an absent value first and passes the rest to assign. Absent goes to the owner's
 * setNilValueForKey for scalars, dates and decimals, while strings, data, references and optionals
 * are emptied. Values of the wrong kind end in an exception from the conversions in detail, which
 * are defined in Object.cpp.
 */
#pragma once
// How each C++ property type boxes into a Value and converts from one on set, the way the
// platform's key-value coding does: numbers into any scalar, text by its leading value,
// absent into a scalar is an error, unsigned fields wrap.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>

#include "platform/runtime/Exception.h"
#include "platform/runtime/Object.h"
#include "platform/runtime/Value.h"

namespace kx {

enum class ValueType : std::uint8_t { Bool, Integer, Unsigned, Real, String, Date, Data, Decimal, Object, Value };

namespace detail {
// Conversions used by the traits; they throw NSInvalidArgumentException for values that have no
// such conversion (a container into a number, say).
std::int64_t toInt64(const Value& v, std::string_view what);
double toDouble(const Value& v, std::string_view what);
bool toBool(const Value& v, std::string_view what);
std::string toStringValue(const Value& v, std::string_view what);
[[noreturn]] void wrongType(const Value& v, std::string_view expected, std::string_view what);
}  // namespace detail

// Declared but not defined, so a property of an unsupported type fails to compile. The Enable
// parameter lets the specializations below select whole families of types by condition.
template <class T, class Enable = void>
struct PropertyTraits;

template <>
struct PropertyTraits<bool> {
    static constexpr ValueType type = ValueType::Bool;
    static Value toValue(bool b) { return Value(b); }
    static void assign(bool& out, const Value& v, std::string_view what) { out = detail::toBool(v, what); }
    static void assignOrNil(bool& out, const Value& v, Object& o, std::string_view name) {
        if (v.isAbsent()) return o.setNilValueForKey(name);
        assign(out, v, name);
    }
};

template <class T>
struct PropertyTraits<T, std::enable_if_t<(std::is_integral_v<T> && !std::is_same_v<T, bool>) || std::is_enum_v<T>>> {
    // std::is_unsigned_v is false for enums, so an enum reports Integer even when its underlying
    // type is unsigned.
    static constexpr ValueType type = std::is_unsigned_v<T> ? ValueType::Unsigned : ValueType::Integer;
    static Value toValue(T i) {
        if constexpr (std::is_enum_v<T>) return Value(static_cast<std::int64_t>(i));
        else return Value(static_cast<std::int64_t>(i));
    }
    static void assign(T& out, const Value& v, std::string_view what) {
        std::int64_t wide = detail::toInt64(v, what);
        // Only signed integers are clamped, and only from text. Text "300" into an int8_t gives
        // 127, whereas the number 300 wraps to 44. Unsigned fields and enums skip this step, so
        // text "-1" into a uint8_t gives 255.
        if constexpr (std::is_signed_v<T> && !std::is_enum_v<T>) {
            // Text is read by its leading value, which saturates at the field's limits.
            if (v.isString()) {
                if (wide > std::numeric_limits<T>::max()) wide = std::numeric_limits<T>::max();
                if (wide < std::numeric_limits<T>::min()) wide = std::numeric_limits<T>::min();
            }
        }
        // Numbers go through 64 bits and are narrowed: wider values wrap as the platform's C
        // conversions do.
        out = static_cast<T>(static_cast<std::uint64_t>(wide));
    }
    // Absent never reaches assign. If the owner overrides the hook and returns, `out` keeps the
    // value it had.
    static void assignOrNil(T& out, const Value& v, Object& o, std::string_view name) {
        if (v.isAbsent()) return o.setNilValueForKey(name);
        assign(out, v, name);
    }
};

template <class T>
struct PropertyTraits<T, std::enable_if_t<std::is_floating_point_v<T>>> {
    static constexpr ValueType type = ValueType::Real;
    static Value toValue(T d) { return Value(static_cast<double>(d)); }
    // Converts as a double first and then narrows to T, so a float field rounds to its own
    // precision.
    static void assign(T& out, const Value& v, std::string_view what) { out = static_cast<T>(detail::toDouble(v, what)); }
    static void assignOrNil(T& out, const Value& v, Object& o, std::string_view name) {
        if (v.isAbsent()) return o.setNilValueForKey(name);
        assign(out, v, name);
    }
};

// A plain string cannot be nil: absent stores the empty string.
template <>
struct PropertyTraits<std::string> {
    static constexpr ValueType type = ValueType::String;
    static Value toValue(const std::string& s) { return Value(s); }
    static void assign(std::string& out, const Value& v, std::string_view what) { out = detail::toStringValue(v, what); }
    // The owner is unnamed because its nil hook is not needed: an absent value is valid here.
    static void assignOrNil(std::string& out, const Value& v, Object&, std::string_view name) {
        if (v.isAbsent()) out.clear();
        else assign(out, v, name);
    }
};

template <>
struct PropertyTraits<Value> {
    static constexpr ValueType type = ValueType::Value;
    static Value toValue(const Value& v) { return v; }
    static void assign(Value& out, const Value& v, std::string_view) { out = v; }
    // A Value field can hold absent itself, so it is stored like anything else, with no check or
    // conversion.
    static void assignOrNil(Value& out, const Value& v, Object&, std::string_view) { out = v; }
};

template <>
struct PropertyTraits<Date> {
    static constexpr ValueType type = ValueType::Date;
    static Value toValue(const Date& d) { return Value(d); }
    // Only a value that holds a date is accepted. Text is not parsed here and raises the type
    // error.
    static void assign(Date& out, const Value& v, std::string_view what) {
        if (const Date* d = v.date()) out = *d;
        else detail::wrongType(v, "NSDate", what);
    }
    static void assignOrNil(Date& out, const Value& v, Object& o, std::string_view name) {
        if (v.isAbsent()) return o.setNilValueForKey(name);
        assign(out, v, name);
    }
};

template <>
struct PropertyTraits<Data> {
    static constexpr ValueType type = ValueType::Data;
    static Value toValue(const Data& d) { return Value(d); }
    static void assign(Data& out, const Value& v, std::string_view what) {
        if (const Data* d = v.data()) out = *d;
        else detail::wrongType(v, "NSData", what);
    }
    // Unlike a date, data has a natural empty state, so absent stores empty data and the owner's
    // hook is not called.
    static void assignOrNil(Data& out, const Value& v, Object&, std::string_view name) {
        if (v.isAbsent()) out = Data();
        else assign(out, v, name);
    }
};

template <>
struct PropertyTraits<Decimal> {
    static constexpr ValueType type = ValueType::Decimal;
    static Value toValue(const Decimal& d) { return Value(d); }
    // Defined in Object.cpp, where numbers and text are also accepted and text that does not parse
    // becomes a default Decimal.
    static void assign(Decimal& out, const Value& v, std::string_view what);
    static void assignOrNil(Decimal& out, const Value& v, Object& o, std::string_view name) {
        if (v.isAbsent()) return o.setNilValueForKey(name);
        assign(out, v, name);
    }
};

// An object reference of class T (containers included); absent stores null.
template <class T>
struct PropertyTraits<Ref<T>, std::enable_if_t<std::is_base_of_v<Object, T>>> {
    static constexpr ValueType type = ValueType::Object;
    static Value toValue(const Ref<T>& p) { return Value(p); }
    static void assign(Ref<T>& out, const Value& v, std::string_view what) {
        auto p = v.as<T>();
        // A null result from as<T>() counts as the wrong class, so clearing a reference has to go
        // through assignOrNil. The check precedes the move, so a failed set leaves the old
        // reference in place.
        if (!p) detail::wrongType(v, T::staticClass().name(), what);
        out = std::move(p);
    }
    static void assignOrNil(Ref<T>& out, const Value& v, Object&, std::string_view name) {
        if (v.isAbsent()) out.reset();
        else assign(out, v, name);
    }
};

// An optional value: absent reads and writes as nullopt.
template <class T>
struct PropertyTraits<std::optional<T>> {
    // Reports the type of the contained value, so this constant does not tell an optional property
    // from a plain one.
    static constexpr ValueType type = PropertyTraits<T>::type;
    static Value toValue(const std::optional<T>& o) { return o ? PropertyTraits<T>::toValue(*o) : Value(); }
    static void assign(std::optional<T>& out, const Value& v, std::string_view what) {
        // Converts into a temporary first, so `out` is unchanged if the conversion throws. T must
        // be default-constructible for this. The contained type's own rules apply: text "300" into
        // an optional int8_t stores 127.
        T tmp{};
        PropertyTraits<T>::assign(tmp, v, what);
        out = std::move(tmp);
    }
    // Absent is handled here and not by the contained type, so an optional number is cleared where
    // a plain one would call the owner's nil hook.
    static void assignOrNil(std::optional<T>& out, const Value& v, Object&, std::string_view name) {
        if (v.isAbsent()) out.reset();
        else assign(out, v, name);
    }
};

}  // namespace kx
