#pragma once
// A mutable dictionary that lists its keys in the order they were first added, with
// positional insertion; JSON objects are read into it so that member order survives.
#include <string>
#include <vector>

#include "platform/runtime/Dictionary.h"

namespace kx {

class BlockArena;

class KXOrderedDictionary : public Dictionary {
public:
    static const Class& staticClass();
    const Class& classInfo() const override { return staticClass(); }

    KXOrderedDictionary() : Dictionary(true) {}
    explicit KXOrderedDictionary(Map entries) : Dictionary(std::move(entries), true) {}
    static Ref<KXOrderedDictionary> make() { return std::make_shared<KXOrderedDictionary>(); }
    static Ref<KXOrderedDictionary> make(Map entries) { return std::make_shared<KXOrderedDictionary>(std::move(entries)); }
    // From `count` keys and values alternating (moved from), in one block with its entries, cut
    // from `arena` when given; a repeated key keeps its first place and takes its last value.
    // `oneBoxPerText` as ValueMap::assignAlternating has it.
    static Ref<KXOrderedDictionary> makeFromAlternating(Value* keysAndValues, std::size_t count,
                                                        BlockArena* arena = nullptr, bool oneBoxPerText = false);
    explicit KXOrderedDictionary(const TrailingRoom& room) : Dictionary(room, true) {}

    // Moves an existing key: it is removed first, then inserted at `index` (counted after the
    // removal). Throws NSRangeException when `index` is past the end.
    void insertObjectForKeyAtIndex(Value value, Value key, std::size_t index);
    // Throws NSRangeException when `index` is not below the count.
    const Value& keyAtIndex(std::size_t index) const;
    std::vector<Value> reverseKeys() const;

    // A copy stays mutable (and ordered).
    Ref<Dictionary> copy() const override;

    // "{", one "key = value;" line per entry in order, "}" and a line feed, at `level` steps of
    // four spaces.
    std::string descriptionWithIndent(unsigned level) const override;
    std::string descriptionText() const override { return descriptionWithIndent(0); }
};

// A string stands for itself; objects describe themselves at the given level.
std::string DescriptionForObject(const Value& object, unsigned level);

}  // namespace kx
