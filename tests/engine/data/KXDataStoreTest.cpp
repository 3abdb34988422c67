// The data store: keys, definitions, live sources, reload marks, contexts and observers.
#include <gtest/gtest.h>

#include <thread>

#include "engine/actions/KXActionManager.h"
#include "engine/config/KXLookup.h"
#include "engine/data/DataTestContext.h"
#include "engine/data/KXJsonSource.h"
#include "engine/foundation/KXKeyValue.h"
#include "support/Lookups.h"

using data_test::DataWorld;
using data_test::Observer;
using kx::Array;
using kx::Dictionary;
using kx::KXDataStore;
using kx::Ref;
using kx::Value;

// A source that records what the store asks of it.
class StoreFakeSource : public kx::Object, public kx::KXDataSource {
    // Definitions name this class by the string "StoreFakeSource", which KX_CLASS below registers.
    // A name with no registered class gives no source, as the "ghost" definition in
    // RefusalsAreLoggedAndAnswerNothing shows.
    KX_DECLARE_CLASS(StoreFakeSource)
public:
    // properties keeps what the last initialization was given and context what was last applied to
    // the live source, so a test can tell by which of the two ways a value arrived.
    Value sourceId_, shareKey_, properties, context;
    // Starts true, so finding it false later proves that a synchronous request went through
    // setProcessAsynchronous.
    bool async = true;
    bool loading = false;
    // Counters rather than flags, because several tests must show that a step happened exactly
    // once, or not at all.
    int inits = 0, reloads = 0, finishes = 0;
    std::string items = "none";

    Value sourceId() const override { return sourceId_; }
    void setSourceId(const Value& v) override { sourceId_ = v; }
    Value shareKey() const override { return shareKey_; }
    void setShareKey(const Value& v) override { shareKey_ = v; }
    unsigned connectivityRequired() const override { return 0; }
    bool dataAvailable() override { return true; }
    std::string unavailableReason() override { return {}; }
    // Leaves loading false, so the source counts as loaded as soon as it is created. A test that
    // needs a load under way sets loading by hand.
    void initializeDataSourceWithProperties(const Value& p) override {
        properties = p;
        ++inits;
    }
    Value lastUpdate() const override { return {}; }
    void setLastUpdate(const Value&) override {}
    bool isLoading() const override { return loading; }
    void setIsLoading(bool v) override { loading = v; }
    bool processAsynchronous() const override { return async; }
    void setProcessAsynchronous(bool v) override { async = v; }
    // Counts the call without touching items or loading, so a reload leaves no other trace in the
    // fake.
    void reload() override { ++reloads; }
    Value rootKeyPath() const override { return Value("items"); }
    Value itemIdKeyPath() const override { return {}; }
    bool answersApplyDataSourceContextProperties() const override { return true; }
    void applyDataSourceContextProperties(const Value& p) override { context = p; }
    // Stands in for blocking until a load ends: it clears loading and changes items from "none" to
    // "loaded", so a test can see that the data was there when the request returned.
    void finishLoadingSynchronously() override {
        ++finishes;
        loading = false;
        items = "loaded";
    }
};
KX_CLASS(StoreFakeSource, kx::Object) {
    c.field("items", &StoreFakeSource::items);
    // Declares the protocol by name for the runtime, besides the C++ base class.
    c.conforms("KXDataSource");
}

namespace {

class DataStore : public ::testing::Test {
protected:
    // Declared before store, so it is built before the shared store is fetched and destroyed after
    // this reference to the store is released.
    DataWorld world;
    Ref<KXDataStore> store = KXDataStore::sharedInstance();

