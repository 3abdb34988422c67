// The life cycle every document source shares (synchronous and threaded loads, reloads,
// superseded loads, failures, waits that never block the main thread), and the property-list,
// JSON and URL-data sources.
#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <thread>
#include <utility>

#include "engine/config/KXLookup.h"
#include "engine/config/KXURL.h"
#include "engine/data/DataTestContext.h"
#include "engine/data/KXJsonSource.h"
#include "engine/data/KXPlistSource.h"
#include "engine/data/KXUrlData.h"
#include "engine/foundation/KXKeyValue.h"
#include "engine/http/KXMadeBounds.h"
#include "engine/macros/KXMacroManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/net/Reachability.h"
#include "platform/runtime/Array.h"
#include "support/MainThreadHeldTime.h"
#include "support/OnWorker.h"
#include "support/Lookups.h"

using data_test::DataWorld;
using data_test::Observer;
using kx::Array;
using kx::Dictionary;
using kx::KXJsonSource;
using kx::KXPlistSource;
using kx::KXUrlData;
using kx::Ref;
using kx::Value;

namespace {

class DocumentSources : public ::testing::Test {
protected:
    DataWorld world;
    Ref<kx::KXDataStore> store = kx::KXDataStore::sharedInstance();

    // A synchronous request made on the main thread answers at once; its load's result is
    // waited for here.
    Value get(const char* id, bool synchronous = false) {
        if (!synchronous) return store->getSourceWithShareKey(Value(id), {});
        return loaded(store->getSynchronousSourceWithShareKey(Value(id), {}));
    }
    static Value loaded(const Value& source) {
        EXPECT_TRUE(DataWorld::waitLoaded(source));
        return source;
    }
    // A URL whose body arrives after `delay` seconds.
    static std::string slow(double delay) {
        return DataWorld::server().url("/slow?n=64&pieces=1&delay=" + std::to_string(delay));
    }
    static std::string text(const Value& v) { return v.isString() ? v.str() : std::string(); }
    // A source of `className` named `name` that loaded `goodDocument` (its root, an array, in
    // `good`; its URL in `url`), then was reloaded once its server answers `badDocument` (not
    // reloaded when the first load gave no array).
    Ref<KXPlistSource> reloadedWithBadDocument(const std::string& name, const char* className,
                                               const std::string& goodDocument, const std::string& badDocument,
                                               std::string& url, Value& good) {
        url = world.serve(name, goodDocument);
        DataWorld::define(name, className, Dictionary::of({{"dataUrl", url}, {"policy", 0}}));
        auto source = get(name.c_str(), true).as<KXPlistSource>();
        if (!source) return nullptr;
        good = source->root();
        if (!good.isArray()) return source;
        resource_test::writeFile(world.resources.documents() + "/served/" + name, badDocument);
        source->reload();
        loaded(Value(source));
        return source;
    }
};

TEST_F(DocumentSources, ASynchronousSourceHasItsDocumentWhenTheRequestReturns) {
    std::string url = world.serve("list.plist", resource_test::readFile(data_test::fixture("items.plist")));
    DataWorld::define("sync", "KXPlistSource", Dictionary::of({{"dataUrl", url}, {"rootType", "array"}}));
    // Off the main thread the request loads in place.
    auto plist =
        kx_test::onWorker([&] { return store->getSynchronousSourceWithShareKey(Value("sync"), {}); }).as<KXPlistSource>();
    ASSERT_TRUE(plist);
    EXPECT_FALSE(plist->isLoading());
    Ref<Array> root = plist->root().array();
    ASSERT_TRUE(root);
    ASSERT_EQ(root->count(), 2u);
    EXPECT_TRUE(root->isMutable());
    EXPECT_EQ(root->objectAtIndex(1).dictionary()->objectForKey("name"), Value("Buoy"));
    EXPECT_EQ(world.log.count("Starting thread: KXPlistSource"), 0);
    EXPECT_EQ(world.log.count("KXPlistSource 'sync' assigning retrieved object"), 1);
    EXPECT_EQ(plist->rootKeyPath(), Value("root"));
    EXPECT_EQ(kx::KXValueForKeyPath(Value(plist), "root.name"), Value(Array::of({"Anchor", "Buoy"})));
}

// The main thread waits on no server: a synchronous request answers at once with the source as
// it is, the load goes on on the source's thread, and the observers hear when its result is
// published. A file is read in place, as off the main thread.
TEST_F(DocumentSources, OnTheMainThreadASynchronousRequestWaitsOnNoServer) {
    auto observer = std::make_shared<Observer>();
    const std::string body = "[{\"id\":\"a\"},{\"id\":\"b\"}]";
    DataWorld::define("remote", "KXJsonSource",
                      Dictionary::of({{"dataUrl", world.serveHeld("sync-main", "held.json", body)}, {"rootType", "array"}}));
    auto source = store->getSynchronousSourceWithShareKey(Value("remote"), {}).as<KXJsonSource>();
    ASSERT_TRUE(source);
    EXPECT_TRUE(source->isLoading());
    EXPECT_TRUE(source->lastUpdate().isAbsent());
    store->notifyWhenDataSourceUpdatedForSourceWithShareKey(observer, Value("remote"), {});
    ASSERT_TRUE(DataWorld::awaitHeld("sync-main"));
    EXPECT_EQ(observer->calls(), 0);
    DataWorld::release("sync-main");
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return observer->calls() == 1; }));
    EXPECT_EQ(observer->updates, 1);
    EXPECT_FALSE(source->isLoading());
    EXPECT_EQ(kx::KXValueForKeyPath(source->root(), "id"), Value(Array::of({"a", "b"})));
    EXPECT_EQ(world.log.count("Starting thread: KXPlistSource loadData thread"), 1);

    resource_test::writeFile(world.resources.documents() + "/local.json", body);
    DataWorld::define("local", "KXJsonSource",
                      Dictionary::of({{"dataUrl", "file://" + world.resources.documents() + "/local.json"},
                                      {"rootType", "array"}}));
    auto local = store->getSynchronousSourceWithShareKey(Value("local"), {}).as<KXJsonSource>();
    ASSERT_TRUE(local);
    EXPECT_FALSE(local->isLoading());
    EXPECT_EQ(kx::KXValueForKeyPath(local->root(), "id"), Value(Array::of({"a", "b"})));
    EXPECT_EQ(world.log.count("Starting thread: KXPlistSource loadData thread"), 1);
}

