#pragma once
// Screens on a manual clock with a shown window, a current configuration whose registries start
// empty, a fresh action manager and the screens' fixture bundle; the engine's log lines are
// captured.
#include <gtest/gtest.h>

#include <string>

#include "engine/actions/KXActionManager.h"
#include "engine/app/KXAppDelegate.h"
#include "engine/app/KXConfigManager.h"
#include "engine/screens/KXControllerManager.h"
#include "engine/screens/KXViewController.h"
#include "platform/foundation/Bundle.h"
#include "platform/graphics/Image.h"
#include "platform/runtime/Value.h"
#include "platform/ui/UiFixture.h"
#include "support/ConsoleLogCapture.h"

namespace screens_test {

inline std::string fixtureBundle(const char* name) { return std::string(KX_FIXTURES_DIR) + "/screens/" + name; }

class ScreensTest : public plat::test::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        plat::Bundle::setMainBundlePath(fixtureBundle("bundle"));
        plat::Image::clearNamedCache();
        kx::KXAppDelegate::setAppDelegate(nullptr);
        kx::KXActionManager::setSharedInstance(nullptr);
        kx::KXViewController::resetReturnToMasterRetryCount();
        auto configs = kx::KXConfigManager::sharedInstance();
        configs->removeAllObjects();
        configs->setCurrentConfigUid(kx::Value("cfg"));
    }
    void TearDown() override {
        kx::KXConfigManager::sharedInstance()->removeAllObjects();
        kx::KXAppDelegate::setAppDelegate(nullptr);
        kx::KXActionManager::setSharedInstance(nullptr);
        kx::KXViewController::resetReturnToMasterRetryCount();
        plat::Bundle::setMainBundlePath(".");
        plat::Image::clearNamedCache();
        UiTest::TearDown();
    }

    log_test::ConsoleLogCapture log;
};

}  // namespace screens_test
