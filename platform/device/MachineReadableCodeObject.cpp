/*
 * Registers the scanned-code class under its platform name on top of MetadataObject, with its text
 * read-only by name.
 */
#include "platform/device/MachineReadableCodeObject.h"

namespace plat {

KX_CLASS_NAMED(MachineReadableCodeObject, "AVMetadataMachineReadableCodeObject", MetadataObject) {
    c.readonlyField("stringValue", &MachineReadableCodeObject::stringValue);
}

MachineReadableCodeObject::~MachineReadableCodeObject() = default;

}  // namespace plat
