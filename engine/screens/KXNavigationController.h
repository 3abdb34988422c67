#pragma once
// The engine's navigation stack: a configuration's root screen (unless it is a tab bar), each
// tab's root and every modally presented screen live in one. It is its own navigation
// delegate; pushing and popping are the platform's.
#include "platform/runtime/Class.h"
#include "platform/ui/NavigationController.h"

namespace kx {

class KXNavigationController : public plat::NavigationController, public plat::NavigationControllerDelegate {
    KX_DECLARE_CLASS(KXNavigationController)

public:
    KXNavigationController();
    ~KXNavigationController() override;

    // initWithRootViewController:
    static Ref<KXNavigationController> withRootViewController(const Ref<plat::ViewController>& root);

    void loadView() override;

    // The delegate's calls; nothing happens on either.
    void navigationControllerWillShowViewControllerAnimated(plat::NavigationController&, plat::ViewController&,
                                                            bool) override;
    void navigationControllerDidShowViewControllerAnimated(plat::NavigationController&, plat::ViewController&,
                                                           bool) override;

private:
    void becomeOwnDelegate();
};

}  // namespace kx
