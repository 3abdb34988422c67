#include "engine/data/KXOScr.h"

namespace kx {

KX_CLASS(KXOScr, kx::Object) {
    c.field("ostringId", &KXOScr::ostringId_);
    c.readonlyField("inputs", &KXOScr::inputs_);
    c.conforms(kKXSerializeInfo);
}

const std::vector<std::string>& KXOScr::serializableProperties() const {
    static const std::vector<std::string> keys{"ostringId", "inputs"};
    return keys;
}

}  // namespace kx
