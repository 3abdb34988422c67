/*
 * Implements the part of the two-word value that lies outside the header: making, sharing and
 * freeing the counted boxes behind strings, data and wide decimals, and converting, comparing,
 * hashing and printing what a value holds. A box is born with a count of one; copyHeld adds a
 * holder, releaseHeld takes one away, and the last holder frees the box by its real type.
 * LentString works on that same count in bulk, so its arithmetic depends on releaseHeld taking
 * exactly one per dropped value. Conversions, hashing and text branch on kind(), and a change to
 * equality needs a matching change to hash().
 */
#include "platform/runtime/Value.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <ostream>

#include "platform/runtime/Array.h"
#include "platform/runtime/BlockArena.h"
#include "platform/runtime/CheckedInteger.h"
#include "platform/runtime/Description.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/NumberText.h"

namespace kx {

Data::Data(std::vector<std::uint8_t> bytes)
    : bytes_(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes))) {}

// Copies the bytes, so the caller's buffer may go at once. A size of 0 makes an empty vector,
// which still equals a default Data that has no vector, because equality compares view().
Data::Data(const void* bytes, std::size_t size) {
    auto p = static_cast<const std::uint8_t*>(bytes);
    bytes_ = std::make_shared<const std::vector<std::uint8_t>>(p, p + size);
}

namespace {

// What a boxed value points to: the payload with its count of values sharing it. A box cut
// from a document's arena notes how far back its chunk begins, and gives the chunk back when
// freed; 0 marks a box of its own.
struct Box {
    // Starts at one for the value that makes the box, so the constructors below never count
    // themselves.
    std::atomic<std::uint32_t> refs{1};
    std::uint32_t fromChunk = 0;
};
struct StringBox : Box {
    std::string text;
};
struct DataBox : Box {
    Data data;
};
struct DecimalBox : Box {
    Decimal decimal;
};
static_assert(sizeof(StringBox) == 8 + sizeof(std::string));
static_assert(BlockArena::kLargestChunk <= UINT32_MAX, "a box's distance to its chunk fits its 32 bits");

// Allocation and construction are separate steps to match freeBox, which runs the destructor and
// then returns the memory by one of two routes.
template <class B>
B* allocateBox() {
    return ::new (::operator new(sizeof(B))) B;
}

// B must be the box's real type: Box has no virtual destructor, so freeing through the base would
// leave the text or data undestroyed.
template <class B>
void freeBox(B* box) {
    // Read before the destructor ends the box's life. A box lying 48 bytes into its chunk has 48
    // here, and the address released is 48 bytes back.
    const std::uint32_t fromChunk = box->fromChunk;
    box->~B();
    if (fromChunk) BlockArena::release(reinterpret_cast<char*>(box) - fromChunk);
    else ::operator delete(static_cast<void*>(box));
}

}  // namespace

Value::Value(std::string&& s) {
    auto* box = allocateBox<StringBox>();
    box->text = std::move(s);
    // setTag zeroes the payload, so the box pointer has to be stored after it.
    setTag(Tag::String);
    small_.box = box;
}

Value::Value(std::string_view s) {
    auto* box = allocateBox<StringBox>();
    try {
        box->text.assign(s);
    } catch (...) {
        // The constructor has not completed, so ~Value will not run and the box has to be given
        // back here.
        freeBox(box);
        throw;
    }
    setTag(Tag::String);
    small_.box = box;
}

Value Value::string(std::string_view s, BlockArena* arena) {
    if (!arena) return Value(s);
    void* chunk = nullptr;
    void* memory = arena->allocate(sizeof(StringBox), chunk);
    auto* box = ::new (memory) StringBox;
    // When the arena reports no chunk, fromChunk stays 0 and freeBox passes the memory to operator
    // delete, so it must have come from operator new.
    if (chunk) box->fromChunk = static_cast<std::uint32_t>(static_cast<char*>(memory) - static_cast<char*>(chunk));
    try {
        box->text.assign(s);
    } catch (...) {
        freeBox(box);
        throw;
    }
    Value v;
    v.small_.tag = Tag::String;
    v.small_.box = box;
    return v;
}

// The count becomes one for value_ itself plus 2^30 for copies not yet lent, which is what lets
// lend() copy the two words without touching it.
LentString::LentString(std::string_view text) : value_(text) {
    // No copy exists yet, and no other thread sees the box.
    static_cast<Box*>(value_.small_.box)->refs.store(1 + kAdvance, std::memory_order_relaxed);
}

// With 3 copies lent and 1 of them dropped, the count stands at 2^30. Taking off 2^30 - 3 leaves
// 3: the two living copies and value_, whose own release follows. The subtraction itself therefore
// never reaches zero.
LentString::~LentString() {
    if (!value_.isString()) return;  // moved from
    // What is left of the advance goes; the count is then the copies that live, and this one.
    static_cast<Box*>(value_.small_.box)->refs.fetch_sub(kAdvance - lent_, std::memory_order_acq_rel);
}

