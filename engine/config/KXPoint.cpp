#include "engine/config/KXPoint.h"

namespace kx {

KX_CLASS(KXPoint, kx::Object) {
    c.field("x", &KXPoint::x);
    c.field("y", &KXPoint::y);
    c.conforms(kKXSerializeInfo);
}

Ref<KXPoint> KXPoint::pointWithXAndY(float x, float y) {
    auto p = std::make_shared<KXPoint>();
    p->x = x;
    p->y = y;
    return p;
}

Ref<KXPoint> KXPoint::pointFromCGPoint(plat::Point point) {
    return pointWithXAndY(static_cast<float>(point.x), static_cast<float>(point.y));
}

const std::vector<std::string>& KXPoint::serializableProperties() const {
    // Never destroyed: configurations are read and written on threads the application detached,
    // which may run while static objects are torn down at exit.
    static const auto& keys = *new std::vector<std::string>{"x", "y"};
    return keys;
}

}  // namespace kx
