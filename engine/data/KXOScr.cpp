#include "engine/data/KXOScr.h"

namespace kx {

KX_CLASS(KXOScr, kx::Object) {
    c.field("ostringId", &KXOScr::ostringId_);
    c.readonlyField("inputs", &KXOScr::inputs_);
    c.conforms(kKXSerializeInfo);
}

const std::vector<std::string>& KXOScr::serializableProperties() const {
    // Never destroyed: configurations are read and written on threads the application detached,
    // which may run while static objects are torn down at exit.
    static const auto& keys = *new std::vector<std::string>{"ostringId", "inputs"};
    return keys;
}

}  // namespace kx
