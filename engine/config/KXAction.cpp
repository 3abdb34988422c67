#include "engine/config/KXAction.h"

namespace kx {

KX_CLASS(KXAction, kx::Object) {
    c.field("uid", &KXAction::uid_);
    c.field("type", &KXAction::type_);
    c.readonlyField("properties", &KXAction::properties_);
    c.readonlyField("prompts", &KXAction::prompts_);
    c.readonlyField("lookups", &KXAction::lookups_);
    c.field("approveActionTitle", &KXAction::approveActionTitle_);
    c.field("approveAction", &KXAction::approveAction_);
    c.conforms(kKXSerializeInfo);
}

const std::vector<std::string>& KXAction::serializableProperties() const {
    // Never destroyed: configurations are read and written on threads the application detached,
    // which may run while static objects are torn down at exit.
    static const auto& keys = *new std::vector<std::string>{"uid",     "type",      "properties",   "prompts",
                                                            "lookups", "approveActionTitle", "approveAction"};
    return keys;
}

}  // namespace kx
