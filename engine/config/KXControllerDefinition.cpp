#include "engine/config/KXControllerDefinition.h"

namespace kx {

KX_CLASS(KXControllerDefinition, kx::Object) {
    c.field("uid", &KXControllerDefinition::uid_);
    c.field("className", &KXControllerDefinition::className_);
    c.readonlyField("properties", &KXControllerDefinition::properties_);
    c.conforms(kKXSerializeInfo);
}

const std::vector<std::string>& KXControllerDefinition::serializableProperties() const {
    // Never destroyed: configurations are read and written on threads the application detached,
    // which may run while static objects are torn down at exit.
    static const auto& keys = *new std::vector<std::string>{"uid", "className", "properties"};
    return keys;
}

}  // namespace kx
