/*
 * Checks that the ordered dictionary behaves as a mutable Dictionary while keeping its keys in
 * insertion order. The main test replays tables of set, remove and insert steps on a fresh
 * dictionary, then compares the key order read through allKeys and through keyAtIndex; the others
 * cover class identity, copying and the printed form.
 */
#include <gtest/gtest.h>

#include "engine/foundation/KXOrderedDictionary.h"
#include "platform/runtime/Class.h"

using kx::KXOrderedDictionary;
using kx::Value;

namespace {

// Takes the base type, so the order checked is the one callers see through the plain Dictionary
// interface.
std::vector<std::string> keysOf(const kx::Dictionary& d) {
    std::vector<std::string> out;
    for (const auto& k : d.allKeys()) out.push_back(k.str());
    return out;
}

TEST(KXOrderedDictionary, IsAMutableDictionary) {
    auto d = KXOrderedDictionary::make();
    Value v(d);
    EXPECT_TRUE(v.isDictionary());
    EXPECT_TRUE(v.dictionary()->isMutable());
    EXPECT_TRUE(d->isKindOf(kx::Dictionary::staticClass()));
    EXPECT_EQ(kx::Class::named("KXOrderedDictionary"), &KXOrderedDictionary::staticClass());
    auto copy = d->copy();
    EXPECT_TRUE(copy->isMutable());
    copy->setObjectForKey(1, "x");  // does not throw
    // The copy has its own storage: the key added to it leaves the source empty.
    EXPECT_EQ(d->count(), 0u);
}

TEST(KXOrderedDictionary, KeepsOrderUnderInsertReplaceAndRemove) {
    struct Step {
        enum { Set, Remove, Insert } op;
        const char* key;
        // The table checks key order only, so these values are never compared; the replaced value
        // is checked after the loop.
        int value;
        // Read only by Insert; the other steps pass 0.
        std::size_t index;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::vector<std::string> keys;
    };
    const std::vector<Case> cases = {
        {"set b a b", {{Step::Set, "b", 1, 0}, {Step::Set, "a", 2, 0}, {Step::Set, "b", 3, 0}}, {"b", "a"}},
        {"remove then set moves to end",
         {{Step::Set, "a", 1, 0}, {Step::Set, "b", 2, 0}, {Step::Remove, "a", 0, 0}, {Step::Set, "a", 3, 0}},
         {"b", "a"}},
        {"insert existing at front",
         {{Step::Set, "a", 1, 0}, {Step::Set, "b", 2, 0}, {Step::Set, "c", 3, 0}, {Step::Insert, "c", 4, 0}},
         {"c", "a", "b"}},
        {"insert new in the middle", {{Step::Set, "a", 1, 0}, {Step::Set, "b", 2, 0}, {Step::Insert, "x", 9, 1}}, {"a", "x", "b"}},
        {"insert at end after removal", {{Step::Set, "a", 1, 0}, {Step::Set, "b", 2, 0}, {Step::Insert, "a", 5, 1}}, {"b", "a"}},
    };
    for (const auto& c : cases) {
        auto d = KXOrderedDictionary::make();
        for (const auto& s : c.steps) {
            if (s.op == Step::Set) d->setObjectForKey(s.value, s.key);
            else if (s.op == Step::Remove) d->removeObjectForKey(Value(s.key));
            else d->insertObjectForKeyAtIndex(s.value, s.key, s.index);
        }
        EXPECT_EQ(keysOf(*d), c.keys) << c.what;
        for (std::size_t i = 0; i < c.keys.size(); ++i) EXPECT_EQ(d->keyAtIndex(i), Value(c.keys[i])) << c.what;
    }
    auto d = KXOrderedDictionary::make();
    d->setObjectForKey(1, "b");
    d->setObjectForKey(2, "a");
    d->setObjectForKey(3, "b");
    EXPECT_EQ(d->objectForKey("b"), Value(3));
    EXPECT_EQ(d->reverseKeys(), (std::vector<Value>{"a", "b"}));
    EXPECT_THROW(d->keyAtIndex(2), kx::Exception);
    // With two entries, index 2 would still mean the end, so 3 is the first index out of range for
    // a new key.
    EXPECT_THROW(d->insertObjectForKeyAtIndex(1, "z", 3), kx::Exception);
}

TEST(KXOrderedDictionary, DescribesEntriesInOrder) {
    auto empty = KXOrderedDictionary::make();
    // One indent level is four spaces, put before both braces even when there are no entries.
    EXPECT_EQ(empty->descriptionWithIndent(1), "    {\n    }\n");
    auto d = KXOrderedDictionary::make();
    d->setObjectForKey("x y", "z");
    d->setObjectForKey(2, "a");
    // z comes before a, so entries are printed unsorted.
    EXPECT_EQ(d->descriptionWithIndent(0), "{\n    z = x y;\n    a = 2;\n}\n");
    EXPECT_EQ(Value(d).description(), "{\n    z = x y;\n    a = 2;\n}\n");
    // A plain string ignores the indent and gets no newline.
    EXPECT_EQ(kx::DescriptionForObject(Value("s"), 3), "s");
}

}  // namespace
