// A resource whose URL reads a lookup into a source still loading from its server, asked for
// from the main thread (which never waits on a server). The looked-up value is absent there at
// once; built into the request, the resource would be asked for with the wrong thing and its
// answer cached under the wrong name, as if right. It is asked for once, with the value when it
// has come, and cached under the name of that URL; with the value absent, once and no more,
// when the lookup's source failed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/config/KXConfig.h"
#include "engine/data/ArrivingCities.h"
#include "engine/data/DataTestContext.h"
#include "platform/graphics/Image.h"
#include "support/Lookups.h"

using data_test::DataWorld;
using kx::Dictionary;
using kx::Ref;
using kx::Value;

namespace kx {

// Hears that a configuration's startup resources have loaded.
class ArrivingStartupWatcher : public Object {
    KX_DECLARE_CLASS(ArrivingStartupWatcher)
public:
    int loaded = 0;
    void configResourcesDidLoad(Ref<KXConfig>) { ++loaded; }
};
KX_CLASS(ArrivingStartupWatcher, Object) {
    c.method("configResourcesDidLoad:", &ArrivingStartupWatcher::configResourcesDidLoad);
}

}  // namespace kx

namespace {

// One way of asking, from the main thread, for a resource whose definition has the URL; `done`
// tells when its caller has heard all it will.
struct Road {
    const char* name;
    std::function<std::function<bool()>(DataWorld&, const std::string& id, const std::string& url)> ask;
};

std::vector<Road> roads() {
    return {
        {"a load for a delegate (image holders, file downloads)",
         [](DataWorld& world, const std::string& id, const std::string& url) -> std::function<bool()> {
             world.resources.define(id, url, 1);
             auto recorder = std::make_shared<resource_test::Recorder>();
             kx::KXResourceManager::sharedInstance()->loadResourceDataAsynchronousForDelegateForceReload(Value(id),
                                                                                                         recorder, false);
             return [recorder] {
                 EXPECT_LE(recorder->finished + recorder->failed, 1);
                 return recorder->done();
             };
         }},
        {"a load whose caller takes its result when it comes (pages, overlays, actions)",
         [](DataWorld& world, const std::string& id, const std::string& url) -> std::function<bool()> {
             world.resources.define(id, url, 1);
             auto calls = std::make_shared<int>(0);
             auto atHand = kx::KXResourceManager::sharedInstance()->loadResourceDataThen(
                 Value(id), false, kx::KXBodyPurpose::Resource, [calls](const Ref<kx::KXLoadedResource>&) { ++*calls; });
             EXPECT_FALSE(atHand.has_value());
             return [calls] {
                 EXPECT_LE(*calls, 1);
                 return *calls > 0;
             };
         }},
        {"an image for the main thread (bars, tabs, pins)",
         [](DataWorld& world, const std::string& id, const std::string& url) -> std::function<bool()> {
             world.resources.define(id, url, 1);
             auto calls = std::make_shared<int>(0);
             kx::KXResourceManager::sharedInstance()->loadImage(Value(id),
                                                                [calls](const Ref<plat::Image>&) { ++*calls; });
             return [calls] {
                 EXPECT_LE(*calls, 1);
                 return *calls > 0;
             };
         }},
        {"a startup resource of a configuration",
         [](DataWorld&, const std::string& id, const std::string& url) -> std::function<bool()> {
             auto config = std::make_shared<kx::KXConfig>();
             config->uid_ = "cfg";
             auto definition = std::make_shared<kx::KXResourceDefinition>();
             definition->uid_ = id;
             definition->dataUrl_ = kx::KXURL::initWithString(url);
             definition->loadPolicy_ = 2;
             definition->cachePolicy_ = 1;
             config->addResourceDefinition(definition);
             auto watcher = std::make_shared<kx::ArrivingStartupWatcher>();
             EXPECT_TRUE(config->loadStartupResourcesWithProgressDelegateAndNotifyDelegate(nullptr, watcher));
             return [watcher, config] {
                 EXPECT_LE(watcher->loaded, 1);
                 return watcher->loaded > 0;
             };
         }},
    };
}

class ArrivingLookupResource : public data_test::ArrivingCities {
protected:
    // The URL of the served file `name` with the city, as written (the lookup) or as resolved.
    std::string pageUrl(const std::string& name, const std::string& city = "$LOOKUP(cityOf)") {
        return world.serve(name, "page") + "&city=" + city;
    }
    // Where a download of the URL is kept.
    static std::string copyOf(const std::string& url) {
        auto manager = kx::KXResourceManager::sharedInstance();
        return manager->cachePathForResolvedCacheName(1, manager->cacheNameForUrl(kx::KXURL::initWithString(url)));
    }
};

// Asked for once on each road: with the looked-up value once it has come (and cached under the
// URL it was asked with), or with the value absent once the lookup's source failed.
TEST_F(ArrivingLookupResource, IsAskedForOnceWhenTheLookedUpValueHasComeOrItsSourceFailed) {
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
            const std::string page = "page-" + run + "-" + std::to_string(i++) + ".txt";
            if (c.sourceFails) {
                missingCities(cities);
            } else {
                heldCities(cities);
            }
            std::function<bool()> done = road.ask(world, "page" + std::to_string(i), pageUrl(page));
            ASSERT_TRUE(DataWorld::awaitHeld(cities));
            EXPECT_EQ(requestsWith(page), 0);

            DataWorld::release(cities);
            ASSERT_TRUE(kx_test::runMainLoopUntil(done));
            // What else was on its way to the main thread comes, and asks nothing more.
            kx_test::drainMainLoop(0.05);
            EXPECT_TRUE(done());
            EXPECT_EQ(requestsWith(page + "&city=" + c.city + "\""), 1);
            EXPECT_EQ(requestsWith(page), 1);
            if (c.sourceFails) {
                EXPECT_EQ(requestsWith("/nonexistent/" + cities + "&"), 1);
            } else {
                EXPECT_TRUE(std::filesystem::exists(copyOf(pageUrl(page, "Bo"))));
                EXPECT_FALSE(std::filesystem::exists(copyOf(pageUrl(page, ""))));
            }
            world.store()->removeAllObjects();
        }
        const int unresolved = world.log.count("Macro did not resolve") - unresolvedBefore;
        if (c.sourceFails) {
            // The absent value was said.
            EXPECT_GE(unresolved, 1);
            EXPECT_GE(world.log.count("Macro did not resolve: $LOOKUP(cityOf)"), 1);
        } else {
            // A value on its way is no value that did not resolve.
            EXPECT_EQ(unresolved, 0);
        }
    }
}

}  // namespace
