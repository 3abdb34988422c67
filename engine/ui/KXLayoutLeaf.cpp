#include "engine/ui/KXLayoutLeaf.h"

#include "engine/config/KXDisplayDefinition.h"

namespace kx {

KX_CLASS(KXLayoutLeaf, KXLayoutNode) {
    c.field("uid", &KXLayoutLeaf::uid_);
    c.field("marginLeft", &KXLayoutLeaf::marginLeft_);
    c.field("marginRight", &KXLayoutLeaf::marginRight_);
    c.field("marginTop", &KXLayoutLeaf::marginTop_);
    c.field("marginBottom", &KXLayoutLeaf::marginBottom_);
    c.field("displayDefinition", &KXLayoutLeaf::displayDefinition_);
    c.conforms(kKXSerializeInfo);
}

const std::vector<std::string>& KXLayoutLeaf::serializableProperties() const {
    static const std::vector<std::string> keys{"weight",      "verticalWeight", "uid",          "marginLeft",
                                               "marginRight", "marginTop",      "marginBottom", "displayDefinition"};
    return keys;
}

}  // namespace kx
