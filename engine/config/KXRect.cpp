#include "engine/config/KXRect.h"

namespace kx {

KX_CLASS(KXRect, kx::Object) {
    c.field("x", &KXRect::x);
    c.field("y", &KXRect::y);
    c.field("width", &KXRect::width);
    c.field("height", &KXRect::height);
    c.conforms(kKXSerializeInfo);
}

const std::vector<std::string>& KXRect::serializableProperties() const {
    static const std::vector<std::string> keys{"x", "y", "width", "height"};
    return keys;
}

}  // namespace kx
