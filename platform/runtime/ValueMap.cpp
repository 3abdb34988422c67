#include "platform/runtime/ValueMap.h"

#include <type_traits>

namespace kx {

namespace {

bool sameKey(const Value& a, const Value& b) {
    const std::string* x = a.string();
    const std::string* y = b.string();
    if (x && y) return *x == *y;
    return a == b;
}

}  // namespace

template <class Key>
std::size_t ValueMap::locate(const Key& key) const {
    const ValueEqual equal;
    if (index_.empty()) {
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if constexpr (std::is_same_v<Key, Value>) {
                if (sameKey(entries_[i].first, key)) return i;
            } else {
                if (equal(entries_[i].first, key)) return i;
            }
        }
        return npos;
    }
    const std::size_t mask = index_.size() - 1;
    for (std::size_t slot = ValueHash{}(key) & mask;; slot = (slot + 1) & mask) {
        const std::uint32_t e = index_[slot];
        if (e == 0) return npos;
        if (equal(entries_[e - 1].first, key)) return e - 1;
    }
}

template std::size_t ValueMap::locate<Value>(const Value&) const;
template std::size_t ValueMap::locate<std::string_view>(const std::string_view&) const;

void ValueMap::indexEntry(std::size_t i) {
    const std::size_t mask = index_.size() - 1;
    std::size_t slot = entries_[i].first.hash() & mask;
    while (index_[slot] != 0) slot = (slot + 1) & mask;
    index_[slot] = static_cast<std::uint32_t>(i + 1);
}

void ValueMap::rebuildIndex() {
    index_.clear();
    if (entries_.size() <= kScanLimit) {
        index_.shrink_to_fit();
        return;
    }
    std::size_t slots = 16;
    while (slots < 2 * entries_.size()) slots *= 2;
    index_.assign(slots, 0);
    for (std::size_t i = 0; i < entries_.size(); ++i) indexEntry(i);
}


void ValueMap::assign(std::vector<value_type> entries) {
    clear();
    // Small maps (nearly all) are checked pair by pair; larger ones through the index, which
    // they need anyway.
    bool distinct = true;
    if (entries.size() <= kScanLimit) {
        for (std::size_t i = 1; i < entries.size() && distinct; ++i)
            for (std::size_t j = 0; j < i && distinct; ++j) distinct = !sameKey(entries[i].first, entries[j].first);
        if (distinct) {
            entries_ = std::move(entries);
            return;
        }
    }
    entries_.reserve(entries.size());
    for (auto& [k, v] : entries) insert_or_assign(std::move(k), std::move(v));
    if (entries_.capacity() > entries_.size()) entries_.shrink_to_fit();
}

void ValueMap::insert_or_assign(Value key, Value value) {
    const std::size_t i = locate(key);
    if (i != npos) {
        entries_[i].second = std::move(value);
        return;
    }
    entries_.emplace_back(std::move(key), std::move(value));
    if (entries_.size() <= kScanLimit) return;
    if (index_.empty() || 2 * entries_.size() > index_.size()) rebuildIndex();
    else indexEntry(entries_.size() - 1);
}

std::size_t ValueMap::erase(const Value& key) {
    const std::size_t i = locate(key);
    if (i == npos) return 0;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
    if (!index_.empty()) rebuildIndex();
    return 1;
}

void ValueMap::insert_at_position(const_iterator position, value_type entry) {
    entries_.insert(position, std::move(entry));
    if (!index_.empty() || entries_.size() > kScanLimit) rebuildIndex();
}

void ValueMap::clear() {
    entries_.clear();
    index_.clear();
}

}  // namespace kx