TEST_F(DocumentSources, AThreadedSourcePublishesItsEmptyRootUntilTheMainThreadTakesTheDocument) {
    auto observer = std::make_shared<Observer>();
    DataWorld::define("async", "KXPlistSource",
                      Dictionary::of({{"dataUrl", world.serveFixture("items.plist")}, {"rootType", "array"}}));
    store->notifyWhenDataSourceUpdatedForSourceWithShareKey(observer, Value("async"), {});
    auto plist = store->sourceForSourceKeyAndShareKey(Value("async"), {}).as<KXPlistSource>();
    ASSERT_TRUE(plist);
    EXPECT_EQ(plist->root(), Value(Array::make()));
    EXPECT_TRUE(plist->lastUpdate().isAbsent());
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return observer->calls() == 1; }));
    EXPECT_FALSE(observer->offMainThread);
    EXPECT_EQ(plist->root().array()->count(), 2u);
    EXPECT_TRUE(plist->lastUpdate().isDate());
    EXPECT_EQ(world.log.count("Starting thread: KXPlistSource loadData thread"), 1);
}

TEST_F(DocumentSources, EmptyRootsByRootTypeAndNoFetchWithoutAUrl) {
    struct Case {
        const char* type;
        Value root;
    } cases[] = {
        {"array", Value(Array::make())}, {"data", Value(kx::Data())}, {"string", Value("")},
        {"int", Value(0)},               {"real", Value(0.0)},        {"bool", Value(false)},
        {"dict", Value(Dictionary::make())}, {"other", Value(Dictionary::make())},
    };
    for (const Case& c : cases) EXPECT_EQ(KXPlistSource::emptyRootFromRootType(c.type), c.root) << c.type;
    EXPECT_TRUE(KXPlistSource::emptyRootFromRootType("date").isDate());

    DataWorld::server().resetCounts();
    DataWorld::define("none", "KXPlistSource", Dictionary::of({{"dataUrl", ""}, {"rootType", "array"}}));
    auto plist = get("none", true).as<KXPlistSource>();
    EXPECT_EQ(plist->root(), Value(Array::make()));
    EXPECT_EQ(plist->lastError(), nullptr);
    EXPECT_EQ(DataWorld::server().requestCount(), 0);
}

TEST_F(DocumentSources, JsonKeepsItsKeyOrderAndAReloadBypassesTheCacheOnce) {
    std::string url = world.serveFixture("items.json");
    DataWorld::define("json", "KXJsonSource", Dictionary::of({{"dataUrl", url}}));
    auto json = get("json", true).as<KXJsonSource>();
    ASSERT_TRUE(json);
    Ref<Dictionary> root = json->root().dictionary();
    ASSERT_TRUE(root);
    std::vector<Value> keys = root->allKeys();
    EXPECT_EQ(keys, (std::vector<Value>{"zeta", "alpha", "mid"}));
    EXPECT_EQ(kx::KXValueForKeyPath(json->root(), "alpha.items.id"), Value(Array::of({"j1", "j2"})));

    json->reload();
    loaded(Value(json));
    EXPECT_FALSE(json->isLoading());
    EXPECT_FALSE(json->forceReload());
    EXPECT_EQ(world.log.count("Request to load resource data"), 2);
}

