#pragma once
// A branch of the sample data tree: names, descriptions, images and numbers, most in pairs,
// and its children (nodes or items). The parent is not kept when the tree is saved.
#include <string>
#include <vector>

#include "engine/config/KXSerializeInfo.h"
#include "platform/runtime/Class.h"

namespace kx {

class Array;

class SampleDataNode : public Object, public KXSerializeInfo {
    KX_DECLARE_CLASS(SampleDataNode)

public:
    SampleDataNode();

    Value name, name2, description, description2, imageUrl, imageUrl2, intNumber, intNumber2;
    Ref<Array> children;
    Weak<SampleDataNode> parent;

    const std::vector<std::string>& serializableProperties() const override;
    bool isEqual(const Object& other) const override { return KXRecordIsEqual(*this, other); }
    std::size_t hash() const override { return KXRecordHash(*this); }
    std::string descriptionText() const override { return KXRecordDescription(*this); }
};

}  // namespace kx
