#pragma once
// The dynamic value that configurations, data items and key-value coding pass around:
// absent (nil), the null placeholder, numbers of four kinds, strings, dates, data and objects
// (containers included).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <optional>
#include <type_traits>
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

class BlockArena;

// A value is two words. An object is held as its Ref itself, whose first word (the object's
// address) is never zero and always even; every other kind puts an odd tag in the first word's
// low byte and its payload beside it: numbers, dates and the decimals of up to 64-bit mantissas
// inline, strings, data and wider decimals in a shared box the value points to. Copying a
// string therefore shares it rather than copying its text, and a document's repeated keys are
// one string.
class Value {
public:
    enum class Kind : std::uint8_t {
        Absent, Null, Boolean, Integer, Real, Decimal, String, Date, Data, Array, Dictionary, Object
    };

    Value() noexcept { setTag(Tag::Absent); }
    Value(std::nullptr_t) noexcept : Value() {}
    Value(Null) noexcept { setTag(Tag::Null); }
    Value(bool b) noexcept {
        setTag(Tag::Boolean);
        small_.flag = b;
    }
    template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> &&
                                            !std::is_same_v<I, char>, int> = 0>
    Value(I i) noexcept {
        setTag(Tag::Integer);
        small_.integer = static_cast<std::int64_t>(i);
    }
    Value(double d) noexcept {
        setTag(Tag::Real);
        small_.real = d;
    }
    Value(float f) noexcept : Value(static_cast<double>(f)) {}
    Value(const kx::Decimal& d);
    Value(const std::string& s) : Value(std::string_view(s)) {}
    Value(std::string&& s);
    Value(std::string_view s);
    // A null text pointer is absent, as a nil string is.
    template <class P, std::enable_if_t<std::is_same_v<P, const char*> || std::is_same_v<P, char*>, int> = 0>
    Value(P s) : Value() {
        if (s) *this = Value(std::string_view(s));
    }
    // Text the program's own source spells out (a literal) is the application's own, never what
    // came from outside: it is configured text (isConfiguredString). A buffer is not a literal.
    template <std::size_t N>
    Value(const char (&literal)[N]) : Value(std::string_view(static_cast<const char*>(literal))) {
        small_.flag = true;
    }
    template <std::size_t N>
    Value(char (&buffer)[N]) : Value(static_cast<const char*>(buffer)) {}
    Value(kx::Date d) noexcept {
        setTag(Tag::Date);
        small_.real = d.sinceReferenceDate;
    }
    Value(kx::Data d);
    template <class T, std::enable_if_t<std::is_base_of_v<Object, T>, int> = 0>
    Value(Ref<T> o) noexcept {
        if (o) ::new (static_cast<void*>(&ref_)) Ref<Object>(std::move(o));
        else setTag(Tag::Absent);
    }

    // Copying, moving and dropping are inline for the kinds held in place (numbers, booleans,
    // null): a reader makes and moves hundreds of thousands of them per document, and a call
    // each cost more than the work.
    Value(const Value& other) noexcept {
        if (other.tagged() && !other.boxed()) small_ = other.small_;
        else copyHeld(other);
    }
    Value(Value&& other) noexcept { adopt(std::move(other)); }
    Value& operator=(const Value& other) noexcept {
        if (this != &other) {
            Value copy(other);
            release();
            adopt(std::move(copy));
        }
        return *this;
    }
    Value& operator=(Value&& other) noexcept {
        if (this != &other) {
            // `other` may live inside what *this holds (a container's element): take it first.
            Value taken(std::move(other));
            release();
            adopt(std::move(taken));
        }
        return *this;
    }
    ~Value() { release(); }

    static Value null() { return Value(Null{}); }
    // A string of the kind an application sets apart as its own configuration's text (what it
    // reads for its own instructions, as opposed to data). Read, compared and hashed as any
    // string; what is made of its text (a copy of the text, a part, a join) is a plain string.
    static Value configured(std::string_view s) {
        Value v(s);
        v.small_.flag = true;
        return v;
    }
    // The same string as configured text (sharing its text); any other value as it is.
    Value asConfigured() const {
        Value v(*this);
        if (v.isString()) v.small_.flag = true;
        return v;
    }
    // A string whose box is cut from `arena` (a document's strings, freed with its chunks).
    static Value string(std::string_view s, BlockArena* arena);

    Kind kind() const;
    bool isAbsent() const { return tagged() && tag() == Tag::Absent; }
    bool isPresent() const { return !isAbsent(); }
    bool isNull() const { return tagged() && tag() == Tag::Null; }
    // Absent or the null placeholder.
    bool isNil() const { return tagged() && (tag() == Tag::Absent || tag() == Tag::Null); }
    bool isBoolean() const { return tagged() && tag() == Tag::Boolean; }
    bool isInteger() const { return tagged() && tag() == Tag::Integer; }
    bool isReal() const { return tagged() && tag() == Tag::Real; }
    bool isDecimal() const { return tagged() && (tag() == Tag::Decimal || tag() == Tag::WideDecimal); }
    bool isNumber() const {
        return tagged() && tag() >= Tag::Boolean && tag() <= Tag::WideDecimal;
    }
    bool isString() const { return tagged() && tag() == Tag::String; }
    bool isConfiguredString() const { return isString() && small_.flag; }
    bool isDate() const { return tagged() && tag() == Tag::Date; }
    bool isData() const { return tagged() && tag() == Tag::Data; }
    bool isArray() const { return kind() == Kind::Array; }
    bool isDictionary() const { return kind() == Kind::Dictionary; }
    // Any object, containers included.
    bool isObject() const { return !tagged(); }

