#include "engine/ui/KXLayoutSplit.h"

namespace kx {

KX_CLASS(KXLayoutSplit, KXLayoutNode) {
    c.field("verticalSplit", &KXLayoutSplit::verticalSplit_);
    c.field("children", &KXLayoutSplit::children_);
    c.conforms(kKXSerializeInfo);
}

const std::vector<std::string>& KXLayoutSplit::serializableProperties() const {
    // Never destroyed: configurations are read and written on threads the application detached,
    // which may run while static objects are torn down at exit.
    static const auto& keys = *new std::vector<std::string>{"weight", "verticalWeight", "verticalSplit", "children"};
    return keys;
}

Ref<KXLayoutNode> KXLayoutSplit::lastWeightedChild() const {
    Ref<KXLayoutNode> last;
    for (const Value& v : *children_) {
        if (auto n = v.as<KXLayoutNode>(); n && n->weight_ > 0) last = n;
    }
    return last;
}

Ref<KXLayoutNode> KXLayoutSplit::lastVerticalWeightedChild() const {
    Ref<KXLayoutNode> last;
    for (const Value& v : *children_) {
        if (auto n = v.as<KXLayoutNode>(); n && n->verticalWeight_ > 0) last = n;
    }
    return last;
}

}  // namespace kx