// lend() calls this once lent_ equals kAdvance, when the count is down to one plus the living
// copies. The advance must be restored before another uncounted copy goes out.
void LentString::renew() {
    static_cast<Box*>(value_.small_.box)->refs.fetch_add(lent_, std::memory_order_relaxed);
    lent_ = 0;
}

Value::Value(kx::Data d) {
    auto* box = allocateBox<DataBox>();
    box->data = std::move(d);
    setTag(Tag::Data);
    small_.box = box;
}

Value::Value(const kx::Decimal& d) {
    // Inline storage needs both a small mantissa and an exponent that fits 8 bits. Mantissa 125
    // with exponent -1 stays in place, while exponent 200 goes to a box whatever the mantissa.
    if (d.fitsSmall() && d.exponent() >= INT8_MIN && d.exponent() <= INT8_MAX) {
        setTag(Tag::Decimal);
        small_.flag = d.isNegative();
        small_.exponent = static_cast<std::int8_t>(d.exponent());
        small_.mantissa = d.smallMantissa();
        return;
    }
    auto* box = allocateBox<DecimalBox>();
    box->decimal = d;
    setTag(Tag::WideDecimal);
    small_.box = box;
}

// *this must hold nothing yet: its storage is built over or overwritten, and nothing earlier is
// released.
void Value::copyHeld(const Value& other) noexcept {
    if (!other.tagged()) {
        ::new (static_cast<void*>(&ref_)) Ref<Object>(other.ref_);
        return;
    }
    small_ = other.small_;
    // Relaxed order is enough, because `other` holds the box and so the count cannot reach zero
    // meanwhile.
    static_cast<Box*>(small_.box)->refs.fetch_add(1, std::memory_order_relaxed);
}

void Value::releaseHeld() noexcept {
    if (!tagged()) {
        ref_.~Ref<Object>();
        // The Ref's bytes mean nothing once it is destroyed; the tag makes the value absent, so a
        // later release() returns at once.
        setTag(Tag::Absent);
        return;
    }
    auto* box = static_cast<Box*>(small_.box);
    // Release order publishes this holder's use of the box, and acquire order lets the last holder
    // see the others' before it destroys the contents.
    if (box->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        switch (tag()) {
            case Tag::String: freeBox(static_cast<StringBox*>(box)); break;
            case Tag::Data: freeBox(static_cast<DataBox*>(box)); break;
            default: freeBox(static_cast<DecimalBox*>(box)); break;
        }
    }
    setTag(Tag::Absent);
}

// An untagged value always holds a non-null object, since the Ref constructor turns a null one
// into absent; the dereference relies on that.
Value::Kind Value::kind() const {
    if (!tagged()) {
        const Object& o = *ref_;
        if (o.isArrayObject()) return Kind::Array;
        if (o.isDictionaryObject()) return Kind::Dictionary;
        return Kind::Object;
    }
    switch (tag()) {
        case Tag::Absent: return Kind::Absent;
        case Tag::Null: return Kind::Null;
        case Tag::Boolean: return Kind::Boolean;
        case Tag::Integer: return Kind::Integer;
        case Tag::Real: return Kind::Real;
        case Tag::Decimal:
        case Tag::WideDecimal: return Kind::Decimal;
        case Tag::String: return Kind::String;
        case Tag::Date: return Kind::Date;
        case Tag::Data: return Kind::Data;
    }
    return Kind::Absent;
}

// The pointer reaches into the shared box and is good only while some value still holds that box.
const std::string* Value::string() const {
    return isString() ? &static_cast<const StringBox*>(small_.box)->text : nullptr;
}

const kx::Data* Value::data() const {
    return isData() ? &static_cast<const DataBox*>(small_.box)->data : nullptr;
}

// Rebuilds an inline decimal from its three parts and copies a boxed one, so the result does not
// depend on this value's lifetime.
std::optional<kx::Decimal> Value::decimal() const {
    if (!tagged()) return std::nullopt;
    if (tag() == Tag::Decimal) return Decimal::fromSmall(small_.mantissa, small_.exponent, small_.flag);
    if (tag() == Tag::WideDecimal) return static_cast<const DecimalBox*>(small_.box)->decimal;
    return std::nullopt;
}

const Ref<Object>& Value::object() const {
    // The empty values handed out by reference are never destroyed: any thread reads values, also
    // while static objects are torn down at exit.
    static const auto& none = *new Ref<Object>();
    return tagged() ? none : ref_;
}

// The static cast is sound because isArrayObject has settled the type; the result is one more
// owner of the array.
Ref<Array> Value::array() const {
    const auto& o = object();
    return o && o->isArrayObject() ? std::static_pointer_cast<Array>(o) : nullptr;
}

Ref<Dictionary> Value::dictionary() const {
    const auto& o = object();
    return o && o->isDictionaryObject() ? std::static_pointer_cast<Dictionary>(o) : nullptr;
}

const std::string& Value::str() const {
    static const auto& empty = *new std::string();
    const std::string* s = string();
    return s ? *s : empty;
}

bool Value::boolValue() const {
    switch (kind()) {
        case Kind::Boolean: return small_.flag;
        case Kind::Integer: return small_.integer != 0;
        case Kind::Real: return small_.real != 0;
        case Kind::Decimal: return !decimal()->isZero();
        case Kind::String: return leadingBool(*string());
        default: return false;
    }
}

