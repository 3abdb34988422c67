#pragma once
// A lookup into a source still loading from its server: the source "cities", answered once the
// test releases it (or failing then), and the lookup "cityOf" of the name of "c2" in it ("Bo").
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine/data/DataTestContext.h"
#include "support/Lookups.h"

namespace data_test {

class ArrivingCities : public ::testing::Test {
protected:
    void SetUp() override {
        // Each run its own names: a repeated run is not answered from the cache the first one filled.
        run = std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    void TearDown() override {
        for (const std::string& k : held) DataWorld::release(k);
    }

    // The source "cities" at the URL, and the lookup "cityOf" of the name of "c2" in it.
    void defineCities(const std::string& url) {
        DataWorld::define("cities", "KXJsonSource",
                          kx::Dictionary::of({{"dataUrl", url}, {"rootType", "array"}}));
        kx_test::addGlobalLookup("cityOf", "cities", "id", kx::Value("c2"), "name");
    }
    // Cities answered once the test releases the key.
    void heldCities(const std::string& k) {
        held.push_back(k);
        defineCities(world.serveHeld(k, k + ".json", R"([{"id": "c1", "name": "Oslo"}, {"id": "c2", "name": "Bo"}])"));
    }
    // Cities that are not there: the server answers 404 once the test releases the key.
    void missingCities(const std::string& k) {
        held.push_back(k);
        defineCities(DataWorld::server().url("/file?path=/nonexistent/" + k + "&hold=" + k));
    }
    // The requests the server had whose target holds the text.
    static int requestsWith(const std::string& text) { return DataWorld::server().requestsWith(text); }

    DataWorld world;
    std::string run;
    std::vector<std::string> held;
};

}  // namespace data_test
