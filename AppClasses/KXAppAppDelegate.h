#pragma once
// The application's delegate class: the engine's delegate, with nothing of its own.
#include "engine/app/KXAppDelegate.h"

namespace kx {

class KXAppAppDelegate : public KXAppDelegate {
    KX_DECLARE_CLASS(KXAppAppDelegate)
};

}  // namespace kx
