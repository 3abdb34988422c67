#include "engine/config/KXDataSourceDefinition.h"

namespace kx {

KX_CLASS(KXDataSourceDefinition, kx::Object) {
    c.field("uid", &KXDataSourceDefinition::uid_);
    c.field("className", &KXDataSourceDefinition::className_);
    c.field("recreateOnReload", &KXDataSourceDefinition::recreateOnReload_);
    c.readonlyField("properties", &KXDataSourceDefinition::properties_);
    c.conforms(kKXSerializeInfo);
}

const std::vector<std::string>& KXDataSourceDefinition::serializableProperties() const {
    // Never destroyed: configurations are read and written on threads the application detached,
    // which may run while static objects are torn down at exit.
    static const auto& keys = *new std::vector<std::string>{"uid", "className", "recreateOnReload", "properties"};
    return keys;
}

}  // namespace kx
