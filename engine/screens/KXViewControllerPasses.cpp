// A screen presents the add-passes sheet for the pass actions and reports its closing back.
#include "engine/screens/KXViewController.h"
#include "platform/foundation/RunLoop.h"
#include "platform/runtime/Dictionary.h"

namespace kx {

// Closes the sheet, then takes the pass, target and selector out of userDict_ and performs the
// selector on the target with the pass, on the main thread.
void KXViewController::addPassesViewControllerDidFinish(plat::AddPassesViewController&) {
    dismissViewControllerAnimatedCompletion(true, {});
    if (!userDict_) return;
    Value pass = userDict_->objectForKey("kx_addpass_pass");
    // KXWebViewController::showPass stores no pass here, so closing its sheet alone notifies
    // nobody.
    if (pass.isAbsent()) return;
    Value target = userDict_->objectForKey("kx_addpass_notify");
    Value selector = userDict_->objectForKey("kx_addpass_notify_sel");
    // Cleared before the checks below, so an unusable target or selector is not left for a later
    // closing.
    userDict_->removeObjectForKey(Value("kx_addpass_pass"));
    userDict_->removeObjectForKey(Value("kx_addpass_notify"));
    userDict_->removeObjectForKey(Value("kx_addpass_notify_sel"));
    if (!target.isObject() || !selector.isString()) return;
    // The closure's own reference keeps the target alive once userDict_ has dropped it.
    Ref<Object> notified = target.object();
    std::string sel = selector.str();
    plat::performOnMainThread(
        [notified, sel, pass] {
            if (notified->respondsTo(sel)) notified->perform(sel, pass);
        },
        false);
}

}  // namespace kx