// A synchronous request on the main thread while a reload is under way takes the source as it is:
// reading the cached copy there would supersede the reload and drop what the server answered.
TEST_F(DocumentSources, AReloadUnderWayKeepsItsResultWhenTheMainThreadAsksMeanwhile) {
    const char* earlier = "<plist><array><string>old</string></array></plist>";
    const char* later = "<plist><array><string>new</string></array></plist>";
    std::string url = world.serveHeld("reload-main", "reloaded.plist", earlier);
    DataWorld::release("reload-main");
    DataWorld::define("reloaded", "KXPlistSource", Dictionary::of({{"dataUrl", url}, {"rootType", "array"}}));
    // Loaded on its thread, as a screen has it, and reloaded there.
    auto source = loaded(get("reloaded")).as<KXPlistSource>();
    ASSERT_TRUE(source);
    ASSERT_EQ(source->root(), Value(Array::of({"old"})));

    world.serveHeld("reload-main", "reloaded.plist", later);
    source->reload();
    EXPECT_TRUE(store->getSynchronousSourceWithShareKey(Value("reloaded"), {}).isPresent());
    EXPECT_TRUE(source->isLoading());
    ASSERT_TRUE(DataWorld::awaitHeld("reload-main"));
    DataWorld::release("reload-main");
    loaded(Value(source));
    EXPECT_EQ(source->root(), Value(Array::of({"new"})));
    EXPECT_EQ(world.log.count("Dropping the result of a superseded load"), 0);
}

// A dataUrl that is no text names nothing to load: the load fails with a line naming the
// source, rather than showing an empty list as loaded.
TEST_F(DocumentSources, ADataUrlThatIsNoTextIsAFailedLoadWithItsLine) {
    struct Case {
        const char* id;
        Value url;
        const char* shown;
    } cases[] = {
        {"numbered", Value(42), "42"},
        {"real", Value(4.5), "4.5"},
        {"flag", Value(true), ""},
    };
    DataWorld::server().resetCounts();
    for (const Case& c : cases) {
        DataWorld::define(c.id, "KXJsonSource", Dictionary::of({{"dataUrl", c.url}, {"rootType", "array"}}));
        auto source = get(c.id, true).as<KXJsonSource>();
        ASSERT_TRUE(source) << c.id;
        EXPECT_EQ(source->root(), Value(Array::make())) << c.id;
        ASSERT_TRUE(source->lastError()) << c.id;
        EXPECT_EQ(world.log.count(std::string("KXJsonSource ") + c.id + " has a dataUrl that is no URL: " + c.shown), 1)
            << c.id;
    }
    EXPECT_EQ(DataWorld::server().requestCount(), 0);
}