    // A test that goes on to use the result asserts it first, since a request that was refused
    // yields no source.
    static Ref<StoreFakeSource> fake(const Value& v) { return v.as<StoreFakeSource>(); }
    // Leaving share out passes an absent value, which the store treats as the share key "shared".
    Value get(const char* id, Value share = {}) { return store->getSourceWithShareKey(Value(id), share); }
};

// The key is id, then "_-_", then share: "news" and "tab2" give "news_-_tab2". An absent or empty
// share becomes "shared", but an absent or empty id has no default and gives no key.
TEST_F(DataStore, SyntheticKeysDefaultTheShareKeyAndReadAsIdWithShareInParentheses) {
    struct Case {
        Value id, share;
        Value key;
    } cases[] = {
        {"news", {}, "news_-_shared"},
        {"news", "", "news_-_shared"},
        {"news", "tab2", "news_-_tab2"},
        {"", "tab2", {}},
        {{}, {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KXDataStore::syntheticKeyForSourceKeyAndShareKey(c.id, c.share), c.key) << c.id << "/" << c.share;
    }
    EXPECT_EQ(KXDataStore::readableSyntheticKey("news_-_tab2"), "news(tab2)");

    DataWorld::define("news", "StoreFakeSource");
    Value a = get("news");
    // An empty share key must lead to the same live object as an absent one, not to a second
    // source beside it.
    EXPECT_EQ(get("news", Value("")), a);
    EXPECT_EQ(store->getSyntheticKeyForSource(a), Value("news_-_shared"));
    EXPECT_EQ(store->getSourceIdForSource(a), Value("news"));
    EXPECT_EQ(store->getShareKeyForSource(a), Value("shared"));
    // Ids are known for sources the store holds; an instance built outside it has none, although
    // its class is registered.
    EXPECT_TRUE(store->getSourceIdForSource(Value(std::make_shared<StoreFakeSource>())).isAbsent());
}

TEST_F(DataStore, CreatesASourceFromItsDefinitionWithResolvedPropertiesAndTheContextOverThem) {
    DataWorld::define("news", "StoreFakeSource", Dictionary::of({{"dataUrl", "http://a"}, {"policy", 1}}));
    // One context entry overrides the definition and the other is null. The policy goes from 1 to
    // 3, while "extra" must not reach the source at all, not even as a null entry.
    Value context(Dictionary::of({{"policy", 3}, {"extra", kx::Value::null()}}));
    Value v = store->getSourceWithShareKeyAndContextForItemAndKey(Value("news"), Value("t1"), context, {}, {});
    auto source = fake(v);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->inits, 1);
    EXPECT_EQ(source->sourceId_, Value("news"));
    EXPECT_EQ(source->shareKey_, Value("t1"));
    EXPECT_TRUE(source->async);
    auto props = source->properties.dictionary();
    ASSERT_TRUE(props);
    EXPECT_EQ(props->objectForKey("dataUrl"), Value("http://a"));
    EXPECT_EQ(props->objectForKey("policy"), Value(3));
    EXPECT_FALSE(props->contains("extra"));
    // Creation through an ordinary request does not write this line; the uninitialized path tested
    // further down does.
    EXPECT_EQ(world.log.count("Created data source"), 0);

    // Live now: the same object, synchronous requests flip its mode, a context goes to it.
    Value again = store->getSynchronousSourceWithShareKeyAndContextForItemAndKey(
        Value("news"), Value("t1"), Value(Dictionary::of({{"dataUrl", "http://b"}})), {}, {});
    EXPECT_EQ(again, v);
    EXPECT_FALSE(source->async);
    // For a live source the context arrives through applyDataSourceContextProperties. The
    // initialization count below stays at 1, so the properties are not built a second time.
    EXPECT_EQ(source->context.dictionary()->objectForKey("dataUrl"), Value("http://b"));
    EXPECT_EQ(source->inits, 1);
}

TEST_F(DataStore, RefusalsAreLoggedAndAnswerNothing) {
    DataWorld::define("ghost", "NoSuchSourceClass");
    EXPECT_TRUE(get("ghost").isAbsent());
    // The refused class and the definition that named it both stand in the line, so a misspelt
    // class can be traced to its definition.
    EXPECT_EQ(world.log.count("Unable to create unknown source class (NoSuchSourceClass) from KXDataSourceDefinition (ghost)"), 1);
    EXPECT_TRUE(get("missing", Value("s")).isAbsent());
    EXPECT_EQ(world.log.count("Unable to get requested source: missing(s)"), 1);
    EXPECT_TRUE(get("").isAbsent());

    // Pre-defined sources come only from actions.
    EXPECT_TRUE(get("fetchedData").isAbsent());
    EXPECT_EQ(world.log.count("Pre-defined source not yet created: fetchedData"), 1);
    // The stored value is a plain dictionary, not a KXDataSource: a pre-defined id can hold an
    // object that has none of the source methods.
    Value stored(Dictionary::of({{"k", "v"}}));
    // Stored under "kx_fetcheddata" but requested as "fetchedData": the store maps the public name
    // to the internal one.
    store->addSourceForKeyWithShareKey(stored, Value("kx_fetcheddata"), {});
    EXPECT_EQ(get("fetchedData"), stored);
    // Adding an absent value leaves the stored one in place; it does not work as a removal.
    store->addSourceForKeyWithShareKey({}, Value("kx_fetcheddata"), {});
    EXPECT_EQ(get("fetchedData"), stored);
}

TEST_F(DataStore, ANewDefinitionDropsEveryLiveShareOfItsIdOnly) {
    DataWorld::define("news", "StoreFakeSource");
    DataWorld::define("other", "StoreFakeSource");
    Value a = get("news", Value("a")), b = get("news", Value("b")), o = get("other");
    DataWorld::define("news", "StoreFakeSource");
    // sourceForSourceKeyAndShareKey looks without creating, so an absent answer here means the
    // source was dropped. Asking through get would build a new one and hide that.
    EXPECT_TRUE(store->sourceForSourceKeyAndShareKey(Value("news"), Value("a")).isAbsent());
    EXPECT_TRUE(store->sourceForSourceKeyAndShareKey(Value("news"), Value("b")).isAbsent());
    EXPECT_EQ(store->sourceForSourceKeyAndShareKey(Value("other"), {}), o);
    // The definition itself survives, so the next request builds a fresh instance from the new
    // one.
    EXPECT_NE(get("news", Value("a")), a);
    EXPECT_TRUE(store->sourceDefined(Value("news")));
    EXPECT_FALSE(store->sourceDefined(Value("nope")));
}

TEST_F(DataStore, UninitializedSourcesAreRegisteredWithoutInitialization) {
    DataWorld::define("news", "StoreFakeSource");
    // Registers the instance under its key but leaves initialization to the first ordinary
    // request, which must find this same object instead of creating another.
    auto source = fake(store->getUninitializedSourceWithShareKey(Value("news"), {}));
    ASSERT_TRUE(source);
    EXPECT_EQ(source->inits, 0);
    EXPECT_EQ(world.log.count("Created data source: news(shared)"), 1);
    EXPECT_EQ(source->inits, 0);
    // Its first request sets it up and starts its load, once; it stays the same instance.
    EXPECT_EQ(fake(get("news")), source);
    EXPECT_EQ(source->inits, 1);
    EXPECT_EQ(source->sourceId(), Value("news"));
    EXPECT_EQ(fake(get("news")), source);
    EXPECT_EQ(source->inits, 1);
}

// A mark is only a note on a live source. The next request without a context acts on it and clears
// it, so two requests in a row give one reload.
TEST_F(DataStore, ReloadMarksReloadOrRebuildAtTheNextRequestWithoutAContext) {
    DataWorld::define("news", "StoreFakeSource");
    auto a = fake(get("news", Value("a")));
    auto b = fake(get("news", Value("b")));

    // An empty share key marks every live share of the id.
    store->markReloadForSourceWithShareKey(Value("news"), {});
    EXPECT_EQ(world.log.count("Marking data source for reload: news(a)"), 1);
    EXPECT_EQ(world.log.count("Marking data source for reload: news(b)"), 1);
    EXPECT_EQ(a->reloads, 0);  // nothing loads until asked for
    // A request with a context keeps the mark.
    store->getSourceWithShareKeyAndContextForItemAndKey(Value("news"), Value("a"), Value(Dictionary::of({{"x", 1}})), {}, {});
    EXPECT_EQ(a->reloads, 0);
    get("news", Value("a"));
    get("news", Value("a"));
    EXPECT_EQ(a->reloads, 1);
    // b was marked as well, but nobody has asked for it since, so its mark is still waiting.
    EXPECT_EQ(b->reloads, 0);

    store->markReloadForSourceWithShareKey(Value("news"), Value("zzz"));
    EXPECT_EQ(world.log.count("Request to reload source(s) not yet loaded: news(zzz)"), 1);
    store->markReloadForSourceWithShareKey(Value("idle"), {});
    // The count takes the shared beginning of the line, so it covers both the "zzz" request above
    // and this one for an id with no live source.
    EXPECT_EQ(world.log.count("Request to reload source(s) not yet loaded"), 2);
}

TEST_F(DataStore, ASourceMarkedForRecreationIsRebuiltAndKeepsItsObservers) {
    // The last argument asks for recreation: a reload mark then replaces the instance instead of
    // calling reload on it, which is why first must end with no reloads.
    DataWorld::define("news", "StoreFakeSource", nullptr, true);
    auto first = fake(get("news"));
    auto observer = std::make_shared<Observer>();
    store->notifyWhenDataSourceUpdatedForSourceWithShareKey(observer, Value("news"), {});
    store->markReloadForSourceWithShareKey(Value("news"), {});
    auto second = fake(get("news"));
    ASSERT_TRUE(second);
    // first is still held here, so the new instance cannot sit at the same address and pass for
    // the old one.
    EXPECT_NE(second, first);
    EXPECT_EQ(second->inits, 1);
    EXPECT_EQ(first->reloads, 0);
    // Observers are registered by key and not by instance, so replacing the source must neither
    // lose nor double the entry. The delivery below shows that it still works.
    EXPECT_TRUE(store->objectIsAlreadyObservingSourceWithShareKey(observer, Value("news"), {}));
    EXPECT_EQ(store->activeObservers()->count(), 1u);
    store->notifyObserversOfDataSourceUpdateWithShareKey(Value("news"), Value("shared"));
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return observer->calls() == 1; }));
}

