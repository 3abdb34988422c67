/*
 * Moves a drawn path into a new shared holder without copying it.
 */
#include "engine/config/KXPathRef.h"

namespace kx {

KX_CLASS(KXPathRef, kx::Object) {}

Ref<KXPathRef> KXPathRef::initWithCGPathRef(plat::Path path) { return std::make_shared<KXPathRef>(std::move(path)); }

}  // namespace kx
