/*
 * Supplies a navigation stack that acts as its own delegate. The delegate is set either by the
 * factory or when the view loads, whichever comes first, and the delegate calls themselves do
 * nothing.
 */
#include "engine/screens/KXNavigationController.h"

namespace kx {

KX_CLASS(KXNavigationController, plat::NavigationController) {}

KXNavigationController::KXNavigationController() = default;
KXNavigationController::~KXNavigationController() = default;

Ref<KXNavigationController> KXNavigationController::withRootViewController(const Ref<plat::ViewController>& root) {
    auto nav = std::make_shared<KXNavigationController>();
    nav->becomeOwnDelegate();
    // The first screen goes on without animation, after the delegate is in place. A null root
    // leaves the stack empty.
    if (root) nav->pushViewControllerAnimated(root, false);
    return nav;
}

void KXNavigationController::becomeOwnDelegate() {
    // A delegate already set is kept, so the second call from loadView changes nothing.
    if (!delegate()) setDelegate(std::static_pointer_cast<KXNavigationController>(self()));
}

void KXNavigationController::loadView() {
    // One made by name has no factory of its own to set the delegate in.
    becomeOwnDelegate();
    plat::NavigationController::loadView();
}

void KXNavigationController::navigationControllerWillShowViewControllerAnimated(plat::NavigationController&,
                                                                                plat::ViewController&, bool) {}
void KXNavigationController::navigationControllerDidShowViewControllerAnimated(plat::NavigationController&,
                                                                               plat::ViewController&, bool) {}

}  // namespace kx
