#pragma once
// The platform's array: a shared container, mutable or not. Mutating an immutable array
// throws NSInvalidArgumentException, as the platform does.
#include <cstddef>
#include <initializer_list>
#include <vector>

#include "platform/runtime/Object.h"

namespace kx {

class BlockArena;

class Array : public Object {
public:
    static const Class& staticClass();
    const Class& classInfo() const override { return staticClass(); }

    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    explicit Array(bool isMutable = true) : Object(Tag::Array), mutable_(isMutable) {}
    Array(std::vector<Value> items, bool isMutable) : Object(Tag::Array), mutable_(isMutable), items_(std::move(items)) {}

    static Ref<Array> make(bool isMutable = true) { return std::make_shared<Array>(isMutable); }
    static Ref<Array> make(std::vector<Value> items, bool isMutable = true) {
        return std::make_shared<Array>(std::move(items), isMutable);
    }
    // The header cut from `arena` (see BlockArena.h); the elements are kept as usual.
    static Ref<Array> make(std::vector<Value> items, bool isMutable, BlockArena* arena);
    static Ref<Array> of(std::initializer_list<Value> items) { return make(std::vector<Value>(items), true); }

    bool isMutable() const { return mutable_; }
    std::size_t count() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    // Throws NSRangeException past the end.
    const Value& objectAtIndex(std::size_t index) const;
    const Value& operator[](std::size_t index) const { return objectAtIndex(index); }
    Value firstObject() const { return items_.empty() ? Value() : items_.front(); }
    Value lastObject() const { return items_.empty() ? Value() : items_.back(); }
    std::size_t indexOfObject(const Value& v) const;
    bool containsObject(const Value& v) const { return indexOfObject(v) != npos; }
    const std::vector<Value>& items() const { return items_; }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

    // Mutation: absent elements are refused (NSInvalidArgumentException), as the platform does.
    void addObject(Value v);
    void insertObjectAtIndex(Value v, std::size_t index);
    void replaceObjectAtIndex(std::size_t index, Value v);
    void removeObjectAtIndex(std::size_t index);
    void removeObject(const Value& v);  // every equal element
    void removeLastObject();
    void removeAllObjects();
    void addObjectsFromArray(const Array& other);

    // copy is immutable, mutableCopy mutable; both shallow.
    Ref<Array> copy() const { return make(items_, false); }
    Ref<Array> mutableCopy() const { return make(items_, true); }

    // Key-value coding maps the key over the elements; "@count" and other "@" keys apply to
    // the array itself.
    Value valueForKey(std::string_view key) override;
    void setValueForKey(const Value& value, std::string_view key) override;

    bool isEqual(const Object& other) const override;
    std::size_t hash() const override { return items_.size(); }
    std::string descriptionText() const override { return descriptionWithIndent(0); }
    std::string descriptionWithIndent(unsigned level) const override;

private:
    void requireMutable(const char* selector) const;
    // The flag first: it fits in the padding after the base's own fields.
    bool mutable_;
    std::vector<Value> items_;
};

}  // namespace kx
