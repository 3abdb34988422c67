#include "engine/ui/KXLayoutRoot.h"

#include "engine/ui/KXLayoutNode.h"

namespace kx {

KX_CLASS(KXLayoutRoot, kx::Object) {
    c.field("uid", &KXLayoutRoot::uid_);
    c.field("root", &KXLayoutRoot::root_);
    c.field("xOrigin", &KXLayoutRoot::xOrigin_);
    c.field("yOrigin", &KXLayoutRoot::yOrigin_);
    c.field("width", &KXLayoutRoot::width_);
    c.field("height", &KXLayoutRoot::height_);
    c.field("marginLeft", &KXLayoutRoot::marginLeft_);
    c.field("marginRight", &KXLayoutRoot::marginRight_);
    c.field("marginTop", &KXLayoutRoot::marginTop_);
    c.field("marginBottom", &KXLayoutRoot::marginBottom_);
    c.field("expandRight", &KXLayoutRoot::expandRight_);
    c.field("expandDown", &KXLayoutRoot::expandDown_);
    c.conforms(kKXSerializeInfo);
}

const std::vector<std::string>& KXLayoutRoot::serializableProperties() const {
    // Never destroyed: configurations are read and written on threads the application detached,
    // which may run while static objects are torn down at exit.
    static const auto& keys = *new std::vector<std::string>{"uid",        "root",        "xOrigin",   "yOrigin",
                                                            "width",      "height",      "marginLeft", "marginRight",
                                                            "marginTop",  "marginBottom", "expandRight", "expandDown"};
    return keys;
}

}  // namespace kx
