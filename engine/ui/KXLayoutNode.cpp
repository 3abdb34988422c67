#include "engine/ui/KXLayoutNode.h"

namespace kx {

KX_CLASS(KXLayoutNode, kx::Object) {
    c.field("weight", &KXLayoutNode::weight_);
    c.field("verticalWeight", &KXLayoutNode::verticalWeight_);
    c.conforms(kKXSerializeInfo);
}

const std::vector<std::string>& KXLayoutNode::serializableProperties() const {
    static const std::vector<std::string> keys{"weight", "verticalWeight"};
    return keys;
}

}  // namespace kx
