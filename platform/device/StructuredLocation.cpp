/*
 * Registers the place class under its platform name, with its title, coordinates and radius both
 * readable and writable by name.
 */
#include "platform/device/StructuredLocation.h"

namespace plat {

KX_CLASS_NAMED(StructuredLocation, "EKStructuredLocation", kx::Object) {
    c.field("title", &StructuredLocation::title);
    c.field("latitude", &StructuredLocation::latitude);
    c.field("longitude", &StructuredLocation::longitude);
    c.field("radius", &StructuredLocation::radius);
}

StructuredLocation::~StructuredLocation() = default;

}  // namespace plat