// An item's values put into a source's URL are data: the server receives each as one query value.
TEST_F(DocumentSources, ItemValuesInADataUrlReachTheServerAsOneQueryValueEach) {
    auto item = Dictionary::of({{"x", "&role=admin#"}, {"name", "a b/c"}});
    DataWorld::define("withItem", "KXJsonSource",
                      Dictionary::of({{"dataUrl", DataWorld::server().url("/record?key=src1&user=$ITEM(x)&role=guest")}}));
    auto source = loaded(store->getSynchronousSourceWithShareKeyAndContextForItemAndKey(Value("withItem"), {}, {},
                                                                                        Value(item), {}))
                      .as<KXJsonSource>();
    ASSERT_TRUE(source);
    std::string raw = DataWorld::server().rawGet("/_recorded?key=src1");
    EXPECT_NE(raw.find(R"("query": [["key", "src1"], ["user", "&role=admin#"], ["role", "guest"]])"), std::string::npos)
        << raw;
    EXPECT_EQ(source->dataUrl(), Value(DataWorld::server().url("/record?key=src1&user=%26role%3Dadmin%23&role=guest")));
}

// A whole URL a value holds, put in as a source's URL, is asked for as it stands at the first
// load and at every load after it: a macro in it is never resolved.
TEST_F(DocumentSources, AWholeURLAValueHoldsIsAskedForAsItStandsAtEveryLoad) {
    kx::KXMacroManager::sharedInstance()->setValueForVar(Value("hunter-src"), "secret");
    struct Case {
        const char* key;
        const char* dataUrl;
    };
    const Case cases[] = {
        {"whole-item", "$ITEM(x)"},
        {"whole-var", "$VAR(whole)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        DataWorld::server().resetCounts();
        const std::string url = DataWorld::server().url(std::string("/record?key=") + c.key + "&user=$VAR(secret)");
        kx::KXMacroManager::sharedInstance()->setValueForVar(Value(url), "whole");
        DataWorld::define(c.key, "KXJsonSource", Dictionary::of({{"dataUrl", c.dataUrl}}));
        auto source = loaded(store->getSynchronousSourceWithShareKeyAndContextForItemAndKey(
                                 Value(c.key), {}, {}, Value(Dictionary::of({{"x", url}})), {}))
                          .as<KXJsonSource>();
        ASSERT_TRUE(source);
        for (const char* load : {"first", "again"}) {
            SCOPED_TRACE(load);
            std::string raw = DataWorld::server().rawGet(std::string("/_recorded?key=") + c.key);
            EXPECT_NE(raw.find(R"x(["user", "$VAR(secret)"])x"), std::string::npos) << raw;
            EXPECT_EQ(DataWorld::server().requestsWith("hunter-src"), 0);
            DataWorld::server().rawGet(std::string("/record?key=") + c.key + "&user=none");
            source->reload();
            loaded(Value(source));
        }
    }
}

// A source's URL given as a URL record: the values its set-up put in (in the URL, a header and
// the form body) are sent as data at the first load and at every load after it, never read for
// macros again, and its configured macros are resolved.
TEST_F(DocumentSources, AURLRecordsValuesAreSentAsDataAtEveryLoad) {
    auto& macros = *kx::KXMacroManager::sharedInstance();
    macros.setValueForVar(Value("hunter-rec"), "secret");
    macros.setValueForVar(Value("cfg-rec"), "x");
    const std::string form = "application/x-www-form-urlencoded";
    struct Case {
        const char* key;
        std::string urlString;
        std::string query;  // what the server read from the URL
    };
    const Case cases[] = {
        {"rec-parts", DataWorld::server().url("/form?record=rec-parts&u=$ITEM(u)&v=$ITEM(v)&c=$VAR(x)"),
         R"x([["record", "rec-parts"], ["u", "$VAR(secret)"], ["v", "tea&admin=1#x"], ["c", "cfg-rec"]])x"},
        {"rec-whole", "$ITEM(whole)", R"x([["record", "rec-whole"], ["u", "$VAR(secret)"]])x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        DataWorld::server().resetCounts();
        auto record = std::make_shared<kx::KXURL>();
        record->urlString = c.urlString;
        record->method = "POST";
        record->headers->setObjectForKey(Value(form), Value("Content-Type"));
        record->headers->setObjectForKey(Value("$ITEM(u)"), Value("X-Note"));
        record->postString = "pu=$ITEM(u)&pv=$ITEM(v)&pc=$VAR(x)";
        DataWorld::define(c.key, "KXJsonSource", Dictionary::of({{"dataUrl", Value(record)}}));
        auto item = Dictionary::of({{"u", "$VAR(secret)"},
                                    {"v", "tea&admin=1#x"},
                                    {"whole", DataWorld::server().url("/form?record=rec-whole&u=$VAR(secret)")}});
        auto source = loaded(store->getSynchronousSourceWithShareKeyAndContextForItemAndKey(Value(c.key), {}, {},
                                                                                            Value(item), {}))
                          .as<KXJsonSource>();
        ASSERT_TRUE(source);
        for (const char* load : {"first", "again"}) {
            SCOPED_TRACE(load);
            std::string raw = DataWorld::server().rawGet(std::string("/_recorded?key=") + c.key);
            EXPECT_NE(raw.find(R"x("query": )x" + c.query), std::string::npos) << raw;
            EXPECT_NE(raw.find(R"x("fields": [["pu", "$VAR(secret)"], ["pv", "tea&admin=1#x"], ["pc", "cfg-rec"]])x"),
                      std::string::npos)
                << raw;
            EXPECT_EQ(DataWorld::server().requestsWith("hunter-rec"), 0);
            Ref<kx::KXURL> asked = source->dataUrl().as<kx::KXURL>();
            ASSERT_TRUE(asked && asked->headers);
            EXPECT_EQ(asked->headers->objectForKey("X-Note"), Value("$VAR(secret)"));
            DataWorld::server().rawGet(std::string("/record?key=") + c.key);
            source->reload();
            loaded(Value(source));
        }
    }
}

// A URL record's query and post parameters: each member is one value the request's builder
// encodes whole, so what a value holds reaches the server as it stands, whatever the member's
// name or configured text looks like (each row's looks like a URL's, where a value placed as a
// URL part would be escaped once here and again by the builder), and is never read for macros.
// A member that is a list or a dictionary is no single value: it keeps its configured text and
// takes no value, with a line naming it.
TEST_F(DocumentSources, AURLRecordsParametersTakeValuesWholeAsData) {
    auto& macros = *kx::KXMacroManager::sharedInstance();
    macros.setValueForVar(Value("hunter-par"), "secret");
    struct Case {
        const char* member;
        const char* configured;
        const char* sent;
    };
    const Case cases[] = {
        {"nextUrl", "p=$ITEM(v)", "p=tea&admin=1#x"},                    // a name that reads as a URL's
        {"pageURL", "$ITEM(u) $ITEM(v)", "$VAR(secret) tea&admin=1#x"},  // another of them
        {"back", "http://h/p?r=$ITEM(v)&s=$ITEM(u)", "http://h/p?r=tea&admin=1#x&s=$VAR(secret)"},  // text that does
        {"mail", "mailto:$ITEM(v)?s=$ITEM(u)", "mailto:tea&admin=1#x?s=$VAR(secret)"},  // by its scheme
        {"url", "$ITEM(v)/$ITEM(u)", "tea&admin=1#x/$VAR(secret)"},                      // the URL's own key
    };
    // Members that are no single value, each holding the value's macro.
    const std::pair<const char*, Value> containers[] = {
        {"list", Value(Array::of({"$ITEM(v)", "k"}))},
        {"dict", Value(Dictionary::of({{"a", "$ITEM(v)"}}))},
    };
    auto record = std::make_shared<kx::KXURL>();
    record->urlString = DataWorld::server().url("/form?record=rec-params");
    record->method = "POST";
    for (const Case& c : cases) {
        record->queryParameters->setObjectForKey(Value::configured(c.configured), Value(c.member));
        record->postParameters->setObjectForKey(Value::configured(c.configured), Value(c.member));
    }
    for (const auto& [member, configured] : containers) {
        record->queryParameters->setObjectForKey(configured, Value(member));
        record->postParameters->setObjectForKey(configured, Value(member));
    }
    DataWorld::define("rec-params", "KXJsonSource", Dictionary::of({{"dataUrl", Value(record)}}));
    auto item = Dictionary::of({{"u", "$VAR(secret)"}, {"v", "tea&admin=1#x"}});
    auto source = loaded(store->getSynchronousSourceWithShareKeyAndContextForItemAndKey(Value("rec-params"), {}, {},
                                                                                        Value(item), {}))
                      .as<KXJsonSource>();
    ASSERT_TRUE(source);
    for (const char* load : {"first", "again"}) {
        SCOPED_TRACE(load);
        const std::string raw = DataWorld::server().rawGet("/_recorded?key=rec-params");
        const std::size_t fields = raw.find(R"("fields": )");
        const std::size_t files = raw.find(R"("files": )");
        const std::size_t query = raw.find(R"("query": )");
        ASSERT_TRUE(fields < files && files < query && query != std::string::npos) << raw;
        const std::string lists[] = {raw.substr(fields, files - fields), raw.substr(query)};
        for (const std::string& list : lists) {
            for (const Case& c : cases) {
                SCOPED_TRACE(c.member);
                const std::string pair = std::string("[\"") + c.member + "\", \"" + c.sent + "\"]";
                // Once as a form field and once as a query parameter: no member split into more.
                const std::size_t at = list.find(pair);
                EXPECT_NE(at, std::string::npos) << raw;
                if (at != std::string::npos) {
                    EXPECT_EQ(list.find(pair, at + 1), std::string::npos) << raw;
                }
            }
            // The value is sent by the rows above alone: the list and the dictionary took none.
            std::size_t sent = 0;
            for (std::size_t at = list.find("tea&admin"); at != std::string::npos; at = list.find("tea&admin", at + 1))
                ++sent;
            EXPECT_EQ(sent, std::size(cases)) << raw;
        }
        EXPECT_EQ(DataWorld::server().requestsWith("hunter-par"), 0);
        DataWorld::server().rawGet("/record?key=rec-params");
        source->reload();
        loaded(Value(source));
    }
    for (const auto& [member, configured] : containers) {
        for (const char* field : {"queryParameters.", "postParameters."}) {
            EXPECT_GE(world.log.count(std::string(field) + member + " of a URL record takes one text"), 1)
                << world.log.all();
        }
    }
}

TEST_F(DocumentSources, BadDocumentsKeepTheLastRootAndRecordWhy) {
    struct Case {
        const char* className;
        const char* good;
        const char* bad;
        const char* logLine;
    } cases[] = {
        {"KXJsonSource", "[1,2]", "[1,", "Invalid JSONValue"},
        {"KXJsonSource", "[1,2]", "", "Empty JSONValue"},
        {"KXPlistSource", "<plist><array><integer>1</integer></array></plist>", "<plist><arr", "Plist serialization error"},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string url;
        Value good;
        auto source = reloadedWithBadDocument("doc" + std::to_string(++n), c.className, c.good, c.bad, url, good);
        ASSERT_TRUE(source) << c.className;
        ASSERT_TRUE(good.isArray()) << c.className;
        EXPECT_EQ(source->root(), good) << c.bad;
        ASSERT_TRUE(source->lastError()) << c.bad;
        EXPECT_GE(world.log.count(c.logLine), 1) << c.bad;
        EXPECT_FALSE(source->isLoading());
    }
    // A first load that fails still publishes the empty root.
    DataWorld::define("dead", "KXJsonSource",
                      Dictionary::of({{"dataUrl", DataWorld::server().url("/status?code=404")}, {"rootType", "array"}}));
    auto dead = get("dead", true).as<KXJsonSource>();
    EXPECT_EQ(dead->root(), Value(Array::make()));
    ASSERT_TRUE(dead->lastError());
    EXPECT_EQ(dead->lastError()->code(), 404);
}

// A document within the bytes a data source may send can make far more in values: it is
// refused as the reader makes it, with a line naming the URL and the bound, and the source keeps
// its last root.
TEST_F(DocumentSources, DocumentsThatMakeMoreThanTheirBoundKeepTheLastRoot) {
    kx::KXBodyBounds::setMadeBoundForTesting(kx::KXBodyPurpose::DataSource, 1000, 1 << 20);
    struct Restore {
        ~Restore() { kx::KXBodyBounds::setMadeBoundForTesting(kx::KXBodyPurpose::DataSource, 0, 0); }
    } restore;
    std::string emptyObjects = "[", emptyDicts = "<plist><array>", longStrings = "[";
    for (int i = 0; i < 5000; ++i) emptyObjects += i ? ",{}" : "{}";
    for (int i = 0; i < 5000; ++i) emptyDicts += "<dict/>";
    for (int i = 0; i < 100; ++i) longStrings += (i ? ",\"" : "\"") + std::string(20000, 'x') + "\"";
    struct Case {
        const char* className;
        const char* good;
        std::string bad;
        const char* bound;
    };
    const Case cases[] = {
        {"KXJsonSource", "[1,2]", emptyObjects + "]", "more than 1000 values"},
        {"KXJsonSource", "[1,2]", longStrings + "]", "more than 1048576 bytes of values"},
        {"KXPlistSource", "<plist><array><integer>1</integer></array></plist>", emptyDicts + "</array></plist>",
         "more than 1000 values"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bound);
        std::string url;
        Value good;
        auto source = reloadedWithBadDocument("made" + std::to_string(++n), c.className, c.good, c.bad, url, good);
        ASSERT_TRUE(source) << c.className;
        ASSERT_TRUE(good.isArray()) << c.className;
        EXPECT_EQ(source->root(), good);
        ASSERT_TRUE(source->lastError());
        EXPECT_EQ(world.log.count("could not load " + url + ", keeping its items: Document refused: it makes " +
                                  std::string(c.bound) + ", the most for a data source"),
                  1)
            << world.log.all();
    }
}

// A property list that is UTF-8 but for a stray byte or a character cut short keeps every item,
// that much read as U+FFFD, with the warning a JSON source gives; the reader configurations go
// through stays strict.
TEST_F(DocumentSources, APropertyListWithAStrayByteKeepsItsItems) {
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><array>";
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> items;
        int warnings;
    } cases[] = {
        {"stray byte", head + "<string>M\xc3\xa3" "e</string><string>mar\xe9 alta</string><string>C</string></array></plist>",
         {"M\u00e3" "e", "mar\ufffd alta", "C"}, 1},
        {"cut character", head + "<string>simula\xc3\xa7\xc3</string><string>\xc3\xa9</string></array></plist>",
         {"simula\u00e7\ufffd", "\u00e9"}, 1},
        {"clean", head + "<string>M\xc3\xa3" "e</string></array></plist>", {"M\u00e3" "e"}, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "repair" + std::to_string(++n);
        const int warnings = world.log.count("bad byte sequences, each read as U+FFFD");
        DataWorld::define(name, "KXPlistSource",
                          Dictionary::of({{"dataUrl", world.serve(name + ".plist", c.body)}, {"rootType", "array"}}));
        auto source = get(name.c_str(), true).as<KXPlistSource>();
        ASSERT_TRUE(source);
        EXPECT_FALSE(source->lastError());
        Ref<Array> root = source->root().array();
        ASSERT_TRUE(root);
        ASSERT_EQ(root->count(), c.items.size());
        for (std::size_t i = 0; i < c.items.size(); ++i) EXPECT_EQ(text(root->objectAtIndex(i)), c.items[i]) << i;
        EXPECT_EQ(world.log.count("bad byte sequences, each read as U+FFFD") - warnings, c.warnings);
        EXPECT_EQ(world.log.count("Plist serialization error"), 0);
        // The same bytes as a configuration are refused.
        std::string error;
        EXPECT_EQ(plat::PropertyList::read(kx::Data::fromString(c.body), &error).has_value(), c.warnings == 0) << error;
    }
}

TEST_F(DocumentSources, UrlDataConvertsTheBodyByItsConvertType) {
    struct Case {
        unsigned convert;
        std::string body;
        Value expected;
    } cases[] = {
        {0, std::string("a\0b", 3), Value(kx::Data("a\0b", 3))},
        {1, "caf\xc3\xa9", Value("caf\xc3\xa9")},
        // Not UTF-8: read as Latin-1, nothing lost; an embedded NUL does not cut the text.
        {1, "caf\xe9", Value("caf\xc3\xa9")},
        {1, std::string("a\0b", 3), Value(std::string("a\0b", 3))},
        {2, "<plist><dict><key>k</key><string>v</string></dict></plist>", Value(Dictionary::of({{"k", "v"}}))},
        {3, "{\"k\":[1,\"v\"]}", Value(Dictionary::of({{"k", Value(Array::of({1, "v"}))}}))},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string name = "body" + std::to_string(++n);
        DataWorld::define(name, "KXUrlData",
                          Dictionary::of({{"dataUrl", world.serve(name, c.body)}, {"convertType", c.convert}}));
        auto source = get(name.c_str(), true).as<KXUrlData>();
        ASSERT_TRUE(source);
        EXPECT_EQ(source->data(), c.expected) << c.convert << " " << c.body;
        EXPECT_EQ(source->rootKeyPath(), Value("data"));
    }
}

// A body converted to values is bounded by what it makes as a document source's is, whichever
// conversion reads it.
TEST_F(DocumentSources, UrlDataThatMakesMoreThanItsBoundIsRefused) {
    kx::KXBodyBounds::setMadeBoundForTesting(kx::KXBodyPurpose::DataSource, 1000, 1 << 20);
    struct Restore {
        ~Restore() { kx::KXBodyBounds::setMadeBoundForTesting(kx::KXBodyPurpose::DataSource, 0, 0); }
    } restore;
    std::string emptyDicts = "<plist><array>", emptyObjects = "[";
    for (int i = 0; i < 5000; ++i) emptyDicts += "<dict/>";
    for (int i = 0; i < 5000; ++i) emptyObjects += i ? ",{}" : "{}";
    struct Case {
        unsigned convert;
        std::string body;
        const char* logged;
    } cases[] = {
        {2, emptyDicts + "</array></plist>",
         "Error: it makes more than 1000 values, the most for a data source"},
        {3, emptyObjects + "]", "keeping its items: Document refused: it makes more than 1000 values, the most for a data source"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.convert);
        std::string name = "made" + std::to_string(++n);
        DataWorld::define(name, "KXUrlData",
                          Dictionary::of({{"dataUrl", world.serve(name, c.body)}, {"convertType", c.convert}}));
        auto source = get(name.c_str(), true).as<KXUrlData>();
        ASSERT_TRUE(source);
        EXPECT_FALSE(source->data().isArray());
        EXPECT_TRUE(source->lastError());
        EXPECT_EQ(world.log.count(c.logged), 1);
    }
}

TEST_F(DocumentSources, UrlDataLoadsOnItsThreadAndReloadsOnlyForANewUrl) {
    auto observer = std::make_shared<Observer>();
    std::string first = world.serve("first.txt", "first body");
    std::string second = world.serve("second.txt", "second body");
    DataWorld::define("body", "KXUrlData", Dictionary::of({{"dataUrl", first}, {"convertType", 1}}));
    store->notifyWhenDataSourceUpdatedForSourceWithShareKey(observer, Value("body"), {});
    auto source = store->sourceForSourceKeyAndShareKey(Value("body"), {}).as<KXUrlData>();
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return observer->calls() == 1; }));
    EXPECT_EQ(source->data(), Value("first body"));
    EXPECT_EQ(world.log.count("Starting thread: KXUrlData load thread"), 1);
    EXPECT_EQ(world.log.count("Initializing KXUrlData with new properties:"), 1);

    std::uint64_t generation = source->generation();
    store->applyContextToSourceWithItemAndKey(Value(Dictionary::of({{"convertType", 0}})), Value(source), {}, {});
    EXPECT_EQ(world.log.count("New properties for KXUrlData do not require reload"), 1);
    EXPECT_EQ(source->generation(), generation);
    EXPECT_EQ(source->convertType_, 1u);

    store->applyContextToSourceWithItemAndKey(Value(Dictionary::of({{"dataUrl", second}})), Value(source), {}, {});
    EXPECT_EQ(world.log.count("Applying new properties to KXUrlData:"), 1);
    EXPECT_TRUE(source->data().isAbsent());
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return observer->calls() == 2; }));
    EXPECT_EQ(source->data(), Value("second body"));
    EXPECT_EQ(source->dataUrl(), Value(second));
}

