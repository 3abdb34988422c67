#include "platform/runtime/Value.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <ostream>

#include "platform/runtime/Array.h"
#include "platform/runtime/Description.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/NumberText.h"

namespace kx {

Data::Data(std::vector<std::uint8_t> bytes)
    : bytes_(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes))) {}

Data::Data(const void* bytes, std::size_t size) {
    auto p = static_cast<const std::uint8_t*>(bytes);
    bytes_ = std::make_shared<const std::vector<std::uint8_t>>(p, p + size);
}

Value::Kind Value::kind() const {
    switch (v_.index()) {
        case 0: return Kind::Absent;
        case 1: return Kind::Null;
        case 2: return Kind::Boolean;
        case 3: return Kind::Integer;
        case 4: return Kind::Real;
        case 5: return Kind::Decimal;
        case 6: return Kind::String;
        case 7: return Kind::Date;
        case 8: return Kind::Data;
        default: {
            const Object& o = *std::get<Ref<Object>>(v_);
            if (o.isArrayObject()) return Kind::Array;
            if (o.isDictionaryObject()) return Kind::Dictionary;
            return Kind::Object;
        }
    }
}

const Ref<Object>& Value::object() const {
    static const Ref<Object> none;
    if (auto p = std::get_if<Ref<Object>>(&v_)) return *p;
    return none;
}

Ref<Array> Value::array() const {
    const auto& o = object();
    return o && o->isArrayObject() ? std::static_pointer_cast<Array>(o) : nullptr;
}

Ref<Dictionary> Value::dictionary() const {
    const auto& o = object();
    return o && o->isDictionaryObject() ? std::static_pointer_cast<Dictionary>(o) : nullptr;
}

const std::string& Value::str() const {
    static const std::string empty;
    const std::string* s = string();
    return s ? *s : empty;
}

bool Value::boolValue() const {
    switch (kind()) {
        case Kind::Boolean: return std::get<bool>(v_);
        case Kind::Integer: return std::get<std::int64_t>(v_) != 0;
        case Kind::Real: return std::get<double>(v_) != 0;
        case Kind::Decimal: return !std::get<kx::Decimal>(v_).isZero();
        case Kind::String: return leadingBool(std::get<std::string>(v_));
        default: return false;
    }
}

std::int64_t Value::int64Value() const {
    switch (kind()) {
        case Kind::Boolean: return std::get<bool>(v_) ? 1 : 0;
        case Kind::Integer: return std::get<std::int64_t>(v_);
        case Kind::Real: {
            double d = std::get<double>(v_);
            if (std::isnan(d)) return 0;
            if (d >= 9.2233720368547758e18) return INT64_MAX;
            if (d <= -9.2233720368547758e18) return INT64_MIN;
            return static_cast<std::int64_t>(d);
        }
        case Kind::Decimal: return std::get<kx::Decimal>(v_).toInt64();
        case Kind::String: return leadingInt64(std::get<std::string>(v_));
        default: return 0;
    }
}

int Value::intValue() const {
    // Wraps like the platform's intValue of a wider number.
    if (isString()) return leadingInt(str());
    return static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(int64Value())));
}

double Value::doubleValue() const {
    switch (kind()) {
        case Kind::Boolean: return std::get<bool>(v_) ? 1 : 0;
        case Kind::Integer: return static_cast<double>(std::get<std::int64_t>(v_));
        case Kind::Real: return std::get<double>(v_);
        case Kind::Decimal: return std::get<kx::Decimal>(v_).toDouble();
        case Kind::String: return leadingDouble(std::get<std::string>(v_));
        default: return 0;
    }
}

