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
    static const std::vector<std::string> keys{
        "weight",       "verticalWeight",    "uid",     "marginLeft", "marginRight", "marginTop",
        "marginBottom", "displayDefinition", "xOrigin", "yOrigin",    "expandRight", "expandDown"};
    return keys;
}

}  // namespace kx
