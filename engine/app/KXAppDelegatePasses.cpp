// The application's pass library, kept by the delegate for the pass source and the pass
// actions.
#include "engine/app/KXAppDelegate.h"
#include "platform/device/PassLibrary.h"

namespace kx {

Ref<plat::PassLibrary> KXAppDelegate::passLibrary() {
    if (!plat::PassLibrary::isPassLibraryAvailable()) return nullptr;
    std::lock_guard guard(passLibraryLock_);
    if (!passLibrary_) passLibrary_ = std::make_shared<plat::PassLibrary>();
    return passLibrary_;
}

}  // namespace kx