TEST_F(DataStore, ObserversAreToldOnceOnTheMainThreadAndNeverAfterTheyAreGone) {
    DataWorld::define("news", "StoreFakeSource");
    auto once = std::make_shared<Observer>();
    auto gone = std::make_shared<Observer>();
    auto other = std::make_shared<Observer>();
    store->notifyWhenDataSourceUpdatedForSourceWithShareKey(once, Value("news"), {});
    // An absent share and "shared" make the same key, so this repeats the registration above. Four
    // calls therefore give three entries and three log lines.
    store->notifyWhenDataSourceUpdatedForSourceWithShareKey(once, Value("news"), Value("shared"));
    store->notifyWhenDataSourceUpdatedForSourceWithShareKey(gone, Value("news"), {});
    store->notifyWhenDataSourceUpdatedForSourceWithShareKey(other, Value("news"), Value("tab"));
    EXPECT_EQ(store->activeObservers()->count(), 3u);
    EXPECT_EQ(world.log.count("Request to notify observer"), 3);
    // Entries keep the order of registration: once is 0, gone is 1 and other is 2. The search
    // matches observer and key together, so the same observer under another key is not found.
    EXPECT_EQ(store->indexOfObjectWithSyntheticKey(other, Value("news_-_tab")), 2u);
    EXPECT_EQ(store->indexOfObjectWithSyntheticKey(other, Value("news_-_shared")), KXDataStore::kNotFound);
    // Registering created the sources.
    EXPECT_TRUE(store->sourceForSourceKeyAndShareKey(Value("news"), Value("tab")).isPresent());

    std::weak_ptr<Observer> watch = gone;
    gone.reset();
    // Expiry proves that the store holds its observers weakly; a strong reference in its list
    // would keep this one alive.
    ASSERT_TRUE(watch.expired());

    // Told from a worker thread, heard on the main thread.
    std::thread([&] { store->notifyObserversOfDataSourceUpdateWithShareKey(Value("news"), Value("shared")); }).join();
    // The worker has been joined, yet nothing has arrived: delivery waits in the main loop, which
    // has not run since. The zero therefore does not depend on timing.
    EXPECT_EQ(once->calls(), 0);
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return once->calls() == 1; }));
    // Runs the loop a little longer so that a second, unwanted delivery would have time to show
    // before the count is checked.
    kx_test::drainMainLoop(0.05);
    EXPECT_EQ(once->updates, 1);
    EXPECT_FALSE(once->offMainThread);
    EXPECT_EQ(once->lastSourceId, Value("news"));
    EXPECT_EQ(once->lastShareKey, Value("shared"));
    EXPECT_EQ(other->calls(), 0);
    // The released observer's entry is gone.
    EXPECT_EQ(store->activeObservers()->count(), 2u);

    auto error = kx::Error::make("T", 1, "offline");
    // A failure follows the same key matching as an update, so it reaches the observer of "tab"
    // and carries the error object along.
    store->notifyObserversOfDataSourceFailureWithShareKey(Value("news"), Value("tab"), error);
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return other->calls() == 1; }));
    EXPECT_EQ(other->failures, 1);
    EXPECT_EQ(other->lastError, error);
}

