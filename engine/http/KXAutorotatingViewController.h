#pragma once
// A controller that turns with the device into every orientation. The login form is one, and so
// is the invisible controller that presents it: the form follows the device whatever the screen
// below it allows.
#include "platform/ui/ViewController.h"

namespace kx {

class KXAutorotatingViewController : public plat::ViewController {
    KX_DECLARE_CLASS(KXAutorotatingViewController)
public:
    KXAutorotatingViewController();
    ~KXAutorotatingViewController() override;

    bool shouldAutorotateToInterfaceOrientation(plat::InterfaceOrientation orientation) override;
    bool shouldAutorotate() override;
    unsigned supportedInterfaceOrientations() override;
};

}  // namespace kx
