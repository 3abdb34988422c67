/*
 * Checks the two-way mapping between enum numbers and names held in an array, the class names
 * reported for values, and key lookups that go beyond an object's own entries. Most tests walk a
 * table of cases and stream the value or key into the failure message, so a failing row can be
 * identified. The last test builds a pass from serialized data and reads its fields by key.
 */
#include <gtest/gtest.h>

#include "engine/foundation/KXOrderedDictionary.h"
#include "engine/foundation/NSArrayAdditions.h"
#include "engine/foundation/NSObjectAdditions.h"
#include "platform/device/Pass.h"
#include "platform/foundation/PropertyList.h"
#include "platform/runtime/KeyValueCoding.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Exception.h"

namespace A = kx::NSArrayAdditions;
namespace O = kx::NSObjectAdditions;
using kx::Value;

TEST(NSArrayAdditions, EnumNamesBothWays) {
    auto names = kx::Array::of({"none", "left", "right", "left"});
    EXPECT_EQ(A::stringWithEnum(*names, 2), Value("right"));
    try {
        // Four names give indexes 0 to 3, so 4 is the first one out of range. The next line is
        // reached only if nothing was thrown.
        A::stringWithEnum(*names, 4);
        ADD_FAILURE() << "no exception past the end";
    } catch (const kx::Exception& e) {
        EXPECT_EQ(e.name(), kx::kNSRangeException);
    }

    struct Case {
        Value value;
        // Expected result when 7 is passed as the fallback. No name has index 7, so a miss can't
        // be mistaken for a match.
        std::size_t withDefault7;
        // Expected result without a fallback argument: a miss gives 0, the same as finding "none",
        // so callers can't tell the two apart.
        std::size_t plain;
    } cases[] = {
        {"none", 0, 0},
        {"left", 1, 1},  // the first of equal names
        {"right", 2, 2},
        {"center", 7, 0},
        {"LEFT", 7, 0},  // names match exactly
        {Value(), 7, 0},
        {Value::null(), 7, 0},
        {1, 7, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(A::enumFromString(*names, c.value, 7), c.withDefault7) << c.value.description();
        EXPECT_EQ(A::enumFromString(*names, c.value), c.plain) << c.value.description();
    }
    EXPECT_EQ(A::enumFromString(*kx::Array::make(), Value("x"), 3), 3u);
}

TEST(NSObjectAdditions, ClassNames) {
    // An empty Value has an empty class name, while the explicit null value has a class of its
    // own, NSNull.
    struct Case {
        Value value;
        const char* name;
    } cases[] = {
        {"text", "NSString"},
        {3, "NSNumber"},
        {kx::Date{0}, "NSDate"},
        {Value::null(), "NSNull"},
        {kx::Array::make(), "NSArray"},
        {kx::Dictionary::make(), "NSDictionary"},
        {kx::KXOrderedDictionary::make(), "KXOrderedDictionary"},
        {Value(), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(O::className(c.value), c.name) << c.value.description();
}

TEST(NSObjectAdditions, ExtendedValueForKey) {
    // This dictionary has neither special key, so lookups of className and description must fall
    // back to the object itself; the next one holds both, and its entries must win.
    auto plain = kx::Dictionary::of({{"title", "Hello"}});
    auto withEntries = kx::Dictionary::of({{"className", "Custom"}, {"description", "Mine"}});
    struct Case {
        Value object;
        const char* key;
        Value expected;
    } cases[] = {
        {plain, "title", "Hello"},
        {plain, "className", "NSDictionary"},  // no entry: the class name
        {plain, "description", Value(plain).description()},
        {plain, "other", Value()},
        {withEntries, "className", "Custom"},  // an entry wins
        {withEntries, "description", "Mine"},
        {kx::KXOrderedDictionary::make(), "className", "KXOrderedDictionary"},
        {"text", "className", "NSString"},
        {"text", "description", "text"},
        {Value::null(), "className", "NSNull"},
        {Value(), "className", Value()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(O::extendedValueForKey(c.object, c.key), c.expected) << c.object.className() << " " << c.key;
}

TEST(NSObjectAdditions, ExtendedValueForUnknownKeyStillThrows) {
    try {
        // A string has no entry to miss: unlike the dictionary above, where "other" reads as
        // empty, an unknown key here must throw.
        O::extendedValueForKey(Value("text"), "nonsense");
        ADD_FAILURE() << "no exception for an unknown key";
    } catch (const kx::Exception& e) {
        EXPECT_EQ(e.name(), kx::kNSUndefinedKeyException);
    }
}

// Key lookups on a pass read its fields by their keys: in its style's field lists or at the top
// level; a key no field has reads as nothing rather than failing.
TEST(PKPassAdditions, KeysReadTheFieldsOfAPass) {
    // Builds one field entry; a lookup matches its "key" and returns its "value", so "gate" gives
    // "D7".
    auto field = [](const char* key, Value value) { return Value(kx::Dictionary::of({{"key", key}, {"value", value}})); };
    auto file = kx::Dictionary::of({
        {"passTypeIdentifier", "pass.com.example"},
        {"serialNumber", "SN-1"},
        {"boardingPass", Value(kx::Dictionary::of({
                             {"primaryFields", Value(kx::Array::of({field("origin", "AMS")}))},
                             {"auxiliaryFields", Value(kx::Array::of({field("gate", "D7"), field("seat", 12)}))},
                         }))},
        {"backFields", Value(kx::Array::of({field("terms", "None")}))},
    });
    kx::Ref<kx::Error> error;
    // The dictionary is written out as a property list and parsed again, so the number 12 for
    // "seat" must survive that round trip.
    auto pass = plat::Pass::withData(*plat::PropertyList::write(Value(file)), &error);
    // Stops the test here on a failed parse, since the loop below dereferences the pass.
    ASSERT_TRUE(pass);
    const struct {
        const char* key;
        Value expected;
    } cases[] = {
        {"origin", "AMS"}, {"gate", "D7"}, {"seat", 12}, {"terms", "None"}, {"nowhere", Value()},
        {"serialNumber", "SN-1"},  // a property of the pass itself
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pass->valueForKey(c.key), c.expected) << c.key;
        // A key path of a single key must give the same result as the direct lookup.
        EXPECT_EQ(kx::valueForKeyPath(Value(pass), c.key), c.expected) << c.key;
    }
}