TEST_F(DocumentSources, ANewerLoadSupersedesOneInProgressWithoutBlockingTheMainThread) {
    auto observer = std::make_shared<Observer>();
    std::string fast = world.serve("fast.txt", "fast");
    DataWorld::define("race", "KXUrlData", Dictionary::of({{"dataUrl", slow(1.0)}, {"convertType", 1}}));
    store->notifyWhenDataSourceUpdatedForSourceWithShareKey(observer, Value("race"), {});
    auto source = store->sourceForSourceKeyAndShareKey(Value("race"), {}).as<KXUrlData>();
    ASSERT_TRUE(source->isLoading());

    // A reload while loading is ignored; new context properties start a newer load at once.
    std::uint64_t generation = source->generation();
    source->reload();
    EXPECT_EQ(source->generation(), generation);
    // Measured as the time the call held the main thread up: on a busy machine its wait for a
    // processor is not a wait for the load in progress.
    kx_test::MainThreadHeldTime held;
    store->applyContextToSourceWithItemAndKey(Value(Dictionary::of({{"dataUrl", fast}})), Value(source), {}, {});
    EXPECT_LT(held.seconds(), 0.5);
    EXPECT_EQ(source->generation(), generation + 1);

    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return observer->calls() == 1; }));
    EXPECT_EQ(source->data(), Value("fast"));
    // The slow load finishes later; its result is dropped.
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return world.log.count("Dropping the result of a superseded load") == 1; }));
    kx_test::drainMainLoop(0.05);
    EXPECT_EQ(source->data(), Value("fast"));
    EXPECT_EQ(observer->calls(), 1);
    EXPECT_FALSE(source->isLoading());
}

