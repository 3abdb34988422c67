#include "AppClasses/KXAppAppDelegate.h"

namespace kx {

KX_CLASS(KXAppAppDelegate, kx::KXAppDelegate) {}

}  // namespace kx
