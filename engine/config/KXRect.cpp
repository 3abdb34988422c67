#include "engine/config/KXRect.h"

namespace kx {

KX_CLASS(KXRect, kx::Object) {
    c.field("x", &KXRect::x);
    c.field("y", &KXRect::y);
    c.field("width", &KXRect::width);
    c.field("height", &KXRect::height);
    c.conforms(kKXSerializeInfo);
}

Ref<KXRect> KXRect::rectFromCGRect(const plat::Rect& rect) {
    auto r = std::make_shared<KXRect>();
    r->setFromCGRect(rect);
    return r;
}

void KXRect::setFromCGRect(const plat::Rect& rect) {
    x = static_cast<float>(rect.origin.x);
    y = static_cast<float>(rect.origin.y);
    width = static_cast<float>(rect.size.width);
    height = static_cast<float>(rect.size.height);
}

const std::vector<std::string>& KXRect::serializableProperties() const {
    // Never destroyed: configurations are read and written on threads the application detached,
    // which may run while static objects are torn down at exit.
    static const auto& keys = *new std::vector<std::string>{"x", "y", "width", "height"};
    return keys;
}

}  // namespace kx
