/*
 * Registers the base class of recognised objects, whose type identifier is read-only by name.
 */
#include "platform/device/MetadataObject.h"

namespace plat {

KX_CLASS_NAMED(MetadataObject, "AVMetadataObject", kx::Object) { c.readonlyField("type", &MetadataObject::type); }

MetadataObject::~MetadataObject() = default;

}  // namespace plat
