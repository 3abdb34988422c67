// A shared instance replaced goes once its slot's lock is let go: what it held (screens, a run,
// sources) logs and may ask for the shared instance as it goes, on this thread or another.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "engine/actions/KXActionManager.h"
#include "engine/app/KXAppDelegate.h"
#include "support/CallOutProbe.h"

namespace {

template <class Shared>
class CallingWhenGone : public Shared {
public:
    explicit CallingWhenGone(std::function<void()> gone) : gone_(std::move(gone)) {}
    ~CallingWhenGone() override { gone_(); }

private:
    std::function<void()> gone_;
};

TEST(SharedInstances, AReplacedInstanceGoesWithItsSlotFreeForOtherThreads) {
    struct Case {
        const char* name;
        std::function<void(std::function<void()> gone)> install;  // one that calls out as it goes
        std::function<void()> replace;
        std::function<void()> ask;  // another thread asks for the shared instance
    };
    using kx::KXActionManager;
    using kx::KXAppDelegate;
    const Case cases[] = {
        {"the action manager",
         [](std::function<void()> gone) {
             KXActionManager::setSharedInstance(std::make_shared<CallingWhenGone<KXActionManager>>(std::move(gone)));
         },
         [] { KXActionManager::setSharedInstance(std::make_shared<KXActionManager>()); },
         [] { (void)KXActionManager::sharedInstance(); }},
        {"the application's delegate",
         [](std::function<void()> gone) {
             KXAppDelegate::setAppDelegate(std::make_shared<CallingWhenGone<KXAppDelegate>>(std::move(gone)));
         },
         [] { KXAppDelegate::setAppDelegate(std::make_shared<KXAppDelegate>()); },
         [] { (void)KXAppDelegate::appDelegate(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kx_test::AskFromAnotherThread ask;
        std::optional<bool> answered;
        c.install([&] { answered = ask(c.ask); });
        c.replace();
        ask.finish();
        EXPECT_EQ(answered, std::optional<bool>(true));
    }
    KXActionManager::setSharedInstance(nullptr);
    KXAppDelegate::setAppDelegate(nullptr);
}

}  // namespace
