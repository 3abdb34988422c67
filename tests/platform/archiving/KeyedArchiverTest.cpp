/*
 * Sends a small tree of objects through the keyed archiver and back, and checks what the archiver
 * and unarchiver refuse. The test's own node class writes its fields under text keys and reads
 * them back under the same keys, with containers and nested nodes handled by the coder. Refusals
 * come back as empty or null results, and the archiver can also fill in an error text.
 */
#include "platform/foundation/KeyedArchiver.h"

#include <gtest/gtest.h>

#include "platform/runtime/Array.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Dictionary.h"

namespace {

// A small archivable record holding a name, a number and children of its own kind.
class ArchiveNode : public kx::Object, public plat::Coding {
public:
    static const kx::Class& staticClass();
    const kx::Class& classInfo() const override { return staticClass(); }

    std::string name;
    double weight = 0;
    bool flag = false;
    kx::Ref<kx::Array> children;
    // Refuses archives without a name.
    void encodeWithCoder(plat::KeyedArchiver& coder) const override {
        // The keys here and in initWithCoder have to match; a number stored under another key
        // would silently read as zero.
        coder.encodeObject(kx::Value(name), "name");
        coder.encodeDouble(weight, "weight");
        coder.encodeBool(flag, "flag");
        // A node without children writes no such key at all.
        if (children) coder.encodeObject(kx::Value(children), "children");
    }
    bool initWithCoder(plat::KeyedUnarchiver& coder) override {
        // An empty name is still encoded, so this refuses only an archive that lacks the key.
        // Returning false makes the whole decode give null.
        if (!coder.containsValueForKey("name")) return false;
        name = coder.decodeObjectForKey("name").str();
        weight = coder.decodeDoubleForKey("weight");
        flag = coder.decodeBoolForKey("flag");
        children = coder.decodeObjectForKey("children").array();
        return true;
    }
};

// Ties the class to its name, which is how a "$class" entry in an archive refers to it.
KX_CLASS(ArchiveNode, kx::Object) {}

// The flag stays false and children stays null unless the caller sets them.
kx::Ref<ArchiveNode> node(std::string name, double weight) {
    auto n = std::make_shared<ArchiveNode>();
    n->name = std::move(name);
    n->weight = weight;
    return n;
}

}  // namespace

TEST(KeyedArchiver, NestedObjectsInContainersRoundTrip) {
    auto root = node("root", 1.5);
    root->flag = true;
    // Puts a node inside a dictionary that itself sits in an array, so that nested objects have to
    // be found through both kinds of container.
    auto extra = kx::Dictionary::of({{kx::Value("leaf"), kx::Value(node("leaf", 3))}, {kx::Value("n"), kx::Value(7)}});
    root->children = kx::Array::of({kx::Value(node("a", 2)), kx::Value(extra), kx::Value("text")});

    auto data = plat::KeyedArchiver::archivedDataWithRootObject(root);
    ASSERT_TRUE(data);
    // The unarchiver returns a general object, so the cast also checks that the right class was
    // made.
    auto back = std::dynamic_pointer_cast<ArchiveNode>(plat::KeyedUnarchiver::unarchiveObjectWithData(*data));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, "root");
    EXPECT_EQ(back->weight, 1.5);
    EXPECT_TRUE(back->flag);
    ASSERT_EQ(back->children->count(), 3u);
    EXPECT_EQ(back->children->objectAtIndex(0).as<ArchiveNode>()->weight, 2);
    auto dict = back->children->objectAtIndex(1).dictionary();
    EXPECT_EQ(dict->objectForKey("leaf").as<ArchiveNode>()->name, "leaf");
    EXPECT_EQ(dict->objectForKey("n"), kx::Value(7));
    EXPECT_EQ(back->children->objectAtIndex(2), kx::Value("text"));
}

TEST(KeyedArchiver, WhatCannotBeArchivedOrRestored) {
    std::string error;
    // A plain object that does not archive itself.
    EXPECT_FALSE(plat::KeyedArchiver::archivedDataWithRootObject(kx::Dictionary::make(), &error));
    EXPECT_NE(error.find("cannot be archived"), std::string::npos);
    // The object that cannot be archived sits below a valid root. It fails the whole archive
    // instead of being left out.
    auto root = node("root", 0);
    root->children = kx::Array::of({kx::Value(kx::Ref<kx::Object>(std::make_shared<kx::Object>()))});
    EXPECT_FALSE(plat::KeyedArchiver::archivedDataWithRootObject(root, &error));

    // Unknown classes, refusing objects and foreign data give nothing.
    auto unknown = kx::Dictionary::of({{kx::Value("$class"), kx::Value("NoSuchClass")}});
    EXPECT_EQ(plat::KeyedUnarchiver::decodeRoot(kx::Value(unknown)), nullptr);
    // The class is the node class, but there is no "name" key, so initWithCoder returns false.
    auto nameless = kx::Dictionary::of({{kx::Value("$class"), kx::Value("ArchiveNode")}});
    EXPECT_EQ(plat::KeyedUnarchiver::decodeRoot(kx::Value(nameless)), nullptr);
    auto notCoding = kx::Dictionary::of({{kx::Value("$class"), kx::Value("NSDictionary")}});
    EXPECT_EQ(plat::KeyedUnarchiver::decodeRoot(kx::Value(notCoding)), nullptr);
    EXPECT_EQ(plat::KeyedUnarchiver::unarchiveObjectWithData(kx::Data::fromString("<plist></plist>")), nullptr);

    // Scalars of a missing or non-numeric key read as zero.
    plat::KeyedUnarchiver coder(kx::Dictionary::of({{kx::Value("s"), kx::Value("12")}}));
    // The text "12" is not parsed as a number. A zero can therefore mean missing, not numeric or
    // really zero, and containsValueForKey is what tells a missing key apart.
    EXPECT_EQ(coder.decodeIntegerForKey("s"), 0);
    EXPECT_EQ(coder.decodeDoubleForKey("missing"), 0);
    EXPECT_FALSE(coder.decodeBoolForKey("missing"));
}