std::int64_t Value::int64Value() const {
    switch (kind()) {
        case Kind::Boolean: return small_.flag ? 1 : 0;
        case Kind::Integer: return small_.integer;
        case Kind::Real: {
            return checkedInteger<std::int64_t>(small_.real);
        }
        case Kind::Decimal: return decimal()->toInt64();
        case Kind::String: return leadingInt64(*string());
        default: return 0;
    }
}

int Value::intValue() const {
    // Wraps like the platform's intValue of a wider number.
    if (isString()) return leadingInt(str());
    // Keeps the low 32 bits: 4294967297 (2^32 + 1) gives 1. The steps through unsigned types make
    // the cut well defined.
    return static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(int64Value())));
}

double Value::doubleValue() const {
    switch (kind()) {
        case Kind::Boolean: return small_.flag ? 1 : 0;
        case Kind::Integer: return static_cast<double>(small_.integer);
        case Kind::Real: return small_.real;
        case Kind::Decimal: return decimal()->toDouble();
        case Kind::String: return leadingDouble(*string());
        default: return 0;
    }
}

namespace {

// The bound is 2^63. It is excluded above, as the largest int64 is one less, but included below,
// as -2^63 fits. NaN fails both comparisons.
bool fitsInt64(double d) { return d >= -9.2233720368547758e18 && d < 9.2233720368547758e18; }

// Picks the comparison by the pair of kinds: two integers or booleans as int64, so true equals 1;
// anything with a decimal through Decimal or double; two reals as doubles. The mixed integer and
// real case is left for last.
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
    // Compared as integers, since widening the integer could round it: 9007199254740993 (2^53 + 1)
    // would become 2^53 as a double and wrongly match the real 2^53.
    return std::floor(d) == d && fitsInt64(d) && checkedInteger<std::int64_t>(d) == i.int64Value();
}

// A whole real hashes as its integer, so 5.0 lands with 5, and -0.0 with 0. Fractions, infinities
// and NaN hash as doubles.
std::size_t hashNumber(double d) {
    if (std::floor(d) == d && fitsInt64(d)) return std::hash<std::int64_t>{}(checkedInteger<std::int64_t>(d));
    return std::hash<double>{}(d);
}

}  // namespace

bool operator==(const Value& a, const Value& b) {
    if (a.isNumber() && b.isNumber()) return numbersEqual(a, b);
    const Value::Kind ka = a.kind(), kb = b.kind();
    const bool objectA = !a.tagged(), objectB = !b.tagged();
    // An object never equals a tagged value. Between two objects the same address settles it, and
    // otherwise the left one's isEqual decides.
    if (objectA || objectB) {
        if (!(objectA && objectB)) return false;
        return a.ref_ == b.ref_ || a.ref_->isEqual(*b.ref_);
    }
    if (ka != kb) return false;
    switch (ka) {
        case Value::Kind::String: return a.sharesStringWith(b) || *a.string() == *b.string();
        case Value::Kind::Date: return a.small_.real == b.small_.real;
        case Value::Kind::Data: return *a.data() == *b.data();
        default: return true;  // absent, null
    }
}

// Follows operator==: booleans hash as 0 or 1 like the integers they equal, and a string's
// configured flag is left out because equality ignores it.
std::size_t Value::hash() const {
    switch (kind()) {
        case Kind::Absent: return 0;
        case Kind::Null: return 1;
        case Kind::Boolean:
        case Kind::Integer: return std::hash<std::int64_t>{}(int64Value());
        case Kind::Real: return hashNumber(small_.real);
        case Kind::Decimal: {
            const kx::Decimal d = *decimal();
            double dv = d.toDouble();
            // An integral decimal takes its integer's hash directly, without passing through a
            // double that could round it.
            if (d.isIntegral() && fitsInt64(dv)) return std::hash<std::int64_t>{}(d.toInt64());
            return hashNumber(dv);
        }
        case Kind::String: return std::hash<std::string>{}(*string());
        case Kind::Date: return std::hash<double>{}(small_.real);
        case Kind::Data: return std::hash<std::string_view>{}(data()->view());
        default: return ref_->hash();
    }
}

std::size_t ValueHash::operator()(std::string_view s) const {
    // Agrees with Value::hash: the standard gives strings and their views the same hash.
    return std::hash<std::string_view>{}(s);
}

// A string comes back unquoted and as a copy; arrays, dictionaries and other objects supply their
// own text through the default case.
std::string Value::description() const {
    switch (kind()) {
        case Kind::Absent: return "(null)";
        case Kind::Null: return "<null>";
        case Kind::Boolean:
        case Kind::Integer:
        case Kind::Real:
        case Kind::Decimal: return describeNumber(*this);
        case Kind::String: return *string();
        case Kind::Date: return describeDate(*date());
        case Kind::Data: return describeData(*data());
        default: return ref_->descriptionText();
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
        default: return ref_->classNameText();
    }
}

std::ostream& operator<<(std::ostream& os, const Value& v) { return os << v.description(); }

}  // namespace kx