TEST_F(DataStore, ADeliveryGoesToTheObserversRegisteredWhenItStarted) {
    DataWorld::define("news", "StoreFakeSource");
    auto first = std::make_shared<Observer>();
    auto second = std::make_shared<Observer>();
    auto late = std::make_shared<Observer>();
    // Changes the observer list in the middle of a delivery. The store must walk a copy taken at
    // the start: second is still told although it was just removed, and late is not told although
    // it was just added.
    first->onCall = [&] {
        store->stopNotifyingObserverByAnyDataSource(second);
        store->notifyWhenDataSourceUpdatedForSourceWithShareKey(late, Value("news"), {});
    };
    store->notifyWhenDataSourceUpdatedForSourceWithShareKey(first, Value("news"), {});
    store->notifyWhenDataSourceUpdatedForSourceWithShareKey(second, Value("news"), {});
    store->notifyObserversOfDataSourceUpdateWithShareKey(Value("news"), Value("shared"));
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return second->calls() == 1; }));
    EXPECT_EQ(first->calls(), 1);
    EXPECT_EQ(late->calls(), 0);
    // The changes made during the delivery did take effect on the list; they only came too late
    // for the delivery in progress.
    EXPECT_FALSE(store->objectIsAlreadyObservingSourceWithShareKey(second, Value("news"), {}));
    EXPECT_TRUE(store->objectIsAlreadyObservingSourceWithShareKey(late, Value("news"), {}));
}

