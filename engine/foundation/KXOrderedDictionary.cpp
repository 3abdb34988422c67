#include "engine/foundation/KXOrderedDictionary.h"

#include "platform/runtime/Class.h"
#include "platform/runtime/BlockAllocator.h"

namespace kx {

KX_CLASS(KXOrderedDictionary, Dictionary) {}

Ref<KXOrderedDictionary> KXOrderedDictionary::makeFromAlternating(Value* keysAndValues, std::size_t count,
                                                                   BlockArena* arena, bool oneBoxPerText) {
    TrailingRoom room(count / 2 * sizeof(Map::value_type), arena);
    auto d = std::allocate_shared<KXOrderedDictionary>(BlockAllocator<KXOrderedDictionary>(room), room);
    d->mutableEntries().assignAlternating(keysAndValues, count, oneBoxPerText);
    return d;
}

void KXOrderedDictionary::insertObjectForKeyAtIndex(Value value, Value key, std::size_t index) {
    requireMutable("insertObject:forKey:atIndex:");
    if (value.isAbsent() || key.isAbsent())
        throwException(kNSInvalidArgumentException, "-[KXOrderedDictionary insertObject:forKey:atIndex:]: nil argument");
    Map& map = mutableEntries();
    map.erase(key);
    if (index > map.size())
        throwException(kNSRangeException, "-[KXOrderedDictionary insertObject:forKey:atIndex:]: index " +
                                              std::to_string(index) + " beyond bounds " + std::to_string(map.size()));
    map.insert_at_position(map.begin() + static_cast<std::ptrdiff_t>(index), {std::move(key), std::move(value)});
}

const Value& KXOrderedDictionary::keyAtIndex(std::size_t index) const {
    if (index >= count())
        throwException(kNSRangeException, "-[KXOrderedDictionary keyAtIndex:]: index " + std::to_string(index) +
                                              " beyond bounds " + std::to_string(count()));
    return entries().nth(index)->first;
}

std::vector<Value> KXOrderedDictionary::reverseKeys() const {
    std::vector<Value> keys = allKeys();
    return {keys.rbegin(), keys.rend()};
}

Ref<Dictionary> KXOrderedDictionary::copy() const {
    auto d = make();
    d->addEntriesFromDictionary(*this);
    return d;
}

std::string KXOrderedDictionary::descriptionWithIndent(unsigned level) const {
    std::string indent(4 * level, ' ');
    std::string out = indent + "{\n";
    for (const auto& [k, v] : entries())
        out += indent + "    " + DescriptionForObject(k, level) + " = " + DescriptionForObject(v, level) + ";\n";
    out += indent + "}\n";
    return out;
}

std::string DescriptionForObject(const Value& object, unsigned level) {
    if (const std::string* s = object.string()) return *s;
    if (const auto& o = object.object()) return o->descriptionWithIndent(level);
    return object.description();
}

}  // namespace kx