    // Number and string conversions with the platform's lenient rules (a string by its
    // leading value; a non-number gives 0 / false).
    bool boolValue() const;
    std::int64_t int64Value() const;
    int intValue() const;
    double doubleValue() const;

    // Accessors that answer null / nothing when the value is of another kind.
    const std::string* string() const;
    const kx::Date* date() const {
        // Date is a lone double, laid out as the payload is.
        return isDate() ? reinterpret_cast<const kx::Date*>(&small_.real) : nullptr;
    }
    const kx::Data* data() const;
    std::optional<kx::Decimal> decimal() const;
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
    // Whether both are strings sharing one box (then equal without comparing text).
    bool sharesStringWith(const Value& other) const {
        return isString() && other.isString() && small_.box == other.small_.box;
    }

    // The text "%@" gives: strings as they are, "(null)" for absent, containers in the
    // old-style multi-line form.
    std::string description() const;

    // The name of the platform class this value stands for ("NSString", "NSNumber", ...).
    std::string className() const;

private:
    friend class LentString;
    // Odd, so that no object's address reads as a tag.
    enum class Tag : std::uint8_t {
        Absent = 1, Null = 3, Boolean = 5, Integer = 7, Real = 9, Decimal = 11, WideDecimal = 13,
        String = 15, Date = 17, Data = 19
    };
    struct Small {
        Tag tag;
        bool flag;           // a boolean's value, a decimal's sign, a string's being configured text
        std::int8_t exponent;  // a decimal's
        std::uint8_t spare[5];
        union {
            std::int64_t integer;
            double real;
            std::uint64_t mantissa;
            void* box;
        };
    };

    bool tagged() const {
        std::uint8_t first;
        std::memcpy(&first, &small_, 1);
        return (first & 1) != 0;
    }
    Tag tag() const { return small_.tag; }
    void setTag(Tag t) noexcept {
        small_.tag = t;
        small_.flag = false;
        small_.exponent = 0;
        small_.integer = 0;
    }
    bool boxed() const {
        return tagged() && (tag() == Tag::String || tag() == Tag::Data || tag() == Tag::WideDecimal);
    }
    // The copy of a value that holds an object or a box, which counts one more holder.
    void copyHeld(const Value& other) noexcept;
    void release() noexcept {
        if (tagged() && !boxed()) return;
        releaseHeld();
    }
    // release() for an object or a box.
    void releaseHeld() noexcept;
    // Takes over `other`'s contents, leaving it absent; *this holds nothing. Either kind is
    // its two words: an object's reference or a tagged payload, neither pointing back at the
    // value, so they are taken as they lie.
    void adopt(Value&& other) noexcept {
        std::memcpy(static_cast<void*>(this), static_cast<const void*>(&other), sizeof(Value));
        other.setTag(Tag::Absent);
    }

    union {
        Small small_;
        Ref<Object> ref_;
    };
};

static_assert(sizeof(Value) == 16, "a value is two words");

// A string that one builder hands out many times over (a reader's table of a document's keys,
// a copy for every member that has the key). Each copy is an ordinary value, made without the
// atomic step on the string's shared count that a copy otherwise takes: the lender keeps the
// tally on its own and settles it with the count once, when it goes. Meanwhile the count
// carries an advance larger than the copies lent, so that it never falls below the copies that
// live, whichever thread drops them.
class LentString {
public:
    explicit LentString(std::string_view text);
    LentString(LentString&& other) noexcept : value_(std::move(other.value_)), lent_(other.lent_) { other.lent_ = 0; }
    LentString(const LentString&) = delete;
    LentString& operator=(const LentString&) = delete;
    ~LentString();

    // A copy of the string.
    Value lend() {
        if (lent_ == kAdvance) renew();
        ++lent_;
        Value copy;
        std::memcpy(static_cast<void*>(&copy), static_cast<const void*>(&value_), sizeof(Value));
        return copy;
    }
    const std::string& text() const { return *value_.string(); }

private:
    static constexpr std::uint32_t kAdvance = std::uint32_t{1} << 30;
    // Settles the copies lent so far and takes a fresh advance.
    void renew();

    Value value_;
    std::uint32_t lent_ = 0;  // copies lent against the advance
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
    bool operator()(const Value& a, const Value& b) const { return a.sharesStringWith(b) || a == b; }
    bool operator()(const Value& a, std::string_view b) const {
        const std::string* s = a.string();
        return s && *s == b;
    }
    bool operator()(std::string_view a, const Value& b) const { return (*this)(b, a); }
};

}  // namespace kx
