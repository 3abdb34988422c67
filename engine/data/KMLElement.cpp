/*
 * Defines the element base class's registration and its out-of-line destructor.
 */
#include "engine/data/KMLElement.h"

namespace kx {

KX_CLASS(KMLElement, kx::Object) {}

KMLElement::~KMLElement() = default;

}  // namespace kx