TEST_F(DataStore, StoppingObservations) {
    DataWorld::define("news", "StoreFakeSource");
    DataWorld::define("other", "StoreFakeSource");
    auto a = std::make_shared<Observer>();
    auto b = std::make_shared<Observer>();
    // Two observers on three keys each give six entries, which the steps below take away one group
    // at a time.
    for (auto& o : {a, b}) {
        store->notifyWhenDataSourceUpdatedForSourceWithShareKey(o, Value("news"), {});
        store->notifyWhenDataSourceUpdatedForSourceWithShareKey(o, Value("news"), Value("t"));
        store->notifyWhenDataSourceUpdatedForSourceWithShareKey(o, Value("other"), {});
    }
    // Stops one observer on one key, leaving five entries. The other observer of the same key must
    // stay.
    store->stopNotifyingWhenDataSourceUpdatedForSourceWithShareKey(a, Value("news"), {});
    EXPECT_FALSE(store->objectIsAlreadyObservingSourceWithShareKey(a, Value("news"), {}));
    EXPECT_TRUE(store->objectIsAlreadyObservingSourceWithShareKey(b, Value("news"), {}));
    // Stopping for a source that is not live is logged and changes nothing.
    store->stopNotifyingWhenDataSourceUpdatedForSourceWithShareKey(a, Value("idle"), {});
    EXPECT_EQ(world.log.count("Request to stop notifying observer for non active source: idle(shared)"), 1);

    // Stops both observers of this share, leaving three entries.
    store->stopNotifyingAllObserversOfDataSourceIdWithShareKey(Value("news"), Value("t"));
    EXPECT_EQ(world.log.count("Stopping notifications for active source: news(t)"), 1);
    EXPECT_FALSE(store->objectIsAlreadyObservingSourceWithShareKey(b, Value("news"), Value("t")));

    // Takes the source object instead of its id and share, and the store finds the key from it.
    // This removes two more entries.
    store->stopNotifyingAllObserversOfDataSource(store->sourceForSourceKeyAndShareKey(Value("other"), {}));
    EXPECT_FALSE(store->objectIsAlreadyObservingSourceWithShareKey(a, Value("other"), {}));
    // What remains is b on "news" with the default share: 6 - 1 - 2 - 2 = 1, under one observed
    // id.
    EXPECT_EQ(store->activeObservers()->count(), 1u);
    EXPECT_EQ(store->activeObservedIds()->count(), 1u);

    // Removing a source takes its observers with it, unlike a rebuild after a reload mark, which
    // keeps them.
    store->removeSourceWithShareKey(Value("news"), {});
    EXPECT_EQ(store->activeObservers()->count(), 0u);
    EXPECT_TRUE(store->sourceForSourceKeyAndShareKey(Value("news"), {}).isAbsent());

    store->notifyWhenDataSourceUpdatedForSourceWithShareKey(a, Value("news"), {});
    // Clears definitions as well as live sources and observers, so a later request for "news"
    // would have nothing to build from.
    store->removeAllObjects();
    EXPECT_EQ(store->activeObservers()->count(), 0u);
    EXPECT_FALSE(store->sourceDefined(Value("news")));
    EXPECT_TRUE(store->sourceForSourceKeyAndShareKey(Value("other"), {}).isAbsent());
}

