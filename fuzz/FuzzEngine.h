#pragma once
// The engine state the macro targets resolve against: a home of the target's own, a current
// configuration and an application delegate, so that every macro kind has a source; and their
// own look for leaked memory.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXConfigManager.h"
#include "engine/config/KXConfig.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/UserDefaults.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define KX_FUZZ_LEAK_CHECK 1
#endif
#endif

namespace kxfuzz {

inline void prepareEngine(const char* homeName) {
    std::string home = (std::filesystem::temp_directory_path() / homeName).string();
    std::filesystem::create_directories(home);
    plat::ApplicationHome::setRoot(home);
    plat::UserDefaults::resetStandardUserDefaults();
    auto config = std::make_shared<kx::KXConfig>();
    config->uid_ = "cfg1";
    kx::KXConfigManager::sharedInstance()->focusConfig(config);
    auto delegate = std::make_shared<kx::KXAppDelegate>();
    delegate->appId = "app1";
    kx::KXAppDelegate::setAppDelegate(delegate);
}

// Called as each input starts: looks for memory no input holds any more once every `every`
// inputs, and stops the run when there is some. ./kx fuzz runs these targets with libFuzzer's own
// leak check off, which scans the heap after nearly every input (the engine keeps caches, so most
// inputs allocate more than they free) and took most of a run's time. A leak's report names where
// it was allocated; one of the inputs before the one that stops here left it.
inline void checkLeaksEvery(int every) {
#ifdef KX_FUZZ_LEAK_CHECK
    static int inputs = 0;
    if (++inputs % every == 0 && __lsan_do_recoverable_leak_check()) {
        std::fprintf(stderr, "fuzz: memory leaked by one of the %d inputs before this one\n", every);
        std::abort();
    }
#else
    (void)every;
#endif
}

}  // namespace kxfuzz
