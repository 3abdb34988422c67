#pragma once
// What the user-settings screen tells its delegate when it closes; both optional (a delegate
// that does not override them hears nothing).
#include "platform/runtime/Object.h"

namespace kx {

class Dictionary;

class KXUserSettingsDelegate {
public:
    virtual ~KXUserSettingsDelegate() = default;
    // Done: the edited preferences, keyed by preference key.
    virtual void userDidSaveSettings(const Ref<Dictionary>& /*settings*/) {}
    virtual void userDidCancelSettings() {}
};

}  // namespace kx
