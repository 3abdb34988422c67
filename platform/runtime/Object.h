#pragma once
// Base of every class that configurations name, that is read or written by key, or that is
// stored in a container. Classes register by name (see Class.h) with their properties and the
// few methods configurations may call by selector.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/runtime/Value.h"

namespace kx {

class Class;

class Object : public std::enable_shared_from_this<Object> {
public:
    Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    virtual ~Object();

    static const Class& staticClass();
    virtual const Class& classInfo() const { return staticClass(); }

    bool isKindOf(const Class& cls) const;
    bool isMemberOf(const Class& cls) const { return &classInfo() == &cls; }
    bool conformsTo(std::string_view protocol) const;
    // The class's registered methods and settable properties; an object whose answer depends on
    // its state (one that forwards to a delegate) may narrow or widen it.
    virtual bool respondsTo(std::string_view selector) const;

    // Calls a registered method by its selector ("reload", "applyProperties:", "a:b:").
    // Throws NSInvalidArgumentException for an unrecognised selector or a wrong argument count.
    Value perform(std::string_view selector);
    Value perform(std::string_view selector, const Value& a);
    Value perform(std::string_view selector, const Value& a, const Value& b);

    // Key-value coding. A property's setter is used when it has one; otherwise its storage is
    // written directly (read-only properties included), as the platform does for instance
    // variables. Unknown keys go to the undefined-key hooks, which throw.
    virtual Value valueForKey(std::string_view key);
    virtual void setValueForKey(const Value& value, std::string_view key);
    Value valueForKeyPath(std::string_view keyPath);
    void setValueForKeyPath(const Value& value, std::string_view keyPath);
    // Writes the property's storage, bypassing its setter (deserialization's path).
    void setValueForKeyDirect(const Value& value, std::string_view key);

    virtual Value valueForUndefinedKey(std::string_view key);
    virtual void setValueForUndefinedKey(const Value& value, std::string_view key);
    // Called when absent is set on a scalar property; throws NSInvalidArgumentException.
    virtual void setNilValueForKey(std::string_view key);

    // Identity unless a class defines its own equality (and then a matching hash).
    virtual bool isEqual(const Object& other) const { return this == &other; }
    virtual std::size_t hash() const;

    // The object's own text description; kept apart from any property named "description".
    virtual std::string descriptionText() const;
    // Description at a nesting level, for the old-style container text.
    virtual std::string descriptionWithIndent(unsigned level) const;

    // The registered class name (distinct from any property named "className").
    const std::string& classNameText() const;

    Ref<Object> self() { return shared_from_this(); }
    bool isArrayObject() const { return tag_ == Tag::Array; }
    bool isDictionaryObject() const { return tag_ == Tag::Dictionary; }

protected:
    enum class Tag : unsigned char { Plain, Array, Dictionary };
    explicit Object(Tag tag) : tag_(tag) {}
    // "[<Name 0x...> selector]: " prefix of platform exception reasons.
    std::string exceptionPrefix(std::string_view selector) const;

private:
    Tag tag_ = Tag::Plain;
};

}  // namespace kx
