#include "engine/ui/KXLayoutPanel.h"

namespace kx {

KX_CLASS(KXLayoutPanel, KXLayoutLeaf) {
    c.field("xOrigin", &KXLayoutPanel::xOrigin_);
    c.field("yOrigin", &KXLayoutPanel::yOrigin_);
    c.field("expandRight", &KXLayoutPanel::expandRight_);
    c.field("expandDown", &KXLayoutPanel::expandDown_);
    c.conforms(kKXSerializeInfo);
}

const std::vector<std::string>& KXLayoutPanel::serializableProperties() const {
    // Never destroyed: configurations are read and written on threads the application detached,
    // which may run while static objects are torn down at exit.
    static const auto& keys = *new std::vector<std::string>{
        "weight",       "verticalWeight",    "uid",     "marginLeft", "marginRight", "marginTop",
        "marginBottom", "displayDefinition", "xOrigin", "yOrigin",    "expandRight", "expandDown"};
    return keys;
}

}  // namespace kx
