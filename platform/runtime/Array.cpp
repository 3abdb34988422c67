/*
 * Gives an array object its checked access, guarded mutation, key-value coding, equality and
 * printed form over one vector of values. Each mutator passes through the same mutability check
 * before it looks at its arguments or touches the vector, so a refused call leaves the contents as
 * they were. Key-value reads and writes are mapped over the elements, and a read builds a new
 * immutable array.
 */
#include "platform/runtime/Array.h"

#include <algorithm>

#include "platform/runtime/BlockAllocator.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Description.h"
#include "platform/runtime/KeyValueCoding.h"

namespace kx {

KX_CLASS_NAMED(Array, "NSArray", Object) { c.method("count", &Array::count); }

Ref<Array> Array::make(std::vector<Value> items, bool isMutable, BlockArena* arena) {
    // No trailing room is asked for, so only the array object and its reference counts share the
    // block; the vector keeps its own storage. The room must outlive the allocate_shared call,
    // since the allocator reaches it through a thread-local pointer.
    TrailingRoom room(0, arena);
    return std::allocate_shared<Array>(BlockAllocator<Array>(room), std::move(items), isMutable);
}

void Array::requireMutable(const char* selector) const {
    if (!mutable_)
        throwException(kNSInvalidArgumentException,
                       std::string("-[NSArray ") + selector + "]: mutating method sent to immutable object");
}

const Value& Array::objectAtIndex(std::size_t index) const {
    // The index is unsigned, so a negative number converted by a caller arrives as a huge one and
    // is refused here too.
    if (index >= items_.size())
        throwException(kNSRangeException, "-[NSArray objectAtIndex:]: index " + std::to_string(index) +
                                              " beyond bounds [0 .. " +
                                              (items_.empty() ? std::string("-1") : std::to_string(items_.size() - 1)) +
                                              "]");
    return items_[index];
}

std::size_t Array::indexOfObject(const Value& v) const {
    auto it = std::find(items_.begin(), items_.end(), v);
    return it == items_.end() ? npos : static_cast<std::size_t>(it - items_.begin());
}

// The value is taken by copy, so an element of this same array can be passed even if the vector
// reallocates.
void Array::addObject(Value v) {
    requireMutable("addObject:");
    if (v.isAbsent()) throwException(kNSInvalidArgumentException, "-[NSMutableArray addObject:]: object cannot be nil");
    items_.push_back(std::move(v));
}

void Array::insertObjectAtIndex(Value v, std::size_t index) {
    requireMutable("insertObject:atIndex:");
    if (v.isAbsent())
        throwException(kNSInvalidArgumentException, "-[NSMutableArray insertObject:atIndex:]: object cannot be nil");
    // An index equal to the count is allowed and appends: with 3 elements, 0 to 3 pass and 4
    // throws.
    if (index > items_.size())
        throwException(kNSRangeException, "-[NSMutableArray insertObject:atIndex:]: index " + std::to_string(index) +
                                              " beyond bounds [0 .. " + std::to_string(items_.size()) + "]");
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), std::move(v));
}

void Array::replaceObjectAtIndex(std::size_t index, Value v) {
    requireMutable("replaceObjectAtIndex:withObject:");
    if (v.isAbsent())
        throwException(kNSInvalidArgumentException,
                       "-[NSMutableArray replaceObjectAtIndex:withObject:]: object cannot be nil");
    // Called only for its bounds check; the unchecked write below relies on it.
    objectAtIndex(index);
    items_[index] = std::move(v);
}

void Array::removeObjectAtIndex(std::size_t index) {
    requireMutable("removeObjectAtIndex:");
    objectAtIndex(index);
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
}

void Array::removeObject(const Value& v) {
    requireMutable("removeObject:");
    std::erase(items_, v);
}

void Array::removeLastObject() {
    requireMutable("removeLastObject");
    if (items_.empty()) throwException(kNSRangeException, "-[NSMutableArray removeLastObject]: array is empty");
    items_.pop_back();
}

void Array::removeAllObjects() {
    requireMutable("removeAllObjects");
    items_.clear();
}

void Array::addObjectsFromArray(const Array& other) {
    requireMutable("addObjectsFromArray:");
    std::vector<Value> copy = other.items_;  // other may be this array
    items_.insert(items_.end(), copy.begin(), copy.end());
}

Value Array::valueForKey(std::string_view key) {
    if (!key.empty() && key.front() == '@') return Object::valueForKey(key.substr(1));
    std::vector<Value> out;
    out.reserve(items_.size());
    for (const Value& item : items_) {
        Value v = kx::valueForKey(item, key);
        // An absent result becomes null, so results stay at their elements' positions and the
        // counts match.
        out.push_back(v.isAbsent() ? Value::null() : std::move(v));
    }
    return make(std::move(out), false);
}

void Array::setValueForKey(const Value& value, std::string_view key) {
    // Changes the elements, not the array, so an immutable array accepts it.
    for (const Value& item : items_) kx::setValueForKey(item, value, key);
}

bool Array::isEqual(const Object& other) const {
    if (this == &other) return true;
    if (!other.isArrayObject()) return false;
    // Mutability plays no part in equality. Equal arrays have equal counts, which keeps the count
    // usable as the hash.
    return items_ == static_cast<const Array&>(other).items_;
}

std::string Array::descriptionWithIndent(unsigned level) const {
    std::string indent(4 * level, ' ');
    std::string out = indent + "(\n";
    for (std::size_t i = 0; i < items_.size(); ++i) {
        // At level 1 the parentheses sit 4 spaces in and the elements 8.
        out += indent + "    " + describeElement(items_[i], level + 1);
        out += i + 1 < items_.size() ? ",\n" : "\n";
    }
    out += indent + ")";
    return out;
}

}  // namespace kx
