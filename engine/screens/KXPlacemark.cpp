/*
 * Registers a pin's colour and item with its class under their names.
 */
#include "engine/screens/KXPlacemark.h"

#include "platform/graphics/Image.h"

namespace kx {

KX_CLASS(KXPlacemark, plat::PointAnnotation) {
    c.field("pinColor", &KXPlacemark::pinColor);
    c.field("item", &KXPlacemark::item);
}

KXPlacemark::~KXPlacemark() = default;

}  // namespace kx
