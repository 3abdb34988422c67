#pragma once
// Shared by the delegate's own source files only.
#include <mutex>

#include "platform/runtime/Lock.h"
#include "platform/runtime/Object.h"

namespace plat {
class View;
}

namespace kx {

class KXAppDelegate;

namespace app_internal {

// Makes the logger read its levels, opt-in, identifiers and configuration from the delegate.
void installLogHost(const Ref<KXAppDelegate>& delegate);
// The root controller's view, or null.
Ref<plat::View> rootView(const KXAppDelegate& delegate);
// Removes every queued log file (the user declined analytics); false, with the first file that
// stayed and why in `why`, when one could not be removed (each is logged).
[[nodiscard]] bool deleteLogs(std::string* why = nullptr);
// Schedules a delegate operation on the main run loop after the delay.
void performAfterDelay(const Ref<KXAppDelegate>& delegate, void (KXAppDelegate::*op)(), double seconds);

}  // namespace app_internal

}  // namespace kx
