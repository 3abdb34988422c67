#include "engine/ui/KXLayoutSplit.h"

namespace kx {

KX_CLASS(KXLayoutSplit, KXLayoutNode) {
    c.field("verticalSplit", &KXLayoutSplit::verticalSplit_);
    c.field("children", &KXLayoutSplit::children_);
    c.conforms(kKXSerializeInfo);
}

const std::vector<std::string>& KXLayoutSplit::serializableProperties() const {
    static const std::vector<std::string> keys{"weight", "verticalWeight", "verticalSplit", "children"};
    return keys;
}

}  // namespace kx
