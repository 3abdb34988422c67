/*
 * Keeps key and value pairs in one array in insertion order, found by a linear scan while the map
 * is small and through an open-addressed hash index once it exceeds kScanLimit. The index stores
 * entry positions plus one, with 0 for an empty slot, so it survives a move of the array but must
 * be rebuilt when entries shift. The array is either allocated here or lent by a caller, and lent_
 * decides whether it is freed. Bulk loading checks small inputs for repeated keys first and falls
 * back to insert_or_assign when it finds one.
 */
#include "platform/runtime/ValueMap.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>

namespace kx {

namespace {

// Two strings are settled by their text; other pairs go by Value's equality, so integer 1, real
// 1.0 and true are one key.
bool sameKey(const Value& a, const Value& b) {
    const std::string* x = a.string();
    const std::string* y = b.string();
    if (x && y) return *x == *y;
    return a == b;
}

using Entry = ValueMap::value_type;

// Returns raw memory: the caller must construct the entries. The limit is checked before the
// multiplication and before callers narrow the count to 32 bits.
Entry* allocateEntries(std::size_t count) {
    if (count > ValueMap::kMostEntries) throw std::length_error("ValueMap: too many entries");
    return static_cast<Entry*>(::operator new(count * sizeof(Entry)));
}

}  // namespace

// lent_ is not exchanged, so this is used only where `other` owns its storage.
void ValueMap::swapStorage(ValueMap& other) {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    const std::uint32_t capacity = capacity_;
    capacity_ = other.capacity_;
    other.capacity_ = capacity;
    std::swap(index_, other.index_);
}

ValueMap::ValueMap(const ValueMap& other) {
    if (other.size_ == 0) return;
    data_ = allocateEntries(other.size_);
    capacity_ = other.size_;
    std::uninitialized_copy(other.begin(), other.end(), data_);
    size_ = other.size_;
    if (other.index_) rebuildIndex();
}

// Owned storage is simply taken. Lent room stays with `other`, so its entries move one by one into
// memory of this map's own, and `other` is left empty but still holding the room.
ValueMap::ValueMap(ValueMap&& other) {
    if (!other.lent_) {
        swapStorage(other);
        return;
    }
    if (other.size_ == 0) return;
    data_ = allocateEntries(other.size_);
    capacity_ = other.size_;
    std::uninitialized_move(other.data_, other.data_ + other.size_, data_);
    size_ = other.size_;
    other.clear();
    if (size_ > kScanLimit) rebuildIndex();
}

ValueMap& ValueMap::operator=(const ValueMap& other) {
    if (this != &other) {
        ValueMap copy(other);
        *this = std::move(copy);
    }
    return *this;
}

ValueMap& ValueMap::operator=(ValueMap&& other) {
    if (this == &other) return *this;
    if (!other.lent_) {
        destroyEntries();
        releaseStorage();
        dropIndex();
        swapStorage(other);
        lent_ = false;
        return *this;
    }
    // The move constructor brings the entries into owned storage, so the second assignment takes
    // the swapping path above.
    ValueMap moved(std::move(other));
    return *this = std::move(moved);
}

ValueMap::~ValueMap() {
    destroyEntries();
    releaseStorage();
    dropIndex();
}

void ValueMap::destroyEntries() {
    std::destroy(data_, data_ + size_);
    size_ = 0;
}

// Frees memory without destroying entries; callers destroy them or move them out first. Lent room
// is merely forgotten.
void ValueMap::releaseStorage() {
    if (data_ && !lent_) ::operator delete(data_);
    data_ = nullptr;
    capacity_ = 0;
    lent_ = false;
}

void ValueMap::dropIndex() {
    // index_ points one past the start of its allocation, where the slot count is kept.
    if (index_) delete[] (index_ - 1);
    index_ = nullptr;
}

// The capacity counts entries, not bytes. A map that already has storage, or a capacity above the
// limit, ignores the offer. The room must outlive its use here, which ends when the map outgrows
// it or goes.
void ValueMap::lendStorage(void* room, std::size_t capacity) {
    if (data_ || capacity > kMostEntries) return;
    data_ = static_cast<value_type*>(room);
    capacity_ = static_cast<std::uint32_t>(capacity);
    lent_ = true;
}

// The capacity must be at least size_. Allocation comes first, so a failure leaves the map as it
// was. The index needs no change, as it holds positions rather than addresses.
void ValueMap::reallocate(std::size_t capacity) {
    value_type* fresh = allocateEntries(capacity);
    // Values move without throwing, so the entries are never left half moved.
    static_assert(std::is_nothrow_move_constructible_v<value_type>);
    std::uninitialized_move(data_, data_ + size_, fresh);
    std::destroy(data_, data_ + size_);
    const std::uint32_t size = size_;
    size_ = 0;
    releaseStorage();
    data_ = fresh;
    size_ = size;
    capacity_ = static_cast<std::uint32_t>(capacity);
}

void ValueMap::ensureRoomForOneMore() {
    if (size_ < capacity_) return;
    // Capacity goes 0, 4, 8, 16 and so on; the widening to size_t keeps the doubling from wrapping
    // at 32 bits.
    reallocate(capacity_ < 4 ? 4 : 2 * static_cast<std::size_t>(capacity_));
}

void ValueMap::reserve(std::size_t count) {
    if (count > capacity_) reallocate(count);
}

// Returns the entry's position or npos. A string_view key can match only string keys.
template <class Key>
std::size_t ValueMap::locate(const Key& key) const {
    const ValueEqual equal;
    if (!index_) {
        for (std::size_t i = 0; i < size_; ++i) {
            if constexpr (std::is_same_v<Key, Value>) {
                if (sameKey(data_[i].first, key)) return i;
            } else {
                if (equal(data_[i].first, key)) return i;
            }
        }
        return npos;
    }
    const std::size_t mask = slots() - 1;
    // Probes slot after slot, wrapping at the end. The loop ends because at least half of the
    // slots are empty, a rule that insert_or_assign and rebuildIndex keep.
    for (std::size_t slot = ValueHash{}(key) & mask;; slot = (slot + 1) & mask) {
        const std::uint32_t e = index_[slot];
        if (e == 0) return npos;
        if (equal(data_[e - 1].first, key)) return e - 1;
    }
}

template std::size_t ValueMap::locate<Value>(const Value&) const;
template std::size_t ValueMap::locate<std::string_view>(const std::string_view&) const;

// Does not look for an equal key, so the caller must know that entry i is not indexed yet and that
// a slot is free.
void ValueMap::indexEntry(std::size_t i) {
    const std::size_t mask = slots() - 1;
    std::size_t slot = data_[i].first.hash() & mask;
    while (index_[slot] != 0) slot = (slot + 1) & mask;
    index_[slot] = static_cast<std::uint32_t>(i + 1);
}

void ValueMap::rebuildIndex() {
    if (size_ <= kScanLimit) {
        dropIndex();
        return;
    }
    // Takes the first power of two that is at least twice the size: 100 entries get 256 slots. A
    // power of two is what lets slots - 1 serve as a mask.
    std::size_t slots = 16;
    while (slots < 2 * static_cast<std::size_t>(size_)) slots *= 2;
    if (slots != this->slots()) {
        auto* fresh = new std::uint32_t[slots + 1];
        dropIndex();
        fresh[0] = static_cast<std::uint32_t>(slots);
        index_ = fresh + 1;
    }
    std::fill(index_, index_ + slots, 0u);
    for (std::size_t i = 0; i < size_; ++i) indexEntry(i);
}

// Neither checks for an equal key nor updates the index; both are the caller's part.
void ValueMap::append(Value&& key, Value&& value) {
    ensureRoomForOneMore();
    ::new (static_cast<void*>(data_ + size_)) value_type(std::move(key), std::move(value));
    ++size_;
}

// When a key repeats, the last value wins but the first position stays: a=1, b=2, a=3 becomes a=3,
// b=2.
void ValueMap::assign(std::vector<value_type> entries) {
    clear();
    // Small maps (nearly all) are checked pair by pair; larger ones through the index, which
    // they need anyway.
    bool distinct = true;
    if (entries.size() <= kScanLimit) {
        for (std::size_t i = 1; i < entries.size() && distinct; ++i)
            for (std::size_t j = 0; j < i && distinct; ++j) distinct = !sameKey(entries[i].first, entries[j].first);
    } else {
        // Here false means not yet checked, and sends the entries through insert_or_assign.
        distinct = false;
    }
    reserve(entries.size());
    if (distinct) {
        for (auto& [k, v] : entries) append(std::move(k), std::move(v));
        return;
    }
    for (auto& [k, v] : entries) insert_or_assign(std::move(k), std::move(v));
}

// Moves the pairs out of the caller's array; with an odd count the last element is left untouched.
// Setting oneBoxPerText promises that keys are strings and equal texts share a box, since then
// only boxes are compared and other repeats would go unnoticed.
void ValueMap::assignAlternating(Value* keysAndValues, std::size_t count, bool oneBoxPerText) {
    clear();
    const std::size_t pairs = count / 2;
    reserve(pairs);
    if (pairs <= kScanLimit) {
        bool distinct = true;
        if (oneBoxPerText) {
            for (std::size_t i = 1; i < pairs && distinct; ++i)
                for (std::size_t j = 0; j < i && distinct; ++j)
                    distinct = !keysAndValues[2 * i].sharesStringWith(keysAndValues[2 * j]);
        } else {
            // A reader's keys are mostly one shared string per text: such pairs match by their
            // box alone, and the texts are read once rather than for every pair.
            const std::string* texts[kScanLimit];
            for (std::size_t i = 0; i < pairs; ++i) texts[i] = keysAndValues[2 * i].string();
            for (std::size_t i = 1; i < pairs && distinct; ++i) {
                const Value& key = keysAndValues[2 * i];
                for (std::size_t j = 0; j < i && distinct; ++j) {
                    if (key.sharesStringWith(keysAndValues[2 * j])) distinct = false;
                    else if (texts[i] && texts[j]) distinct = *texts[i] != *texts[j];
                    else distinct = !sameKey(key, keysAndValues[2 * j]);
                }
            }
        }
        // With no pairs data_ may be null, so the copy is skipped and the loop below does nothing.
        if (distinct && pairs > 0) {
            // A key and its value lie side by side as an entry does, and moving a value copies
            // its two words (an object's reference or a tagged payload, neither pointing back at
            // the value), so the entries are taken as they lie; each source is then made absent
            // in place, as a move leaves it.
            static_assert(sizeof(value_type) == 2 * sizeof(Value));
            std::memcpy(static_cast<void*>(data_), static_cast<const void*>(keysAndValues), 2 * pairs * sizeof(Value));
            for (std::size_t i = 0; i < 2 * pairs; ++i) ::new (static_cast<void*>(keysAndValues + i)) Value();
            size_ = static_cast<std::uint32_t>(pairs);
            return;
        }
    }
    for (std::size_t i = 0; i < pairs; ++i)
        insert_or_assign(std::move(keysAndValues[2 * i]), std::move(keysAndValues[2 * i + 1]));
}

// Both arguments are taken by value, so one copied from this map's own entries survives a
// reallocation. An existing key keeps its position and its original key object.
void ValueMap::insert_or_assign(Value key, Value value) {
    const std::size_t i = locate(key);
    if (i != npos) {
        data_[i].second = std::move(value);
        return;
    }
    append(std::move(key), std::move(value));
    if (size_ <= kScanLimit) return;
    // With 256 slots, the 129th entry makes 258 exceed them and forces a rebuild; up to then the
    // new entry is added alone.
    if (!index_ || 2 * static_cast<std::size_t>(size_) > slots()) rebuildIndex();
    else indexEntry(size_ - 1);
}

std::size_t ValueMap::erase(const Value& key) {
    const std::size_t i = locate(key);
    if (i == npos) return 0;
    // Closes the gap to keep the order. Later entries change position, so the index is rebuilt, or
    // dropped once the map is back at kScanLimit.
    std::move(data_ + i + 1, data_ + size_, data_ + i);
    std::destroy_at(data_ + size_ - 1);
    --size_;
    if (index_) rebuildIndex();
    return 1;
}

// Does not check for an equal key; the caller must know it is absent.
void ValueMap::insert_at_position(const_iterator position, value_type entry) {
    // Turned into an offset first, because growing the array would invalidate the iterator.
    const std::size_t at = static_cast<std::size_t>(position - data_);
    ensureRoomForOneMore();
    if (at == size_) {
        ::new (static_cast<void*>(data_ + size_)) value_type(std::move(entry));
    } else {
        ::new (static_cast<void*>(data_ + size_)) value_type(std::move(data_[size_ - 1]));
        // The slot past the end is raw memory, so the last entry was constructed there and the
        // rest are assigned. Inserting at 1 in a, b, c puts c in 3, b in 2 and the new entry in 1.
        std::move_backward(data_ + at, data_ + size_ - 1, data_ + size_);
        data_[at] = std::move(entry);
    }
    ++size_;
    if (index_ || size_ > kScanLimit) rebuildIndex();
}

// Keeps the storage and its capacity, lent or owned, for the next fill.
void ValueMap::clear() {
    destroyEntries();
    dropIndex();
}

}  // namespace kx