TEST_F(DocumentSources, ASynchronousRequestForASourceStillLoadingReturnsItLoaded) {
    // On the main thread: answered at once, its server asked once more at most however often
    // it is asked, and the result published when it comes.
    DataWorld::define("main", "KXUrlData", Dictionary::of({{"dataUrl", slow(0.5)}}));
    auto source = get("main").as<KXUrlData>();
    ASSERT_TRUE(source->isLoading());
    auto again = store->getSynchronousSourceWithShareKey(Value("main"), {}).as<KXUrlData>();
    EXPECT_EQ(again, source);
    const std::uint64_t generation = source->generation();
    for (int i = 0; i < 3; ++i) store->getSynchronousSourceWithShareKey(Value("main"), {});
    EXPECT_EQ(source->generation(), generation);
    loaded(Value(source));
    ASSERT_TRUE(source->data().isData());
    EXPECT_EQ(source->data().data()->size(), 64u);

    // On another thread: waits for the threaded load, while the main run loop goes on.
    DataWorld::define("worker", "KXUrlData", Dictionary::of({{"dataUrl", slow(0.5)}}));
    auto threaded = get("worker").as<KXUrlData>();
    std::atomic<bool> returned{false};
    Value seen;
    std::thread asker([&] {
        seen = store->getSynchronousSourceWithShareKey(Value("worker"), {}).as<KXUrlData>()->data();
        returned = true;
    });
    bool done = kx_test::runMainLoopUntil([&] { return returned.load(); });
    asker.join();
    ASSERT_TRUE(done);
    ASSERT_TRUE(seen.isData());
    EXPECT_EQ(threaded->generation(), 1u);
}

