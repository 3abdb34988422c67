#pragma once
// The storage behind dictionaries: entries in insertion order in one vector. Most
// dictionaries are small (a JSON object, a configuration block), and for those a scan of a few
// keys beats hashing, so a hash index is only built once a map holds more than a handful of
// entries. The index is made while the map is mutated, never by a lookup, so concurrent
// readers of a map nobody mutates stay safe.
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
    using const_iterator = std::vector<value_type>::const_iterator;
    using iterator = const_iterator;

    ValueMap() = default;

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    // The entry at `index` in insertion order (index below size()).
    const_iterator nth(std::size_t index) const { return entries_.begin() + static_cast<std::ptrdiff_t>(index); }

    const_iterator find(const Value& key) const { return at(locate(key)); }
    const_iterator find(std::string_view key) const { return at(locate(key)); }

    void reserve(std::size_t count) { entries_.reserve(count); }
    // Replaces the contents with `entries`, in their order; a repeated key keeps its first
    // place and takes its last value, as inserting them one by one would.
    void assign(std::vector<value_type> entries);
    // Replacing a value keeps its key's position; a new key goes to the end.
    void insert_or_assign(Value key, Value value);
    // Removes the key's entry; later entries move up. The number removed (0 or 1).
    std::size_t erase(const Value& key);
    // Inserts before `position` (a key not in the map).
    void insert_at_position(const_iterator position, value_type entry);
    void clear();

private:
    static constexpr std::size_t kScanLimit = 8;
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    const_iterator at(std::size_t i) const { return i == npos ? end() : nth(i); }
    template <class Key>
    std::size_t locate(const Key& key) const;
    void rebuildIndex();
    void indexEntry(std::size_t i);

    std::vector<value_type> entries_;
    // Open addressing over entry positions plus one (0: empty slot); empty while the map is
    // small enough to scan. Its size is a power of two at least twice the entry count.
    std::vector<std::uint32_t> index_;
};

}  // namespace kx
