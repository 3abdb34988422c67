// The web-search and geocoding sources against the loopback server: URLs built from their keys
// with the user's text escaped, pages fetched and merged, placemarks flattened into items.
#include <gtest/gtest.h>

#include "engine/data/DataTestContext.h"
#include "engine/data/KXGoogleSearch.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/data/KXPlacemarkQuery.h"
#include "engine/foundation/KXKeyValue.h"
#include "engine/foundation/KXOrderedDictionary.h"

using data_test::DataWorld;
using kx::Array;
using kx::Dictionary;
using kx::KXGoogleSearch;
using kx::KXPlacemarkQuery;
using kx::Ref;
using kx::Value;

namespace {

class SearchSources : public ::testing::Test {
protected:
    DataWorld world;
    Ref<kx::KXDataStore> store = kx::KXDataStore::sharedInstance();

    Ref<KXGoogleSearch> search(const char* id, const char* text, int pages, const char* available) {
        auto arguments = kx::KXOrderedDictionary::make();
        arguments->setObjectForKey(Value("52.1,4.3"), Value("sll"));
        arguments->setObjectForKey(Value(available), Value("avail"));
        DataWorld::define(id, "KXGoogleSearch",
                          Dictionary::of({{"baseUrl", DataWorld::server().url("/ajax/services/search/%@?")},
                                          {"searchExpression", text},
                                          {"pages", pages},
                                          {"typeSpecificArguments", Value(arguments)}}));
        return loaded(store->getSynchronousSourceWithShareKey(Value(id), {})).as<KXGoogleSearch>();
    }
    // The main thread waits on no search service: its answer is waited for here.
    static Value loaded(const Value& source) {
        EXPECT_TRUE(DataWorld::waitLoaded(source));
        return source;
    }
    Ref<Array> results(const Ref<KXGoogleSearch>& source) {
        return kx::KXValueForKeyPath(Value(source), "root.responseData.results").array();
    }
};

TEST_F(SearchSources, WebSearchPagesAreMergedIntoTheFirst) {
    // The search text goes out as one parameter, whatever it holds, and is not read for
    // macros once it is in the URL.
    const char* text = "coffee & cake #1 $SETTINGS(secret)";
    auto source = search("nine", "first", 9, "3");
    ASSERT_TRUE(source);
    source->searchExpression_ = text;
    world.log.clear();
    source->reload();
    loaded(Value(source));
    EXPECT_EQ(source->pages_, 4);  // held to at most four
    Ref<Array> merged = results(source);
    ASSERT_TRUE(merged);
    ASSERT_EQ(merged->count(), 6u);  // the fourth page failed: three pages of two
    EXPECT_EQ(merged->objectAtIndex(4).dictionary()->objectForKey("title"), Value(std::string(text) + " 2-0"));
    EXPECT_EQ(merged->objectAtIndex(4).dictionary()->objectForKey("phoneNumber"), Value("555-20"));
    EXPECT_FALSE(merged->objectAtIndex(5).dictionary()->objectForKey("phoneNumber").isPresent());
    for (const char* line : {"KXGoogleSearch page 0 url", "KXGoogleSearch page 3 url", "KXGoogleSearch error: 400",
                             "KXGoogleSearch returned 6 results."}) {
        EXPECT_EQ(world.log.count(line), 1) << line;
    }
    EXPECT_GE(world.log.count("&avail=3&start=24"), 1);
    Value query = kx::KXValueForKeyPath(Value(source), "root.responseData.query");
    EXPECT_EQ(kx::KXValueForKeyPath(query, "q"), Value(text));
    EXPECT_EQ(kx::KXValueForKeyPath(query, "sll"), Value("52.1,4.3"));
    EXPECT_EQ(kx::KXValueForKeyPath(query, "rsz"), Value("large"));
    EXPECT_FALSE(kx::KXValueForKeyPath(query, "start").isPresent());
    EXPECT_EQ(kx::KXValueForKeyPath(Value(source), "root.responseData.kind"), Value("local"));
    EXPECT_EQ(source->rootKeyPath(), Value("root.responseData.results"));

    // dataUrl reads as the built URL and cannot be set.
    source->setValueForKey(Value("http://elsewhere/"), "dataUrl");
    std::string built = source->valueForKey("dataUrl").str();
    EXPECT_TRUE(built.starts_with(DataWorld::server().url("/ajax/services/search/local?q=coffee%20%26%20cake%20%231"))) << built;
    EXPECT_NE(built.find("&sll=52.1,4.3&avail=3"), std::string::npos) << built;
}

TEST_F(SearchSources, WebSearchPageCountsAndFailures) {
    auto one = search("zero", "tea", 0, "3");
    EXPECT_EQ(one->pages_, 1);
    EXPECT_EQ(results(one)->count(), 2u);
    EXPECT_EQ(world.log.count("KXGoogleSearch page"), 1);

    // A failing second page keeps the first page's results.
    world.log.clear();
    auto two = search("two", "tea", 2, "1");
    EXPECT_EQ(results(two)->count(), 2u);
    EXPECT_EQ(world.log.count("KXGoogleSearch error: 400"), 1);

    // No answer at all: nothing is published and the failure is recorded.
    auto down = search("down", "broken", 1, "3");
    EXPECT_FALSE(results(down));
    EXPECT_TRUE(down->lastError());
    EXPECT_EQ(world.log.count("KXGoogleSearch failed to retrieve data from url"), 1);
}

// The configured arguments are query text: a value in them is one query value, which adds no
// parameter and cuts nothing off; in the base URL it is escaped for its part.
TEST_F(SearchSources, ValuesInTheConfiguredArgumentsStayOneQueryValue) {
    kx::KXMacroManager::sharedInstance()->setValueForVar(Value("tea&admin=1#x"), "v");
    DataWorld::define("args", "KXGoogleSearch",
                      Dictionary::of({{"baseUrl", DataWorld::server().url("/ajax/services/search/%@?k=$VAR(v)&")},
                                      {"standardArguments", "q=%@&s=$VAR(v)&rsz=large"},
                                      {"searchExpression", "cake"}}));
    auto source = loaded(store->getSynchronousSourceWithShareKey(Value("args"), {})).as<KXGoogleSearch>();
    ASSERT_TRUE(source);
    Value query = kx::KXValueForKeyPath(Value(source), "root.responseData.query");
    EXPECT_EQ(kx::KXValueForKeyPath(query, "s"), Value("tea&admin=1#x"));
    EXPECT_EQ(kx::KXValueForKeyPath(query, "k"), Value("tea&admin=1#x"));
    EXPECT_EQ(kx::KXValueForKeyPath(query, "rsz"), Value("large"));
    EXPECT_FALSE(kx::KXValueForKeyPath(query, "admin").isPresent());
}

// A value the set-up resolved into a search's base URL, arguments or key is resolved as data
// when the search loads: a whole base URL a value holds, or an argument's value, holding
// "$VAR(secret)" never sends the secret.
TEST_F(SearchSources, ValuesTheSetUpResolvedAreNotReadForMacrosAtTheLoad) {
    auto& macros = *kx::KXMacroManager::sharedInstance();
    macros.setValueForVar(Value("hunter-search"), "secret");
    macros.setValueForVar(Value("$VAR(secret)"), "held");
    macros.setValueForVar(Value(DataWorld::server().url("/ajax/services/search/%@?w=$VAR(secret)&")), "whole");
    auto arguments = kx::KXOrderedDictionary::make();
    arguments->setObjectForKey(Value("$VAR(held)"), Value("t"));
    DataWorld::define("held", "KXGoogleSearch",
                      Dictionary::of({{"baseUrl", "$VAR(whole)"},
                                      {"standardArguments", "q=%@&s=$VAR(held)"},
                                      {"searchExpression", "cake"},
                                      {"typeSpecificArguments", Value(arguments)}}));
    DataWorld::define("geo", "KXPlacemarkQuery",
                      Dictionary::of({{"baseUrl", DataWorld::server().url("/maps/geo?q=%@&output=%@&key=%@")},
                                      {"searchExpression", "Delft"},
                                      {"mapKey", "$VAR(held)"}}));
    DataWorld::server().resetCounts();
    auto search = loaded(store->getSynchronousSourceWithShareKey(Value("held"), {})).as<KXGoogleSearch>();
    ASSERT_TRUE(search);
    Value query = kx::KXValueForKeyPath(Value(search), "root.responseData.query");
    for (const char* name : {"w", "s", "t"}) EXPECT_EQ(kx::KXValueForKeyPath(query, name), Value("$VAR(secret)")) << name;
    auto geo = loaded(store->getSynchronousSourceWithShareKey(Value("geo"), {})).as<KXPlacemarkQuery>();
    ASSERT_TRUE(geo);
    EXPECT_GT(DataWorld::server().requestsWith("/maps/geo?q=Delft"), 0);
    EXPECT_EQ(DataWorld::server().requestsWith("hunter-search"), 0);
}

TEST_F(SearchSources, GeocodingListsEachPlacemarkAsAnItem) {
    auto query = [&](const char* id, const char* text) {
        DataWorld::define(id, "KXPlacemarkQuery",
                          Dictionary::of({{"baseUrl", DataWorld::server().url("/maps/geo?q=%@&output=%@&key=%@")},
                                          {"searchExpression", text},
                                          {"searchType", "position"}}));
        return loaded(store->getSynchronousSourceWithShareKey(Value(id), {})).as<KXPlacemarkQuery>();
    };
    auto dam = query("dam", "Dam & Co #2");
    ASSERT_TRUE(dam);
    Ref<Array> items = kx::KXValueForKeyPath(Value(dam), "items").array();
    ASSERT_TRUE(items);
    ASSERT_EQ(items->count(), 2u);
    auto first = items->objectAtIndex(0).dictionary();
    EXPECT_EQ(first->objectForKey("address"), Value("Dam 1, Dam & Co #2"));
    EXPECT_EQ(first->objectForKey("CountryNameCode"), Value("NL"));
    EXPECT_EQ(first->objectForKey("CountryName"), Value("Netherlands"));
    EXPECT_EQ(first->objectForKey("AdministrativeAreaName"), Value("Noord-Holland"));
    EXPECT_EQ(first->objectForKey("LocalityName"), Value("Amsterdam"));
    EXPECT_EQ(first->objectForKey("ThoroughfareName"), Value("Dam 1"));
    EXPECT_EQ(first->objectForKey("PostalCodeNumber"), Value("1012"));
    EXPECT_EQ(first->objectForKey("north"), Value(52.4));
    EXPECT_EQ(first->objectForKey("latitude"), Value(52.373));
    EXPECT_EQ(first->objectForKey("longitude"), Value(4.893));
    EXPECT_FALSE(first->objectForKey("query").isPresent());
    // A locality under a sub-administrative area is still found.
    auto second = items->objectAtIndex(1).dictionary();
    EXPECT_EQ(second->objectForKey("LocalityName"), Value("Delft"));
    EXPECT_EQ(second->objectForKey("SubAdministrativeAreaName"), Value("Delft"));
    EXPECT_EQ(second->objectForKey("PostalCodeNumber"), Value("2611"));
    EXPECT_FALSE(second->objectForKey("CountryName").isPresent());
    EXPECT_FALSE(second->objectForKey("north").isPresent());
    // "position" still asks for the JSON form, the one that is read.
    EXPECT_NE(dam->valueForKey("dataUrl").str().find("output=json"), std::string::npos);
    EXPECT_EQ(dam->rootKeyPath(), Value("items"));
    // A configured format is filled at its "%@" only; other directives stay text.
    dam->baseUrl_ = "http://h/g?q=%@&o=%@&k=%@&n=%n%s%d";
    EXPECT_EQ(dam->builtUrl(), Value(std::string("http://h/g?q=Dam%20%26%20Co%20%232&o=json&k=") + kx::kKXMapsApiKey +
                                     "&n=%n%s%d"));

    // An answer whose status is not 200 lists nothing.
    auto nowhere = query("nowhere", "nowhere");
    EXPECT_EQ(nowhere->items()->count(), 0u);
}

// A query asked for on the main thread does not wait on its service: it answers at once with no
// results, and its observers hear when the results are there.
TEST_F(SearchSources, AQueryOnTheMainThreadShowsItsResultsWhenTheServiceAnswers) {
    std::string held = world.serveHeld("geo", "geo.json",
                                       R"({"Status":{"code":200},"Placemark":[{"address":"Here 1"}]})");
    DataWorld::define("here", "KXPlacemarkQuery",
                      Dictionary::of({{"baseUrl", held + "&q=%@&o=%@&k=%@"}, {"searchExpression", "here"}}));
    auto observer = std::make_shared<data_test::Observer>();
    auto source = store->getSynchronousSourceWithShareKey(Value("here"), {}).as<KXPlacemarkQuery>();
    ASSERT_TRUE(source);
    store->notifyWhenDataSourceUpdatedForSourceWithShareKey(observer, Value("here"), {});
    EXPECT_EQ(source->items()->count(), 0u);
    ASSERT_TRUE(DataWorld::awaitHeld("geo"));
    EXPECT_EQ(observer->calls(), 0);
    DataWorld::release("geo");
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return observer->calls() == 1; }));
    ASSERT_EQ(source->items()->count(), 1u);
    EXPECT_EQ(source->items()->objectAtIndex(0).dictionary()->objectForKey("address"), Value("Here 1"));
}

}  // namespace