TEST_F(DataStore, ContextsReachSourcesThatTakeThemAndOtherObjectsByKey) {
    DataWorld::define("news", "StoreFakeSource");
    auto source = fake(get("news"));
    store->applyContextToSourceWithItemAndKey(Value(Dictionary::of({{"a", 1}})), Value(source), {}, {});
    EXPECT_EQ(source->context.dictionary()->objectForKey("a"), Value(1));

    // A dictionary is not a data source, so the store sets each context entry on it by key instead
    // of handing over the whole context.
    auto plain = Dictionary::make();
    store->applyContextToSourceWithItemAndKey(Value(Dictionary::of({{"b", 2}})), Value(plain), {}, {});
    EXPECT_EQ(plain->objectForKey("b"), Value(2));
    // An object that cannot take a key: logged, not raised.
    store->applyContextToSourceWithItemAndKey(Value(Dictionary::of({{"noSuchKey", 2}})),
                                              Value(std::make_shared<kx::KXDataSourceDefinition>()), {}, {});
    EXPECT_EQ(world.log.count("Exception applying context to source"), 1);
}

TEST_F(DataStore, ASynchronousRequestForASourceStillLoadingGetsItLoaded) {
    DataWorld::define("news", "StoreFakeSource");
    auto source = fake(get("news"));
    // Set by hand to pretend that a load is under way. The asynchronous request returns the source
    // as it is; the synchronous one must finish the load before it returns.
    source->loading = true;
    EXPECT_EQ(fake(get("news")), source);
    EXPECT_EQ(source->finishes, 0);
    EXPECT_EQ(fake(store->getSynchronousSourceWithShareKey(Value("news"), {})), source);
    EXPECT_EQ(source->finishes, 1);
    EXPECT_EQ(source->items, "loaded");
}

