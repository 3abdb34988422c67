#include <gtest/gtest.h>

#include "platform/runtime/Class.h"

namespace {

// Classes register from their own source files; a layer linked without all of its objects would
// silently lose them. Every class below lives in a file nothing else in this test refers to.
TEST(ClassRegistry, ClassesOfBothLayersAreFoundByName) {
    const char* names[] = {"NSObject", "NSArray", "NSDictionary", "NSError", "NSURL",
                           "NSOperation", "NSOperationQueue", "KXOrderedDictionary"};
    for (const char* name : names) {
        const kx::Class* cls = kx::Class::named(name);
        ASSERT_NE(cls, nullptr) << name;
        EXPECT_EQ(cls->name(), name);
        EXPECT_TRUE(cls->isSubclassOf(kx::Object::staticClass())) << name;
    }
    // Every registered class can be looked up again by its own name.
    for (const kx::Class* cls : kx::Class::all()) EXPECT_EQ(kx::Class::named(cls->name()), cls);
}

}  // namespace
