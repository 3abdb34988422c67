#include "engine/data/SampleDataNode.h"

#include "platform/runtime/Array.h"

namespace kx {

KX_CLASS(SampleDataNode, kx::Object) {
    c.field("name", &SampleDataNode::name);
    c.field("name2", &SampleDataNode::name2);
    c.field("description", &SampleDataNode::description);
    c.field("description2", &SampleDataNode::description2);
    c.field("imageUrl", &SampleDataNode::imageUrl);
    c.field("imageUrl2", &SampleDataNode::imageUrl2);
    c.field("intNumber", &SampleDataNode::intNumber);
    c.field("intNumber2", &SampleDataNode::intNumber2);
    c.readonlyField("children", &SampleDataNode::children);
    c.conforms(kKXSerializeInfo);
}

SampleDataNode::SampleDataNode() : children(Array::make()) {}

const std::vector<std::string>& SampleDataNode::serializableProperties() const {
    // Never destroyed: configurations are read and written on threads the application detached,
    // which may run while static objects are torn down at exit.
    static const auto& keys = *new std::vector<std::string>{
        "name", "name2", "description", "description2", "imageUrl", "imageUrl2", "intNumber", "intNumber2", "children"};
    return keys;
}

}  // namespace kx
