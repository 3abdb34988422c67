// A source whose own URL reads a lookup into another source that is still loading from its
// server, made and loaded from the main thread (which never waits on a server). The looked-up
// value is absent there at once; built into the URL, the source would ask its server for the
// wrong thing and keep the answer as if right. It asks, once, with the value when it has come;
// with the value absent, once and no more, when the lookup's source failed.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "engine/actions/KXActionManager.h"
#include "engine/app/KXConfigManager.h"
#include "engine/config/KXConfig.h"
#include "engine/config/KXLookup.h"
#include "engine/data/ArrivingCities.h"
#include "engine/data/DataTestContext.h"
#include "engine/data/KXJsonSource.h"
#include "engine/foundation/KXKeyValue.h"
#include "support/OnWorker.h"
#include "support/Lookups.h"

using data_test::DataWorld;
using kx::Dictionary;
using kx::KXJsonSource;
using kx::Ref;
using kx::Value;

namespace {

class ArrivingLookup : public data_test::ArrivingCities {
protected:
    // The URL of the items file `name`, asking for the looked-up city.
    std::string itemsUrl(const std::string& name) {
        std::string plain = world.serve(name, R"([{"id": "x1"}])");
        return plain + "&city=$LOOKUP(cityOf)";
    }

    Ref<kx::KXDataStore> store = kx::KXDataStore::sharedInstance();
};

// The roads by which the dependent source is made and loaded on the main thread.
struct Road {
    const char* name;
    std::function<Value(kx::KXDataStore&, const std::string& url)> make;
};

std::vector<Road> roads() {
    return {
        {"asked for by a screen",
         [](kx::KXDataStore& store, const std::string& url) {
             DataWorld::define("items", "KXJsonSource", Dictionary::of({{"dataUrl", url}, {"rootType", "array"}}));
             return store.getSourceWithShareKey(Value("items"), {});
         }},
        {"asked for synchronously",
         [](kx::KXDataStore& store, const std::string& url) {
             DataWorld::define("items", "KXJsonSource", Dictionary::of({{"dataUrl", url}, {"rootType", "array"}}));
             return store.getSynchronousSourceWithShareKey(Value("items"), {});
         }},
        {"the URL given in a screen's context",
         [](kx::KXDataStore& store, const std::string& url) {
             DataWorld::define("items", "KXJsonSource", Dictionary::of({{"rootType", "array"}}));
             return store.getSourceWithShareKeyAndContextForItemAndKey(
                 Value("items"), {}, Value(Dictionary::of({{"dataUrl", Value::configured(url)}})), {}, {});
         }},
        {"the URL given in a context to the source already loaded",
         [](kx::KXDataStore& store, const std::string& url) {
             DataWorld::define("items", "KXJsonSource", Dictionary::of({{"dataUrl", "file://" + data_test::fixture("items.json")}}));
             Value live = store.getSynchronousSourceWithShareKey(Value("items"), {});
             store.applyContextToSourceWithItemAndKey(Value(Dictionary::of({{"dataUrl", Value::configured(url)}, {"rootType", "array"}})),
                                                      live, {}, {});
             return live;
         }},
        {"made by code and loaded in place",
         [](kx::KXDataStore&, const std::string& url) {
             auto source = std::make_shared<KXJsonSource>();
             source->setValueForKeyPath(Value::configured(url), "dataUrl");
             source->setProcessAsynchronous(false);
             source->initializeDataSourceWithProperties(Value(Dictionary::of({{"rootType", "array"}})));
             return Value(source);
         }},
    };
}

// On each road the source asks its server once: with the looked-up value once it has come, or
// with the value absent once the lookup's own source failed; it loads either way.
TEST_F(ArrivingLookup, TheSourceAsksItsServerOnceWhenTheLookedUpValueHasComeOrItsSourceFailed) {
    struct Case {
        const char* name;
        bool sourceFails;
        const char* city;  // in the URL asked
    };
    const Case cases[] = {{"the value comes", false, "Bo"}, {"the lookup's source fails", true, ""}};
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int unresolvedBefore = world.log.count("Macro did not resolve");
        for (const Road& road : roads()) {
            SCOPED_TRACE(road.name);
            const std::string cities = std::string(c.sourceFails ? "gone-" : "cities-") + run + "-" + std::to_string(i);
            const std::string items = "items-" + run + "-" + std::to_string(i++) + ".json";
            if (c.sourceFails) {
                missingCities(cities);
            } else {
                heldCities(cities);
            }
            Value made = road.make(*store, itemsUrl(items));
            auto source = made.as<KXJsonSource>();
            ASSERT_TRUE(source);
            ASSERT_TRUE(DataWorld::awaitHeld(cities));
            EXPECT_TRUE(source->isLoading());
            EXPECT_EQ(requestsWith(items), 0);

            DataWorld::release(cities);
            ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return !source->isLoading() && source->lastUpdate().isPresent(); }));
            // What else was on its way to the main thread comes, and asks nothing more.
            kx_test::drainMainLoop(0.05);
            EXPECT_FALSE(source->isLoading());
            EXPECT_EQ(requestsWith(items + "&city=" + c.city + "\""), 1);
            EXPECT_EQ(requestsWith(items), 1);
            if (c.sourceFails) {
                EXPECT_EQ(requestsWith("/nonexistent/" + cities + "&"), 1);
            } else {
                EXPECT_EQ(kx::KXValueForKeyPath(source->root(), "id"), Value(kx::Array::of({"x1"})));
            }
        }
        const int unresolved = world.log.count("Macro did not resolve") - unresolvedBefore;
        if (c.sourceFails) {
            // The absent value was said (once for each place it was read in, not once a road).
            EXPECT_GE(unresolved, 1);
            EXPECT_GE(world.log.count("Macro did not resolve: $LOOKUP(cityOf)"), 1);
        } else {
            // A value on its way is no value that did not resolve.
            EXPECT_EQ(unresolved, 0);
        }
    }
}

