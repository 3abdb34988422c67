// A screen bound to a source that really loads (a property list over loopback HTTP): it waits
// for the source once, shows one loading indicator, never loads twice, and is not called back
// once it has gone.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "ScreensFixture.h"
#include "engine/data/DataTestContext.h"
#include "engine/screens/KXNavigationController.h"
#include "engine/ui/KXActivityIndicatorView.h"
#include "support/MainLoopWait.h"

namespace screens_test {
namespace {

using kx::Value;

class ScreenData : public ScreensTest {
protected:
    void SetUp() override {
        ScreensTest::SetUp();
        world.emplace();
        url = world->serveFixture("items.plist");
        data_test::DataWorld::define("items", "KXPlistSource",
                                     kx::Dictionary::of({{"dataUrl", url}, {"rootType", "array"}}));
        nav = kx::KXNavigationController::withRootViewController(std::make_shared<kx::KXViewController>());
        window->setRootViewController(nav);
        turn();
    }
    void TearDown() override {
        nav.reset();
        window->setRootViewController(nullptr);
        // The world drains the main loop in real time, which needs the real clock back.
        ScreensTest::TearDown();
        world.reset();
    }
    // Turns the main loop until the condition holds; the source's worker is real, so this
    // waits in real time, at most 10 seconds.
    bool waitUntil(const std::function<bool()>& done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            turn();
            std::this_thread::yield();
        }
        return true;
    }
    static int indicators(const kx::Ref<plat::View>& v) {
        int n = 0;
        for (const auto& sub : v->subviews()) n += std::dynamic_pointer_cast<kx::KXActivityIndicatorView>(sub) != nullptr;
        return n;
    }
    int fileRequests() { return data_test::DataWorld::server().requestCount(); }

    std::optional<data_test::DataWorld> world;
    std::string url;
    kx::Ref<kx::KXNavigationController> nav;
};

TEST_F(ScreenData, ALoadingSourceShowsOneIndicatorLoadsOnceAndGivesTheListWhenDone) {
    const int before = fileRequests();
    auto screen = std::make_shared<kx::KXViewController>();
    screen->dataSourceId_ = "items";
    nav->pushViewControllerAnimated(screen, false);
    EXPECT_TRUE(screen->dataSourceLoading_);
    // Asking for the contexts again and again, or refreshing, neither loads nor shows more.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(screen->itemContext().isAbsent());
        screen->refreshDataSource();
    }
    EXPECT_EQ(indicators(screen->view()), 1);
    EXPECT_TRUE(screen->isActivityIndicatorShowing());

    ASSERT_TRUE(waitUntil([&] { return !screen->dataSourceLoading_; }));
    EXPECT_FALSE(screen->isActivityIndicatorShowing());
    EXPECT_EQ(indicators(screen->view()), 0);
    EXPECT_EQ(fileRequests() - before, 1);
    auto list = screen->listContext().array();
    ASSERT_TRUE(list);
    EXPECT_GT(list->count(), 0u);
    EXPECT_TRUE(screen->itemContext().isAbsent());
}

TEST_F(ScreenData, APlainValueIsTheFocusAndNeverLoads) {
    struct Case {
        const char* name;
        Value bound;
        const char* keyPath;
        bool list;
        bool item;
    };
    auto dict = kx::Dictionary::of({{"rows", Value(kx::Array::of({Value(1), Value(2)}))}});
    const Case cases[] = {
        {"a dictionary is the item", Value(dict), nullptr, false, true},
        {"an array at the key path is the list", Value(dict), "rows", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto screen = std::make_shared<kx::KXViewController>();
        screen->setDataSource(c.bound);
        if (c.keyPath) screen->dataSourceKeyPath_ = c.keyPath;
        EXPECT_EQ(!screen->listContext().isAbsent(), c.list);
        EXPECT_EQ(!screen->itemContext().isAbsent(), c.item);
        EXPECT_FALSE(screen->dataSourceLoading_);
        EXPECT_FALSE(screen->isActivityIndicatorShowing());
    }
}

TEST_F(ScreenData, AScreenThatLeavesWhileItsSourceLoadsIsNoLongerObservingAndGoesQuietly) {
    auto store = kx::KXDataStore::sharedInstance();
    std::weak_ptr<kx::KXViewController> weak;
    {
        auto screen = std::make_shared<kx::KXViewController>();
        // A reply that takes a second: the screen leaves while the source still loads.
        data_test::DataWorld::define("slow", "KXPlistSource",
                                     kx::Dictionary::of({{"dataUrl", data_test::DataWorld::server().url("/slow?n=10&delay=1")},
                                                         {"rootType", "array"}}));
        screen->dataSourceId_ = "slow";
        screen->itemIdKeyPath_ = "title";
        weak = screen;
        nav->pushViewControllerAnimated(screen, false);
        turn();
        ASSERT_TRUE(screen->dataSourceLoading_);
        EXPECT_TRUE(store->objectIsAlreadyObservingSourceWithShareKey(screen, Value("slow"), Value("shared")));
        // Leaving records the disappear analytics, which read the item context: that must not
        // register the screen again.
        nav->popViewControllerAnimated(false);
        turn();
        EXPECT_FALSE(store->objectIsAlreadyObservingSourceWithShareKey(screen, Value("slow"), Value("shared")));
    }
    EXPECT_TRUE(weak.expired());
    auto source = store->getSourceWithShareKey(Value("slow"), Value("shared"));
    auto* live = dynamic_cast<kx::KXDataSource*>(source.object().get());
    ASSERT_TRUE(live);
    EXPECT_TRUE(waitUntil([&] { return !live->isLoading(); }));
}

}  // namespace
}  // namespace screens_test
