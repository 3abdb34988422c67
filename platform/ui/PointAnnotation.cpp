/*
 * Registers the point annotation's runtime class and defines its destructor.
 */
#include "platform/ui/PointAnnotation.h"

namespace plat {

KX_CLASS_NAMED(PointAnnotation, "MKPointAnnotation", MapShape) {}

PointAnnotation::~PointAnnotation() = default;

}  // namespace plat
