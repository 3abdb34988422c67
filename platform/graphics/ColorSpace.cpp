#include "platform/graphics/ColorSpace.h"

#include "platform/runtime/Class.h"

namespace plat {

KX_CLASS_NAMED(ColorSpace, "CGColorSpace", kx::Object) {}

kx::Ref<ColorSpace> ColorSpace::deviceRGB() {
    static const kx::Ref<ColorSpace> space = std::make_shared<ColorSpace>("DeviceRGB");
    return space;
}

}  // namespace plat
