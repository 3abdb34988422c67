#include "engine/config/KXControllerDefinition.h"

namespace kx {

KX_CLASS(KXControllerDefinition, kx::Object) {
    c.field("uid", &KXControllerDefinition::uid_);
    c.field("className", &KXControllerDefinition::className_);
    c.readonlyField("properties", &KXControllerDefinition::properties_);
    c.conforms(kKXSerializeInfo);
}

const std::vector<std::string>& KXControllerDefinition::serializableProperties() const {
    static const std::vector<std::string> keys{"uid", "className", "properties"};
    return keys;
}

}  // namespace kx