TEST_F(DataStore, SourcesAskedForFromManyThreadsAtOnceEndUpAsOne) {
    DataWorld::define("news", "StoreFakeSource");
    std::vector<std::thread> threads;
    // Sized before the threads start and not resized while they run. Each thread writes its own
    // slot, so the results need no lock.
    std::vector<Value> got(8);
    for (std::size_t i = 0; i < got.size(); ++i) {
        threads.emplace_back([&, i] { got[i] = store->getSynchronousSourceWithShareKey(Value("news"), {}); });
    }
    for (auto& t : threads) t.join();
    Value live = store->sourceForSourceKeyAndShareKey(Value("news"), {});
    ASSERT_TRUE(live.isPresent());
    // Comparing with the live source catches a thread that was handed an instance of its own which
    // then lost the race to be registered.
    for (const Value& v : got) EXPECT_EQ(v, live);
}

// A lookup that reads the source whose own properties hold it, directly or through a second
// source, is a cycle: the lookup answers nothing with its line, and the sources still load.
TEST_F(DataStore, ALookupReadingTheSourceItConfiguresIsACycleAndTheSourceStillLoads) {
    const std::string notes = R"({"items":[{"id":"1","name":"Ann"},{"id":"2","name":"Bob"}]})";
    for (const char* name : {"notes.json", "a.json", "b.json"}) {
        resource_test::writeFile(world.resources.bundle() + "/" + name, notes);
    }
    auto lookup = [](const char* uid, const char* sourceId, const char* match) {
        // The lookup finds the item whose "id" equals match and answers its "name". The key path
        // leads from the source through its root to the array to search.
        kx_test::addGlobalLookup(uid, sourceId, "id", Value(match), "name")->dataSourceKeyPath_ = "root.items";
    };
    lookup("L", "notes", "1");
    lookup("LA", "a", "1");
    // "none" equals no item's id, so this lookup adds nothing to a's URL even though b loads. With
    // "1" it would answer "Ann", and the file name would be wrong.
    lookup("LB", "b", "none");
    DataWorld::define("notes", "KXJsonSource", Dictionary::of({{"dataUrl", "file://#/notes.json$LOOKUP(L)"}}));
    // The cycle runs through two sources: a needs LB, LB reads b, b needs LA, and LA reads a,
    // which is still being set up. LA therefore answers nothing, b loads, and then a can load.
    DataWorld::define("a", "KXJsonSource", Dictionary::of({{"dataUrl", "file://#/a.json$LOOKUP(LB)"}}));
    DataWorld::define("b", "KXJsonSource", Dictionary::of({{"dataUrl", "file://#/b.json$LOOKUP(LA)"}}));

    struct Case {
        const char* sourceId;
        const char* unresolved;  // the lookup that closes the cycle
    } cases[] = {{"notes", "L"}, {"a", "LA"}};
    // The order matters: the log is searched by a part of the line, and "lookup: L" also begins
    // the line for LA, so "notes" must be checked before "a" has logged anything.
    for (const Case& c : cases) {
        auto source = store->getSynchronousSourceWithShareKey(Value(c.sourceId), {}).as<kx::KXJsonSource>();
        ASSERT_TRUE(source) << c.sourceId;
        EXPECT_EQ(world.log.count(std::string("Unable to resolve lookup: ") + c.unresolved), 1) << c.sourceId;
        EXPECT_EQ(world.log.count(std::string("Data source ") + c.sourceId + "(shared) is asked for while its own"), 1);
        Ref<Array> items = kx::KXValueForKeyPath(source->root(), "items").array();
        ASSERT_TRUE(items) << c.sourceId;
        // Both items are there, so the unresolved lookup left a usable URL and did not stop the
        // load.
        EXPECT_EQ(items->count(), 2u) << c.sourceId;
        // The nested request must not leave a second instance registered in place of the one
        // handed back.
        EXPECT_EQ(store->sourceForSourceKeyAndShareKey(Value(c.sourceId), {}), Value(source));
    }
}

}  // namespace