namespace {

bool fitsInt64(double d) { return d >= -9.2233720368547758e18 && d < 9.2233720368547758e18; }

bool numbersEqual(const Value& a, const Value& b) {
    using K = Value::Kind;
    K ka = a.kind(), kb = b.kind();
    bool intA = ka == K::Boolean || ka == K::Integer, intB = kb == K::Boolean || kb == K::Integer;
    if (intA && intB) return a.int64Value() == b.int64Value();
    if (ka == K::Decimal || kb == K::Decimal) {
        if (ka == K::Decimal && kb == K::Decimal) return *a.decimal() == *b.decimal();
        const Value& dec = ka == K::Decimal ? a : b;
        const Value& other = ka == K::Decimal ? b : a;
        if (other.kind() == K::Real) return dec.decimal()->toDouble() == other.doubleValue();
        return *dec.decimal() == Decimal(other.int64Value());
    }
    if (ka == K::Real && kb == K::Real) return a.doubleValue() == b.doubleValue();
    // One integer, one real: equal only when the real is that exact integer.
    const Value& r = ka == K::Real ? a : b;
    const Value& i = ka == K::Real ? b : a;
    double d = r.doubleValue();
    return std::floor(d) == d && fitsInt64(d) && static_cast<std::int64_t>(d) == i.int64Value();
}

std::size_t hashNumber(double d) {
    if (std::floor(d) == d && fitsInt64(d)) return std::hash<std::int64_t>{}(static_cast<std::int64_t>(d));
    return std::hash<double>{}(d);
}

}  // namespace

bool operator==(const Value& a, const Value& b) {
    if (a.isNumber() && b.isNumber()) return numbersEqual(a, b);
    if (a.v_.index() != b.v_.index()) return false;
    switch (a.v_.index()) {
        case 0:
        case 1: return true;
        case 6: return std::get<std::string>(a.v_) == std::get<std::string>(b.v_);
        case 7: return std::get<kx::Date>(a.v_) == std::get<kx::Date>(b.v_);
        case 8: return std::get<kx::Data>(a.v_) == std::get<kx::Data>(b.v_);
        default: {
            const auto& oa = std::get<Ref<Object>>(a.v_);
            const auto& ob = std::get<Ref<Object>>(b.v_);
            return oa == ob || oa->isEqual(*ob);
        }
    }
}

std::size_t Value::hash() const {
    switch (kind()) {
        case Kind::Absent: return 0;
        case Kind::Null: return 1;
        case Kind::Boolean:
        case Kind::Integer: return std::hash<std::int64_t>{}(int64Value());
        case Kind::Real: return hashNumber(std::get<double>(v_));
        case Kind::Decimal: {
            const auto& d = std::get<kx::Decimal>(v_);
            double dv = d.toDouble();
            if (d.isIntegral() && fitsInt64(dv)) return std::hash<std::int64_t>{}(d.toInt64());
            return hashNumber(dv);
        }
        case Kind::String: return std::hash<std::string>{}(std::get<std::string>(v_));
        case Kind::Date: return std::hash<double>{}(std::get<kx::Date>(v_).sinceReferenceDate);
        case Kind::Data: return std::hash<std::string_view>{}(std::get<kx::Data>(v_).view());
        default: return std::get<Ref<Object>>(v_)->hash();
    }
}

std::size_t ValueHash::operator()(std::string_view s) const {
    // Agrees with Value::hash: the standard gives strings and their views the same hash.
    return std::hash<std::string_view>{}(s);
}

std::string Value::description() const {
    switch (kind()) {
        case Kind::Absent: return "(null)";
        case Kind::Null: return "<null>";
        case Kind::Boolean:
        case Kind::Integer:
        case Kind::Real:
        case Kind::Decimal: return describeNumber(*this);
        case Kind::String: return std::get<std::string>(v_);
        case Kind::Date: return describeDate(std::get<kx::Date>(v_));
        case Kind::Data: return describeData(std::get<kx::Data>(v_));
        default: return std::get<Ref<Object>>(v_)->descriptionText();
    }
}

std::string Value::className() const {
    switch (kind()) {
        case Kind::Absent: return "nil";
        case Kind::Null: return "NSNull";
        case Kind::Boolean:
        case Kind::Integer:
        case Kind::Real: return "NSNumber";
        case Kind::Decimal: return "NSDecimalNumber";
        case Kind::String: return "NSString";
        case Kind::Date: return "NSDate";
        case Kind::Data: return "NSData";
        default: return std::get<Ref<Object>>(v_)->classNameText();
    }
}

std::ostream& operator<<(std::ostream& os, const Value& v) { return os << v.description(); }

}  // namespace kx
