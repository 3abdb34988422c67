#pragma once
// The platform's dictionary: a shared container, mutable or not, that keeps insertion order
// (replacing a value keeps its key's position; removing and adding again moves it to the end).
#include <cstddef>
#include <initializer_list>
#include <utility>
#include <vector>

#include "platform/runtime/Object.h"
#include "platform/runtime/ValueMap.h"

namespace kx {

struct TrailingRoom;

class Dictionary : public Object {
public:
    static const Class& staticClass();
    const Class& classInfo() const override { return staticClass(); }

    // Entries in one array: references to entries do not survive an insertion, which no
    // caller keeps across one.
    using Map = ValueMap;

    explicit Dictionary(bool isMutable = true) : Object(Tag::Dictionary), mutable_(isMutable) {}
    // Takes entries built elsewhere (a reader filling a whole dictionary at once).
    Dictionary(Map entries, bool isMutable) : Object(Tag::Dictionary), mutable_(isMutable), map_(std::move(entries)) {}
    // Made in one block with room for `room.bytes / sizeof(Map::value_type)` entries after it
    // (see BlockAllocator.h); the entries live there until the dictionary outgrows it.
    Dictionary(const TrailingRoom& room, bool isMutable);
    static Ref<Dictionary> make(bool isMutable = true) { return std::make_shared<Dictionary>(isMutable); }
    static Ref<Dictionary> make(Map entries, bool isMutable) {
        return std::make_shared<Dictionary>(std::move(entries), isMutable);
    }
    static Ref<Dictionary> of(std::initializer_list<std::pair<Value, Value>> entries);

    bool isMutable() const { return mutable_; }
    std::size_t count() const { return map_.size(); }
    bool empty() const { return map_.empty(); }
    // Absent when there is no such key.
    Value objectForKey(const Value& key) const;
    Value objectForKey(std::string_view key) const;
    Value objectForKey(const char* key) const { return objectForKey(std::string_view(key)); }
    Value objectForKey(const std::string& key) const { return objectForKey(std::string_view(key)); }
    Value operator[](std::string_view key) const { return objectForKey(key); }
    bool contains(std::string_view key) const { return map_.find(key) != map_.end(); }
    std::vector<Value> allKeys() const;
    std::vector<Value> allValues() const;
    const Map& entries() const { return map_; }
    auto begin() const { return map_.begin(); }
    auto end() const { return map_.end(); }

    // Mutation; setting absent is refused (NSInvalidArgumentException), as the platform does.
    virtual void setObjectForKey(Value value, Value key);
    virtual void removeObjectForKey(const Value& key);
    void removeAllObjects();
    void addEntriesFromDictionary(const Dictionary& other);

    // copy is immutable, mutableCopy mutable; both shallow and in the same order.
    virtual Ref<Dictionary> copy() const;
    Ref<Dictionary> mutableCopy() const;

    // Key-value coding: the entry for the key; setting absent removes it. A key beginning
    // with "@" reaches the dictionary itself ("@count").
    Value valueForKey(std::string_view key) override;
    void setValueForKey(const Value& value, std::string_view key) override;

    bool isEqual(const Object& other) const override;
    std::size_t hash() const override { return map_.size(); }
    std::string descriptionText() const override { return descriptionWithIndent(0); }
    std::string descriptionWithIndent(unsigned level) const override;

protected:
    Map& mutableEntries() { return map_; }
    void requireMutable(const char* selector) const;

private:
    // The flag first: it fits in the padding after the base's own fields.
    bool mutable_;
    Map map_;
};

}  // namespace kx
