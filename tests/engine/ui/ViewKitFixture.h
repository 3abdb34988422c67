#pragma once
// Views of the engine on a manual clock, with the demo bundle as the main bundle (its images
// and strings) and a configuration of the test's styles applied when asked.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "engine/app/KXConfigManager.h"
#include "engine/config/KXConfig.h"
#include "engine/ui/KXStyle.h"
#include "platform/foundation/Bundle.h"
#include "platform/graphics/Image.h"
#include "platform/ui/UiFixture.h"

namespace kxtest {

class ViewKitTest : public plat::test::UiTest {
protected:
    void SetUp() override {
        plat::test::UiTest::SetUp();
        plat::Bundle::setMainBundlePath(std::string(KX_SOURCE_DIR) + "/examples/demo");
        plat::Image::clearNamedCache();
    }
    void TearDown() override {
        kx::KXConfigManager::sharedInstance()->removeAllObjects();
        plat::Bundle::setMainBundlePath(".");
        plat::test::UiTest::TearDown();
    }
    // A style of that uid with key-value pairs set by key.
    static kx::Ref<kx::KXStyle> makeStyle(const char* uid,
                                          std::initializer_list<std::pair<const char*, kx::Value>> values = {}) {
        auto s = std::make_shared<kx::KXStyle>();
        if (uid) s->uid_ = uid;
        for (const auto& [key, value] : values) s->setValueForKey(value, key);
        return s;
    }
    // Makes a configuration with these styles the current one.
    static void applyStyles(std::initializer_list<kx::Ref<kx::KXStyle>> styles) {
        auto manager = kx::KXConfigManager::sharedInstance();
        manager->setMasterConfigUid(kx::Value("viewkit"));
        manager->setCurrentConfigUid(kx::Value("viewkit"));
        auto config = std::make_shared<kx::KXConfig>();
        for (const auto& s : styles) config->addStyle(s);
        kx::KXConfig::apply(config);
    }
    // A pixel of the window's picture at a point (scale 2).
    static plat::Color pixel(const kx::Ref<plat::Image>& image, double x, double y) {
        return image->pixelAt(int(x * 2), int(y * 2));
    }
};

}  // namespace kxtest
