#pragma once
// The storage behind dictionaries: entries in insertion order in one array. Most
// dictionaries are small (a JSON object, a configuration block), and for those a scan of a few
// keys beats hashing, so a hash index is only built once a map holds more than a handful of
// entries. The index is made while the map is mutated, never by a lookup, so concurrent
// readers of a map nobody mutates stay safe.
//
// A map's owner may lend it room for its entries beside itself (a dictionary read from a
// document is one block: header and entries); the map fills that room first and moves to
// storage of its own only when it outgrows it.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/runtime/Value.h"

namespace kx {

class ValueMap {
public:
    using value_type = std::pair<Value, Value>;
    using const_iterator = const value_type*;
    using iterator = const_iterator;
    static constexpr std::size_t kMostEntries = (std::size_t{1} << 31) - 1;

    ValueMap() = default;
    ValueMap(const ValueMap& other);
    // Takes the other's storage when it owns it; lent room stays with its owner, so entries
    // held there are moved one by one.
    ValueMap(ValueMap&& other);
    ValueMap& operator=(const ValueMap& other);
    ValueMap& operator=(ValueMap&& other);
    ~ValueMap();

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const_iterator begin() const { return data_; }
    const_iterator end() const { return data_ + size_; }
    // The entry at `index` in insertion order (index below size()).
    const_iterator nth(std::size_t index) const { return data_ + index; }

    const_iterator find(const Value& key) const { return at(locate(key)); }
    const_iterator find(std::string_view key) const { return at(locate(key)); }

    void reserve(std::size_t count);
    // Replaces the contents with `entries`, in their order; a repeated key keeps its first
    // place and takes its last value, as inserting them one by one would.
    void assign(std::vector<value_type> entries);
    // The same for `count` keys and values alternating at `keysAndValues` (moved from).
    // `oneBoxPerText`: the keys are strings that share one box wherever their text is equal
    // (a reader's table of keys), so that keys of different boxes are known to differ.
    void assignAlternating(Value* keysAndValues, std::size_t count, bool oneBoxPerText = false);
    // Replacing a value keeps its key's position; a new key goes to the end.
    void insert_or_assign(Value key, Value value);
    // Removes the key's entry; later entries move up. The number removed (0 or 1).
    std::size_t erase(const Value& key);
    // Inserts before `position` (a key not in the map).
    void insert_at_position(const_iterator position, value_type entry);
    void clear();

    // Room for `capacity` entries that the owner keeps beside the map and frees itself
    // (suitably aligned for value_type). Only for an empty map that has no storage yet.
    void lendStorage(void* room, std::size_t capacity);

private:
    static constexpr std::size_t kScanLimit = 8;
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    const_iterator at(std::size_t i) const { return i == npos ? end() : nth(i); }
    template <class Key>
    std::size_t locate(const Key& key) const;
    void rebuildIndex();
    void indexEntry(std::size_t i);
    void dropIndex();
    // Moves the entries to owned storage of `capacity` (at least size()).
    void reallocate(std::size_t capacity);
    void ensureRoomForOneMore();
    void destroyEntries();
    void releaseStorage();
    // Exchanges storage and index, not the lent mark.
    void swapStorage(ValueMap& other);
    // Appends without looking for the key.
    void append(Value&& key, Value&& value);

    std::uint32_t slots() const { return index_ ? index_[-1] : 0; }

    value_type* data_ = nullptr;
    std::uint32_t size_ = 0;
    std::uint32_t capacity_ : 31 = 0;
    std::uint32_t lent_ : 1 = 0;  // data_ is the owner's room, not ours to free
    // Open addressing over entry positions plus one (0: empty slot); null while the map is
    // small enough to scan. Its slot count, a power of two at least twice the entry count, is
    // kept just before the slots.
    std::uint32_t* index_ = nullptr;
};

}  // namespace kx
