#pragma once
// The application's delegate class: the engine's delegate, which also tells the runner's trace
// what the engine reports to it (completions, configurations shown and settled).
#include "engine/app/KXAppDelegate.h"

namespace kx {

class KXAppAppDelegate : public KXAppDelegate {
    KX_DECLARE_CLASS(KXAppAppDelegate)
public:
    void actionDidComplete(const Value& actionId) override;
    void actionDidFailToStart(const Value& actionId) override;
    void configDidSettle() override;
    void configDidShow(const Value& uid) override;
};

}  // namespace kx
