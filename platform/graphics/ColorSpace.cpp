#include "platform/graphics/ColorSpace.h"

#include "platform/runtime/Class.h"

namespace plat {

KX_CLASS_NAMED(ColorSpace, "CGColorSpace", kx::Object) {}

kx::Ref<ColorSpace> ColorSpace::deviceRGB() {
    // Never destroyed: threads the application detached may draw while static objects are torn down
    // at exit.
    static const auto& space = *new kx::Ref<ColorSpace>(std::make_shared<ColorSpace>("DeviceRGB"));
    return space;
}

}  // namespace plat
