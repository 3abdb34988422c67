#include "engine/config/KXSize.h"

namespace kx {

KX_CLASS(KXSize, kx::Object) {
    c.field("width", &KXSize::width);
    c.field("height", &KXSize::height);
    c.conforms(kKXSerializeInfo);
}

Ref<KXSize> KXSize::sizeWithWidthAndHeight(float width, float height) {
    auto s = std::make_shared<KXSize>();
    s->width = width;
    s->height = height;
    return s;
}

Ref<KXSize> KXSize::sizeFromCGSize(plat::Size size) {
    return sizeWithWidthAndHeight(static_cast<float>(size.width), static_cast<float>(size.height));
}

const std::vector<std::string>& KXSize::serializableProperties() const {
    // Never destroyed: configurations are read and written on threads the application detached,
    // which may run while static objects are torn down at exit.
    static const auto& keys = *new std::vector<std::string>{"width", "height"};
    return keys;
}

}  // namespace kx