// Held on the main thread, the set-up is done by a thread that asks for the source
// synchronously, where reading the lookup's source waits for it: that thread gets the source
// loaded with the value, and the set-up is not done a second time when the answer reaches the
// main thread.
TEST_F(ArrivingLookup, AThreadAskingForTheSourceWhileItsSetUpIsHeldSetsItUpWithTheValue) {
    const std::string cities = "cities-" + run + "-worker";
    const std::string items = "items-" + run + "-worker.json";
    heldCities(cities);
    DataWorld::define("items", "KXJsonSource", Dictionary::of({{"dataUrl", itemsUrl(items)}, {"rootType", "array"}}));
    auto held = store->getSourceWithShareKey(Value("items"), {}).as<KXJsonSource>();
    ASSERT_TRUE(held);
    ASSERT_TRUE(DataWorld::awaitHeld(cities));
    EXPECT_TRUE(held->isLoading());

    auto loaded = kx_test::onWorker([&] {
        DataWorld::release(cities);
        return store->getSynchronousSourceWithShareKey(Value("items"), {});
    }).as<KXJsonSource>();
    ASSERT_EQ(loaded, held);
    EXPECT_FALSE(loaded->isLoading());
    EXPECT_EQ(kx::KXValueForKeyPath(loaded->root(), "id"), Value(kx::Array::of({"x1"})));
    kx_test::drainMainLoop(0.05);
    EXPECT_EQ(requestsWith(items + "&city=Bo\""), 1);
    EXPECT_EQ(requestsWith(items), 1);
}

// Made for the master while another configuration shows (the user record's source at launch),
// the held source is set up among the master's sources and lookups once the value has come,
// whichever configuration is on screen then.
TEST_F(ArrivingLookup, ASourceHeldForAConfigurationNotOnScreenIsSetUpInItsOwn) {
    auto master = std::make_shared<kx::KXConfig>();
    master->uid_ = "m";
    auto configs = kx::KXConfigManager::sharedInstance();
    configs->setMasterConfig(master);
    const std::string cities = "cities-" + run + "-master";
    const std::string items = "items-" + run + "-master.json";
    Ref<KXJsonSource> source;
    {
        kx::KXConfigManager::ThreadFocus focus(master);
        heldCities(cities);
        DataWorld::define("items", "KXJsonSource", Dictionary::of({{"dataUrl", itemsUrl(items)}, {"rootType", "array"}}));
        source = store->getSourceWithShareKey(Value("items"), {}).as<KXJsonSource>();
    }
    ASSERT_TRUE(source);
    EXPECT_TRUE(store->getDefinition(Value("items")) == nullptr) << "the configuration on screen has none";
    ASSERT_TRUE(DataWorld::awaitHeld(cities));
    DataWorld::release(cities);
    EXPECT_TRUE(kx_test::runMainLoopUntil([&] { return !source->isLoading() && source->lastUpdate().isPresent(); }));
    kx_test::drainMainLoop(0.05);
    EXPECT_EQ(requestsWith(items + "&city=Bo\""), 1);
    EXPECT_EQ(requestsWith(items), 1);
    {
        kx::KXConfigManager::ThreadFocus focus(master);
        EXPECT_EQ(store->getSourceWithShareKey(Value("items"), {}).as<KXJsonSource>(), source);
        store->removeAllObjects();
    }
    configs->setMasterConfig(nullptr);
}

}  // namespace
