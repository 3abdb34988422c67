/*
 * Registers the shape class by name, with title and subtitle as accessors.
 */
#include "platform/ui/MapShape.h"

namespace plat {

KX_CLASS_NAMED(MapShape, "MKShape", kx::Object) {
    c.accessor("title", &MapShape::title, &MapShape::setTitle);
    c.accessor("subtitle", &MapShape::subtitle, &MapShape::setSubtitle);
}

MapShape::~MapShape() = default;

}  // namespace plat
