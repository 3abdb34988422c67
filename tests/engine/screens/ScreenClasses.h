#pragma once
// The screen classes a configuration names: ours, derived from the configured screen or the tab
// bar, by name.
#include <algorithm>
#include <vector>

#include "engine/screens/KXTabBarController.h"
#include "engine/screens/KXViewController.h"
#include "platform/runtime/Class.h"

namespace screens_test {

inline std::vector<const kx::Class*> screenClasses() {
    std::vector<const kx::Class*> out;
    const kx::Class& screen = kx::KXViewController::staticClass();
    const kx::Class& tabs = kx::KXTabBarController::staticClass();
    for (const kx::Class* cls : kx::Class::all()) {
        bool configured = cls == &screen || cls == &tabs || cls->isSubclassOf(screen) || cls->isSubclassOf(tabs);
        if (configured && cls->name().starts_with("KX")) out.push_back(cls);
    }
    std::sort(out.begin(), out.end(), [](const kx::Class* a, const kx::Class* b) { return a->name() < b->name(); });
    return out;
}

}  // namespace screens_test
