#pragma once
// The principal application class: watches taps on the status bar (four single taps open the
// inspector configuration, a double tap returns to the master configuration) and passes every
// event on.
#include "platform/ui/Application.h"

namespace kx {

class KXAppApplication : public plat::Application {
    KX_DECLARE_CLASS(KXAppApplication)
public:
    void sendEvent(plat::Event& event) override;
};

}  // namespace kx
