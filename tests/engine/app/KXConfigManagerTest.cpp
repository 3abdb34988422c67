/*
 * Checks how the configuration manager picks one of its data slots, how it fills and keeps them,
 * and how it lets go of what it holds. The slot tests set master, working and current uids and
 * then go through the getCurrentData calls, which act on the slot that the current uid selects:
 * master, working or sub. The release test has a held object call out from its destructor, where a
 * second thread questions the manager, so a lock still held there shows as a missing answer. The
 * focus and exit tests use the shared instance, and the focus test empties it before and after
 * itself.
 */
#include <memory>
#include <atomic>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "engine/app/KXConfigManager.h"
#include "engine/config/KXConfig.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/ui/ViewController.h"
#include "support/CallOutProbe.h"
#include "support/FlagWait.h"

using kx::KXConfigManager;
using kx::Value;

namespace {

// An empty optional says that no uid was set at all, which the manager must tell apart from a uid
// that is set but nil.
std::optional<Value> none() { return std::nullopt; }
// A null pointer gives an optional that is present and holds an absent Value, so a configuration
// without a uid can be matched like one that has a uid.
std::optional<Value> uid(const char* s) { return s ? Value(s) : Value(); }

// The table fixes the order of the checks: master first, then working, and sub for a current uid
// that matches neither. With "a" set for all three, master and working both match and master wins.
// An unset master or working matches nothing, not even a nil current uid, which then falls through
// to "sub".
TEST(KXConfigManagerCurrentData, ChoosesTheSlotFromTheCurrentConfiguration) {
    struct Case {
        const char* name;
        std::optional<Value> master, working, current;
        // An empty slot name goes with a null getCurrentData in the loop below.
        std::optional<std::string> slot;
    };
    const Case cases[] = {
        {"nothing shown", uid("m"), uid("w"), none(), std::nullopt},
        {"master", uid("m"), uid("w"), uid("m"), "master"},
        {"working", uid("m"), uid("w"), uid("w"), "working"},
        {"other", uid("m"), uid("w"), uid("x"), "sub"},
        {"master and working share a uid", uid("a"), uid("a"), uid("a"), "master"},
        {"no master: its uid is never matched", none(), uid("w"), uid("w"), "working"},
        {"nil uid matches a master without uid", uid(nullptr), uid("w"), uid(nullptr), "master"},
        {"nil uid with no master or working", none(), none(), uid(nullptr), "sub"},
        {"nil uid differs from a named master", uid("m"), uid(nullptr), uid(nullptr), "working"},
        {"no master, no working", none(), none(), uid("m"), "sub"},
    };
    for (const Case& c : cases) {
        // A new manager for each case keeps uids and slots of one case out of the next.
        KXConfigManager mgr;
        mgr.setMasterConfigUid(c.master);
        mgr.setWorkingConfigUid(c.working);
        mgr.setCurrentConfigUid(c.current);
        EXPECT_EQ(mgr.currentSlotName(), c.slot) << c.name;
        auto data = mgr.getCurrentData();
        if (c.slot) {
            ASSERT_TRUE(data) << c.name;
            // Addresses are compared, so an equal copy would fail: the current data has to be the
            // slot's own dictionary.
            EXPECT_EQ(data.get(), mgr.getConfigData(*c.slot).get()) << c.name;
        } else {
            EXPECT_FALSE(data) << c.name;
        }
    }
}

TEST(KXConfigManagerCurrentData, WithoutCurrentConfigurationGettersAnswerNothingAndCreateNothing) {
    KXConfigManager mgr;
    mgr.setMasterConfigUid(uid("m"));
    EXPECT_FALSE(mgr.getCurrentDataDict("styles"));
    EXPECT_FALSE(mgr.getCurrentDataArray("observers"));
    EXPECT_FALSE(mgr.getCurrentDataBool("needsStartupRes"));
    EXPECT_TRUE(mgr.getCurrentDataString("rootControllerDefId").isAbsent());
    // With no current uid there is no slot to write to, so both values must be dropped and not
    // kept for a slot that becomes current later.
    mgr.setCurrentDataBoolValueForKey(true, "needsStartupRes");
    mgr.setCurrentDataStringValueForKey("root", "rootControllerDefId");
    // No slot was made on the way: the master slot is still empty when it becomes current.
    mgr.setCurrentConfigUid(uid("m"));
    // The count has to be checked before the getter below, because a read with a current slot
    // stores the default for a missing key and would raise the count to 1.
    EXPECT_EQ(mgr.getCurrentData()->count(), 0u);
    EXPECT_FALSE(mgr.getCurrentDataBool("needsStartupRes"));
}

TEST(KXConfigManagerCurrentData, AbsentEntriesAreCreatedOnceAndKept) {
    KXConfigManager mgr;
    // Neither master nor working is set, so "c" matches nothing and the reads and writes below
    // land in the "sub" slot.
    mgr.setCurrentConfigUid(uid("c"));
    auto styles = mgr.getCurrentDataDict("styles");
    ASSERT_TRUE(styles);
    EXPECT_TRUE(styles->isMutable());
    styles->setObjectForKey("s", "k");
    // The same address again shows that the getter hands out the stored dictionary, so a caller
    // can fill it in place.
    EXPECT_EQ(mgr.getCurrentDataDict("styles").get(), styles.get());

    auto observers = mgr.getCurrentDataArray("observers");
    ASSERT_TRUE(observers);
    EXPECT_TRUE(observers->isMutable());
    EXPECT_EQ(mgr.getCurrentDataArray("observers").get(), observers.get());

    EXPECT_FALSE(mgr.getCurrentDataBool("startupReqFailed"));
    // Looks past the getter into the slot: the read above has itself stored false under the key.
    EXPECT_EQ(mgr.getCurrentData()->objectForKey("startupReqFailed"), Value(false));
    mgr.setCurrentDataBoolValueForKey(true, "startupReqFailed");
    EXPECT_TRUE(mgr.getCurrentDataBool("startupReqFailed"));

    EXPECT_EQ(mgr.getCurrentDataString("rootControllerDefId"), Value(""));
    EXPECT_EQ(mgr.getCurrentData()->objectForKey("rootControllerDefId"), Value(""));
    mgr.setCurrentDataStringValueForKey("home", "rootControllerDefId");
    EXPECT_EQ(mgr.getCurrentDataString("rootControllerDefId"), Value("home"));
    // Clearing the root id must not leave a hole that a later read would refill differently.
    mgr.setCurrentDataStringValueForKey(Value(), "rootControllerDefId");
    EXPECT_EQ(mgr.getCurrentDataString("rootControllerDefId"), Value(""));
}

TEST(KXConfigManagerCurrentData, EachSlotKeepsItsOwnRegistriesAcrossSwitches) {
    KXConfigManager mgr;
    mgr.setMasterConfigUid(uid("m"));
    mgr.setWorkingConfigUid(uid("w"));

    mgr.setCurrentConfigUid(uid("m"));
    mgr.getCurrentDataDict("styles")->setObjectForKey("master style", "s");
    mgr.setCurrentConfigUid(uid("w"));
    // The working slot starts with its own empty registry; a count of 1 would mean that the
    // master's style came along with the switch.
    EXPECT_EQ(mgr.getCurrentDataDict("styles")->count(), 0u);
    mgr.getCurrentDataDict("styles")->setObjectForKey("working style", "s");

    // Two other configurations share the one "sub" slot.
    mgr.setCurrentConfigUid(uid("inspector"));
    mgr.getCurrentDataDict("styles")->setObjectForKey("inspector style", "s");
    mgr.setCurrentConfigUid(uid("called"));
    EXPECT_EQ(mgr.getCurrentDataDict("styles")->objectForKey("s"), Value("inspector style"));

    mgr.setCurrentConfigUid(uid("m"));
    EXPECT_EQ(mgr.getCurrentDataDict("styles")->objectForKey("s"), Value("master style"));
    mgr.setCurrentConfigUid(uid("w"));
    EXPECT_EQ(mgr.getCurrentDataDict("styles")->objectForKey("s"), Value("working style"));

    // Forgets the uids together with the data, so there is no slot to choose and the current data
    // is null. Slots asked for by name still answer, with empty dictionaries.
    mgr.removeAllObjects();
    EXPECT_FALSE(mgr.getCurrentData());
    EXPECT_FALSE(mgr.masterConfigUid());
    EXPECT_EQ(mgr.getConfigData("master")->count(), 0u);
    EXPECT_EQ(mgr.getConfigData("working")->count(), 0u);
}

TEST(KXConfigManagerCurrentData, FocusAppliesTheConfigurationInItsOwnSlot) {
    // The shared instance outlives this test, so what is left in it would reach other tests in the
    // process; hence removeAllObjects at both ends.
    auto& mgr = *KXConfigManager::sharedInstance();
    mgr.removeAllObjects();
    mgr.setMasterConfigUid(uid("m"));
    mgr.setWorkingConfigUid(uid("w"));
    // The working slot is current and filled before the focus moves. If focusConfig wrote the root
    // id before it switched slots, this value would be overwritten and the check on "working"
    // would fail.
    mgr.setCurrentConfigUid(uid("w"));
    mgr.setCurrentDataStringValueForKey("working root", "rootControllerDefId");

    auto master = kx::KXConfig::configWithPropertyList(
        Value(kx::Dictionary::of({{"KXClass", "KXConfig"}, {"uid", "m"}, {"rootControllerDefinitionId", "home"}})));
    ASSERT_TRUE(master);
    mgr.focusConfig(master);
    EXPECT_EQ(mgr.currentSlotName(), std::optional<std::string>("master"));
    EXPECT_EQ(mgr.getConfigData("master")->objectForKey("rootControllerDefId"), Value("home"));
    EXPECT_EQ(mgr.getConfigData("working")->objectForKey("rootControllerDefId"), Value("working root"));

    // Focusing nothing takes away the current slot only; the root id stored for the master has to
    // survive it.
    mgr.focusConfig(nullptr);
    EXPECT_FALSE(mgr.getCurrentData());
    EXPECT_EQ(mgr.getConfigData("master")->objectForKey("rootControllerDefId"), Value("home"));
    mgr.removeAllObjects();
}

TEST(KXConfigManagerCurrentData, SharedInstanceIsOneManager) {
    EXPECT_EQ(KXConfigManager::sharedInstance().get(), KXConfigManager::sharedInstance().get());
    EXPECT_NE(kx::Class::named("KXConfigManager"), nullptr);
}

// What the manager lets go of (a root screen, a configuration, what a slot's registries hold: a
// live data source) ends with the manager's lock let go: a screen's end logs, the logger asks the
// manager for the current configuration, and a sink may hand that to another thread. With the
// lock held across the end, that thread waited for the end and the end for that thread.
class ScreenCallingWhenGone : public plat::ViewController {
public:
    explicit ScreenCallingWhenGone(std::function<void()> gone) : gone_(std::move(gone)) {}
    // Runs on the thread that drops the last reference. Members are destroyed after the
    // destructor's body, so gone_ is still usable here.
    ~ScreenCallingWhenGone() override { gone_(); }

private:
    std::function<void()> gone_;
};

class ConfigCallingWhenGone : public kx::KXConfig {
public:
    // The uid differs from "other", which the cases below set in order to make the manager drop
    // this object.
    explicit ConfigCallingWhenGone(std::function<void()> gone) : gone_(std::move(gone)) { uid_ = "gone"; }
    ~ConfigCallingWhenGone() override { gone_(); }

private:
    std::function<void()> gone_;
};

// Each case puts an object into the manager with hold and makes the manager drop it with letGo.
// The object's destructor then runs the callback, which asks the manager something from another
// thread before it returns.
TEST(KXConfigManagerRelease, WhatTheManagerLetsGoOfEndsWithTheManagerFreeForOtherThreads) {
    using Gone = std::function<void()>;
    struct Case {
        const char* name;
        std::function<void(KXConfigManager&, Gone)> hold;  // gives the manager what calls out as it ends
        // Has to drop the last reference; otherwise the callback has not run when the answer is
        // compared.
        std::function<void(KXConfigManager&)> letGo;
    };
    auto screen = [](Gone gone) { return std::make_shared<ScreenCallingWhenGone>(std::move(gone)); };
    auto config = [](Gone gone) { return std::make_shared<ConfigCallingWhenGone>(std::move(gone)); };
    // Places the calling object one level down, so it ends only when the dictionary around it
    // ends, as the contents of a slot's registry do.
    auto holding = [](Gone gone) {
        auto d = kx::Dictionary::make();
        d->setObjectForKey(Value(std::make_shared<kx_test::CallsWhenGone>(std::move(gone))), Value("held"));
        return d;
    };
    const Case cases[] = {
        {"a root screen replaced", [&](KXConfigManager& m, Gone g) { m.setMasterRoot(screen(g)); },
         [](KXConfigManager& m) { m.setMasterRoot(nullptr); }},
        {"the saved root screen replaced", [&](KXConfigManager& m, Gone g) { m.setSavedRoot(screen(g)); },
         [](KXConfigManager& m) { m.setSavedRoot(nullptr); }},
        {"a configuration's information replaced", [&](KXConfigManager& m, Gone g) { m.setMasterConfigInfo(holding(g)); },
         [](KXConfigManager& m) { m.setMasterConfigInfo(nullptr); }},
        {"the master configuration replaced", [&](KXConfigManager& m, Gone g) { m.setMasterConfig(config(g)); },
         [](KXConfigManager& m) { m.setMasterConfig(nullptr); }},
        {"the current configuration dropped for a uid", [&](KXConfigManager& m, Gone g) { m.setCurrentConfig(config(g)); },
         [](KXConfigManager& m) { m.setCurrentConfigUid(uid("other")); }},
        {"the working configuration dropped for a uid", [&](KXConfigManager& m, Gone g) { m.setWorkingConfig(config(g)); },
         [](KXConfigManager& m) { m.setWorkingConfigUid(uid("other")); }},
        {"everything forgotten: a root", [&](KXConfigManager& m, Gone g) { m.setWorkingRoot(screen(g)); },
         [](KXConfigManager& m) { m.removeAllObjects(); }},
        {"a registry that cannot be changed, replaced by one that can",
         [&](KXConfigManager& m, Gone g) {
             // Master and current share the uid, so the getter in letGo looks in the master slot,
             // where the registry is put two lines down.
             m.setMasterConfigUid(uid("m"));
             m.setCurrentConfigUid(uid("m"));
             // The getter promises a dictionary that can be changed, so it must replace this copy.
             // The old registry thus ends inside what looks like a plain read.
             m.getConfigData("master")->setObjectForKey(Value(holding(g)->copy()), Value("styles"));
         },
         [](KXConfigManager& m) { (void)m.getCurrentDataDict("styles"); }},
        {"a list that is no list, replaced by one",
         [&](KXConfigManager& m, Gone g) {
             m.setMasterConfigUid(uid("m"));
             m.setCurrentConfigUid(uid("m"));
             // A dictionary under a key that is read as an array: the getter replaces it, again
             // ending the old value during a read.
             m.getConfigData("master")->setObjectForKey(Value(holding(g)), Value("observers"));
         },
         [](KXConfigManager& m) { (void)m.getCurrentDataArray("observers"); }},
        {"everything forgotten: a slot's registry",
         [&](KXConfigManager& m, Gone g) { m.getConfigData("master")->setObjectForKey(Value(holding(g)), Value("sources")); },
         [](KXConfigManager& m) { m.removeAllObjects(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kx_test::AskFromAnotherThread ask;
        std::optional<bool> answered;
        // Declared after ask and answered, which the callback captures by reference, so it is
        // destroyed before them and a late callback still finds them alive.
        KXConfigManager manager;
        c.hold(manager, [&] { answered = ask([&] { (void)manager.masterConfigUid(); }); });
        c.letGo(manager);
        ask.finish();
        // An empty optional means that the callback did not run, and false that the other thread
        // got no answer; both fail the comparison.
        EXPECT_EQ(answered, std::optional<bool>(true));
    }
}

// The notification download waits on a detached worker for a current configuration; a process
// that exits meanwhile must not free the manager under it.
TEST(KXConfigManagerExit, AWorkerAskingForTheCurrentConfigurationDuringExitDoesNotCrashIt) {
    // In this style the child process runs the test binary anew instead of going on from a fork,
    // which suits a test that starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // std::exit destroys static objects while the detached thread keeps running, and that overlap
    // is what is tested. std::_Exit skips those destructors, and its code 2 marks a worker that
    // did not get going in time.
    EXPECT_EXIT(
        {
            KXConfigManager::sharedInstance()->setCurrentConfig(nullptr);
            auto asking = std::make_shared<std::atomic<bool>>(false);
            std::thread([asking] {
                for (;;) {
                    (void)KXConfigManager::sharedInstance()->currentConfig();
                    // Set after a finished call, so the exit begins once the worker has been
                    // through the manager. The thread holds its own reference to the flag, because
                    // nobody joins it.
                    asking->store(true);
                }
            }).detach();
            // The exit comes while the worker is at it.
            if (!kx_test::becomes(*asking)) std::_Exit(2);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
