/*
 * Implements a dictionary keyed by values, with a flag fixed at construction that says whether it
 * may change. The mutating methods call requireMutable first, which throws on an immutable
 * instance, and bulk additions go through setObjectForKey so that its checks on keys and values
 * apply. Key-value coding is layered on the same lookups and setters, falling back to Object for
 * "@" keys and for writes to an immutable dictionary.
 */
#include "platform/runtime/Dictionary.h"

#include <algorithm>

#include "platform/runtime/Class.h"
#include "platform/runtime/Description.h"
#include "platform/runtime/BlockAllocator.h"

namespace kx {

KX_CLASS_NAMED(Dictionary, "NSDictionary", Object) { c.method("count", &Dictionary::count); }

Ref<Dictionary> Dictionary::of(std::initializer_list<std::pair<Value, Value>> entries) {
    // It has to be mutable for setObjectForKey to accept the entries, and it stays so for the
    // caller. A repeated key keeps its last value.
    auto d = make(true);
    for (const auto& [k, v] : entries) d->setObjectForKey(v, k);
    return d;
}

Dictionary::Dictionary(const TrailingRoom& room, bool isMutable) : Object(Tag::Dictionary), mutable_(isMutable) {
    // The division rounds down, so only whole entries are counted in the lent room.
    map_.lendStorage(room.where, room.bytes / sizeof(Map::value_type));
}

void Dictionary::requireMutable(const char* selector) const {
    if (!mutable_)
        throwException(kNSInvalidArgumentException,
                       std::string("-[NSDictionary ") + selector + "]: mutating method sent to immutable object");
}

Value Dictionary::objectForKey(const Value& key) const {
    auto it = map_.find(key);
    // A missing key gives an absent value; setObjectForKey refuses to store absent values, so the
    // two cases do not blur.
    return it == map_.end() ? Value() : it->second;
}

Value Dictionary::objectForKey(std::string_view key) const {
    auto it = map_.find(key);
    return it == map_.end() ? Value() : it->second;
}

std::vector<Value> Dictionary::allKeys() const {
    std::vector<Value> out;
    out.reserve(map_.size());
    for (const auto& [k, v] : map_) out.push_back(k);
    return out;
}

// Walks the map in the same order as allKeys, so the two results match index by index while the
// dictionary is unchanged.
std::vector<Value> Dictionary::allValues() const {
    std::vector<Value> out;
    out.reserve(map_.size());
    for (const auto& [k, v] : map_) out.push_back(v);
    return out;
}

void Dictionary::setObjectForKey(Value value, Value key) {
    requireMutable("setObject:forKey:");
    if (value.isAbsent())
        throwException(kNSInvalidArgumentException, "-[NSMutableDictionary setObject:forKey:]: object cannot be nil (key: " +
                                                         key.description() + ")");
    if (key.isAbsent()) throwException(kNSInvalidArgumentException, "-[NSMutableDictionary setObject:forKey:]: key cannot be nil");
    map_.insert_or_assign(std::move(key), std::move(value));
}

void Dictionary::removeObjectForKey(const Value& key) {
    requireMutable("removeObjectForKey:");
    map_.erase(key);
}

void Dictionary::removeAllObjects() {
    requireMutable("removeAllObjects");
    map_.clear();
}

void Dictionary::addEntriesFromDictionary(const Dictionary& other) {
    requireMutable("addEntriesFromDictionary:");
    Map copy = other.map_;  // other may be this dictionary
    // Entries from the other dictionary replace those already stored under the same key.
    for (auto& [k, v] : copy) setObjectForKey(v, k);
}

Ref<Dictionary> Dictionary::copy() const {
    // The result is immutable even when this dictionary is mutable, and has its own map, so keys
    // added or removed here later do not show in it.
    auto d = std::make_shared<Dictionary>(false);
    d->map_ = map_;
    return d;
}

Ref<Dictionary> Dictionary::mutableCopy() const {
    auto d = std::make_shared<Dictionary>(true);
    d->map_ = map_;
    return d;
}

Value Dictionary::valueForKey(std::string_view key) {
    // "@count" asks Object for "count", the property or method, rather than for an entry. An entry
    // whose key starts with "@" is therefore reached only through objectForKey.
    if (!key.empty() && key.front() == '@') return Object::valueForKey(key.substr(1));
    return objectForKey(key);
}

void Dictionary::setValueForKey(const Value& value, std::string_view key) {
    // An immutable dictionary has no key-value setter: the platform's generic one refuses the key.
    if (!mutable_) return Object::setValueForKey(value, key);
    // An absent value means removal here, whereas setObjectForKey would throw on it.
    if (value.isAbsent()) removeObjectForKey(Value(key));
    else setObjectForKey(value, Value(key));
}

bool Dictionary::isEqual(const Object& other) const {
    if (this == &other) return true;
    if (!other.isDictionaryObject()) return false;
    const auto& o = static_cast<const Dictionary&>(other);
    // With equal sizes and unique keys, finding each entry of this map in the other is enough; no
    // reverse pass is needed. Mutability plays no part in equality.
    if (o.map_.size() != map_.size()) return false;
    for (const auto& [k, v] : map_) {
        auto it = o.map_.find(k);
        if (it == o.map_.end() || !(it->second == v)) return false;
    }
    return true;
}

std::string Dictionary::descriptionWithIndent(unsigned level) const {
    // The platform lists string keys in ascending order; other keys stay in storage order.
    std::vector<const Map::value_type*> entries;
    entries.reserve(map_.size());
    bool allStrings = true;
    for (const auto& e : map_) {
        // Pointers let the entries be sorted without copying them; they hold because nothing here
        // changes the map.
        entries.push_back(&e);
        allStrings = allStrings && e.first.isString();
    }
    // A single non-string key turns sorting off for the whole dictionary, as the comparison reads
    // both keys as strings.
    if (allStrings)
        std::stable_sort(entries.begin(), entries.end(),
                         [](auto* a, auto* b) { return a->first.str() < b->first.str(); });
    // Each level indents by four spaces and elements are described one level deeper. A nested
    // container writes its own indent first, which is why its opening bracket stands several
    // spaces after the equals sign.
    std::string indent(4 * level, ' ');
    std::string out = indent + "{\n";
    for (const auto* e : entries)
        out += indent + "    " + describeElement(e->first, level + 1) + " = " + describeElement(e->second, level + 1) + ";\n";
    out += indent + "}";
    return out;
}

}  // namespace kx
