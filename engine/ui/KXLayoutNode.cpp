#include "engine/ui/KXLayoutNode.h"

namespace kx {

KX_CLASS(KXLayoutNode, kx::Object) {
    c.field("weight", &KXLayoutNode::weight_);
    c.field("verticalWeight", &KXLayoutNode::verticalWeight_);
    c.conforms(kKXSerializeInfo);
}

const std::vector<std::string>& KXLayoutNode::serializableProperties() const {
    // Never destroyed: configurations are read and written on threads the application detached,
    // which may run while static objects are torn down at exit.
    static const auto& keys = *new std::vector<std::string>{"weight", "verticalWeight"};
    return keys;
}

}  // namespace kx
