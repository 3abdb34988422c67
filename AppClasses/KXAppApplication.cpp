#include "AppClasses/KXAppApplication.h"

namespace kx {

KX_CLASS(KXAppApplication, plat::Application) {}

void KXAppApplication::sendEvent(plat::Event& event) { plat::Application::sendEvent(event); }

}  // namespace kx