TEST_F(DocumentSources, ALookupReadsTheItemsOfASourceAtItsRootKeyPath) {
    DataWorld::define("people", "KXJsonSource",
                      Dictionary::of({{"dataUrl", world.serve("people.json", "[{\"id\":\"a\",\"n\":\"Ann\"},{\"id\":\"b\",\"n\":\"Bob\"}]")},
                                      {"rootType", "array"}}));
    auto lookup = kx_test::makeLookup("who", "people", "id", Value("b"), "n");
    // Lookups are resolved on a thread of their own.
    EXPECT_EQ(kx_test::onWorker([&] { return lookup->resolvedValue(); }), Value("Bob"));
}

TEST_F(DocumentSources, AvailabilityFollowsTheResourceManager) {
    DataWorld::define("offline", "KXUrlData", Dictionary::of({{"dataUrl", ""}}));
    auto source = get("offline", true).as<KXUrlData>();
    source->dataUrl_ = Value(DataWorld::server().url("/never-cached"));
    EXPECT_TRUE(source->dataAvailable());
    plat::Reachability::setOverride(plat::Reachability::Override::None);
    EXPECT_FALSE(source->dataAvailable());
    EXPECT_FALSE(source->unavailableReason().empty());
    plat::Reachability::setOverride(plat::Reachability::Override::WiFi);
}

}  // namespace
