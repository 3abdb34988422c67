#pragma once
// Small pieces several benchmarks share: a fixed pseudo-random sequence, so every run measures
// the same generated text, and the app state a shown configuration expects.
#include <cstdint>
#include <memory>

#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXConfigManager.h"

namespace bench {

class Sequence {
public:
    explicit Sequence(std::uint64_t seed) : state_(seed) {}
    std::uint32_t next() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(state_ >> 33);
    }
    std::uint32_t below(std::uint32_t n) { return next() % n; }

private:
    std::uint64_t state_;
};

// A fresh app delegate on the "m" platform in en_US, with the configuration `configUid` current.
inline void useEnglishUSApp(const char* configUid) {
    auto delegate = std::make_shared<kx::KXAppDelegate>();
    delegate->currentPlatform = "m";
    delegate->currentLanguage = "en";
    delegate->currentCountry = "US";
    delegate->currentLocaleModifier = "~Len_US";
    kx::KXAppDelegate::setAppDelegate(delegate);
    kx::KXConfigManager::sharedInstance()->setCurrentConfigUid(kx::Value(configUid));
}

}  // namespace bench
