// The managed-item source over the store, the joins of stored items and viewed marks into a
// document source's items, and the content reset that empties the store.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/app/KXAppDelegate.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/data/KXManagedItemSource.h"
#include "engine/data/KXPlistSource.h"
#include "engine/managed/ManagedTestContext.h"

using data_test::DataWorld;
using data_test::Observer;
using kx::Array;
using kx::Dictionary;
using kx::KXManagedItem;
using kx::KXManagedItemSource;
using kx::Ref;
using kx::Value;
using managed_test::ManagedWorld;

namespace {

// Spares the tests the long spelling of a dictionary: the braces take pairs of mixed kinds, since
// keys and values both convert to Value.
Ref<Dictionary> dict(std::initializer_list<std::pair<Value, Value>> entries) { return Dictionary::of(entries); }

// GoogleTest builds a new fixture object for each test, so every test gets its own world. The
// order of the two fields matters: world is declared first, so it is set up before the shared
// store is asked for, and it is torn down after the store's reference is dropped.
class ManagedItemSourceTest : public ::testing::Test {
protected:
    ManagedWorld world;
    Ref<kx::KXDataStore> store = kx::KXDataStore::sharedInstance();

    // Passes no uid, so a call inserts a new record instead of updating one, and returns the new
    // uid. The number n is what the tests later recognise the record by. An unshared record
    // belongs to the configuration on show at the time of the call.
    static Value save(int n, const char* category, bool shared) {
        return KXManagedItem::saveManagedItemInCategorySharedUid(Value(dict({{"n", n}})), Value(category), shared, {});
    }
    // With synchronous left true the items can be read as soon as this returns. Pass false to get
    // the live source without waiting, as the thread test does once its observer has been told.
    // The cast result must be non-null before use, which is why some tests assert it.
    Ref<KXManagedItemSource> source(const char* id, bool synchronous = true) {
        Value live = synchronous ? store->getSynchronousSourceWithShareKey(Value(id), {})
                                 : store->getSourceWithShareKey(Value(id), {});
        return live.as<KXManagedItemSource>();
    }
    // Collects the n of the items in list order, so one comparison checks which records were
    // found, how many and in what order.
    static Value ns(const Ref<KXManagedItemSource>& s) { return s->items().array()->valueForKey("n"); }
};

// Five records tell the two filters apart. The unshared source lists what this configuration saved
// under the category, whether shared or not: 3 and 4. The shared one lists shared records whoever
// saved them: 1 from the other configuration and 4 from this one. Record 2 is private to the other
// configuration and 5 is in another category, so neither list has them.
TEST_F(ManagedItemSourceTest, ListsTheCategoryOfThisConfigurationOrItsSharedRecordsOldestFirst) {
    ManagedWorld::showConfig("other");
    save(1, "notes", true);
    save(2, "notes", false);
    ManagedWorld::showConfig("test");
    save(3, "notes", false);
    save(4, "notes", true);
    save(5, "other", true);
    DataWorld::define("mine", "KXManagedItemSource", dict({{"category", "notes"}}));
    DataWorld::define("everyones", "KXManagedItemSource", dict({{"category", "notes"}, {"shared", true}}));
    // Without a category property the source reads the category "kxmi". Nothing was saved there in
    // this test, so its list is empty.
    DataWorld::define("default", "KXManagedItemSource");

    auto mine = source("mine");
    ASSERT_TRUE(mine);
    EXPECT_EQ(ns(mine), Value(Array::of({Value(3), Value(4)})));
    Ref<Dictionary> first = mine->items().array()->objectAtIndex(0).dictionary();
    for (const char* key : {"kxmi_uid", "kxmi_category", "kxmi_shared", "kxmi_configId", "kxmi_creationDate",
                            "kxmi_modificationDate"}) {
        EXPECT_TRUE(first->contains(key)) << key;
    }
    EXPECT_EQ(ns(source("everyones")), Value(Array::of({Value(1), Value(4)})));
    EXPECT_EQ(source("default")->items().array()->count(), 0u);
    EXPECT_EQ(mine->rootKeyPath(), Value("items"));
    EXPECT_TRUE(mine->dataAvailable());
    EXPECT_EQ(mine->connectivityRequired(), 0u);
    // Two of the definitions carry properties and one has none, hence 2 and 1. The line about two
    // items comes from "mine" and "everyones"; the default source found none.
    EXPECT_EQ(world.data.log.count("Initializing KXManagedItemSource with new properties:"), 2);
    EXPECT_EQ(world.data.log.count("Initializing KXManagedItemSource with original properties."), 1);
    EXPECT_EQ(world.data.log.count("KXManagedItemSource assigning retrieved items, 2 items found"), 2);
}

TEST_F(ManagedItemSourceTest, LoadsOnItsThreadAndTellsObserversOnTheMainThread) {
    save(1, "kxmi", false);
    DataWorld::define("async", "KXManagedItemSource");
    auto observer = std::make_shared<Observer>();
    store->notifyWhenDataSourceUpdatedForSourceWithShareKey(observer, Value("async"), {});
    // The update is delivered on the main thread, which is the one running this test, so its loop
    // has to run while waiting. Blocking here instead would keep the notification from ever
    // arriving.
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return observer->calls() == 1; }));
    EXPECT_FALSE(observer->offMainThread);
    EXPECT_EQ(observer->updates, 1);
    EXPECT_EQ(ns(source("async", false)), Value(Array::of({Value(1)})));
    // Still one thread after the lookup above: that call got the source already live and started
    // no second fetch.
    EXPECT_EQ(world.data.log.count("Starting thread: KXManagedItemSource fetch thread"), 1);
}

TEST_F(ManagedItemSourceTest, ContextPropertiesReloadWhenTheyNameCategoryOrSharedEvenUnchanged) {
    save(1, "a", false);
    save(2, "b", false);
    // With processAsynchronous off, a reload ends inside the call that applies the context, so the
    // log and the items can be checked right after it.
    DataWorld::define("ctx", "KXManagedItemSource", dict({{"category", "a"}, {"processAsynchronous", false}}));
    auto s = source("ctx");
    // The cases run in order on one source and build on each other. Naming category or shared
    // reloads even if the value stays the same, as with shared false. The last case applies an
    // empty context and still expects record 2, because category "b" from the case before stays in
    // force.
    struct Case {
        Ref<Dictionary> context;
        bool reloads;
        Value expected;
    } cases[] = {
        {dict({{"other", 1}}), false, Value(Array::of({Value(1)}))},
        {dict({{"shared", false}}), true, Value(Array::of({Value(1)}))},
        {dict({{"category", "b"}}), true, Value(Array::of({Value(2)}))},
        {dict({}), false, Value(Array::of({Value(2)}))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.context->descriptionText());
        // The first load has already logged this line, as have earlier cases, so only the
        // difference across the call tells whether this case reloaded.
        int before = world.data.log.count("KXManagedItemSource assigning retrieved items");
        s->applyDataSourceContextProperties(Value(c.context));
        EXPECT_EQ(world.data.log.count("KXManagedItemSource assigning retrieved items") - before, c.reloads ? 1 : 0);
        EXPECT_EQ(ns(s), c.expected);
        EXPECT_FALSE(s->isLoading());
    }
    // One line for each case that did not reload: the unrelated key gives the first message, the
    // empty context the second.
    EXPECT_EQ(world.data.log.count("New properties for KXManagedItemSource do not require reload"), 1);
    EXPECT_EQ(world.data.log.count("Attempt to apply empty context properties to KXManagedItemSource."), 1);
}

TEST_F(ManagedItemSourceTest, AStoreThatCannotBeOpenedPublishesNoItemsAndSaysWhy) {
    // A later version's store: this one neither reads nor changes it.
    resource_test::writeFile(KXManagedItem::storePath(), "");
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(KXManagedItem::storePath().c_str(), &db), SQLITE_OK);
        // SQLite takes an empty file for a new database, so this makes a store with no table and
        // schema number 2, above the 1 this version uses. The connection is closed before the
        // source is asked for, so the test holds nothing open that could be the cause of the
        // failure.
        ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version=2", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    DataWorld::define("broken", "KXManagedItemSource");
    auto s = source("broken");
    // A failed fetch still publishes an array, only an empty one, so readers of the items need no
    // null check.
    EXPECT_EQ(s->items().array()->count(), 0u);
    EXPECT_EQ(world.data.log.count("Error while fetching\n    "), 1);
    ASSERT_TRUE(s->lastError());
    EXPECT_FALSE(s->isLoading());
}

// A document source joins the stored items of its category and the viewed marks of its items.
TEST_F(ManagedItemSourceTest, ADocumentSourceJoinsStoredItemsAndViewedMarks) {
    std::string url = world.data.serve("feed.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><array>
<dict><key>id</key><string>a</string></dict>
<dict><key>id</key><string>b</string></dict>
</array></plist>)");
    // The definition has to exist before the marks below are made: marking looks up the source's
    // itemIdKeyPath, and refuses a source it does not know. The same key path then matches both
    // marks and stored favourites to the loaded items.
    DataWorld::define("feed", "KXPlistSource",
                      dict({{"dataUrl", url},
                            {"rootType", "array"},
                            {"itemIdKeyPath", "id"},
                            {"managedItemCategory", "favourites"},
                            {"processAsynchronous", false}}));
    Value favourite = KXManagedItem::saveManagedItemInCategorySharedUid(Value(dict({{"id", "b"}})),
                                                                       Value("favourites"), false, {});
    kx::Date seen{777};
    KXManagedItem::markItemAsViewedInSourceWithShareKeyWithDate(Value(dict({{"id", "a"}})), Value("feed"), {},
                                                                Value(seen));
    // No item of the feed has this id, so this mark is the one the full load has to prune.
    KXManagedItem::markItemAsViewedInSourceWithShareKeyWithDate(Value(dict({{"id", "gone"}})), Value("feed"), {},
                                                                Value(seen));
    // The main thread does not wait on the feed's server: its load is waited for here.
    auto feed = store->getSynchronousSourceWithShareKey(Value("feed"), {}).as<kx::KXPlistSource>();
    ASSERT_TRUE(feed);
    ASSERT_TRUE(DataWorld::waitLoaded(Value(feed)));
    Ref<Array> items = feed->root().array();
    ASSERT_EQ(items->count(), 2u);
    // Each item gets only what belongs to it: "a" was viewed but never saved, so it has a view
    // date and no uid, and "b" is the reverse.
    EXPECT_EQ(items->objectAtIndex(0).dictionary()->objectForKey("kxmi_viewDate"), Value(seen));
    EXPECT_FALSE(items->objectAtIndex(0).dictionary()->contains("kxmi_uid"));
    EXPECT_EQ(items->objectAtIndex(1).dictionary()->objectForKey("kxmi_uid"), favourite);
    EXPECT_FALSE(items->objectAtIndex(1).dictionary()->contains("kxmi_viewDate"));
    // The full list pruned the mark of the item it no longer has.
    EXPECT_EQ(ManagedWorld::stored("feed(shared)_viewed")->valueForKey("id"), Value(Array::of({Value("a")})));

    // A list narrowed by a context keeps the marks of the items it leaves out.
    std::string narrowed = world.data.serve("narrow.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><array><dict><key>id</key><string>b</string></dict></array></plist>)");
    feed->applyDataSourceContextProperties(Value(dict({{"dataUrl", narrowed}})));
    ASSERT_TRUE(DataWorld::waitLoaded(Value(feed)));
    EXPECT_EQ(feed->root().array()->count(), 1u);
    // The narrowed list holds only "b", so pruning against it would have removed the mark of "a".
    EXPECT_EQ(ManagedWorld::stored("feed(shared)_viewed")->valueForKey("id"), Value(Array::of({Value("a")})));
}

// A first load narrowed through a macro (in the URL or in the properties) is no whole list:
// the marks of the items it left out stay; a load of the definition as written prunes them.
TEST_F(ManagedItemSourceTest, AFirstLoadNarrowedByAMacroKeepsTheOtherMarks) {
    std::string one = world.data.serve("one.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><array><dict><key>id</key><string>a</string></dict></array></plist>)");
    // Both variables are set before any source loads, so the macros have values when the
    // definitions are used.
    kx::KXMacroManager::sharedInstance()->setValueForVar(Value(one), "feedUrl");
    kx::KXMacroManager::sharedInstance()->setValueForVar(Value("array"), "feedRoot");
    // The three cases load the same one-item list from the same address. They differ only in
    // whether the definition spells its values out or takes one through a macro, so that alone
    // decides the pruning.
    struct Case {
        const char* label;
        Ref<Dictionary> properties;
        bool prunes;
    } cases[] = {
        {"a macro in the URL", dict({{"dataUrl", "$VAR(feedUrl)"}, {"rootType", "array"}}), false},
        {"a macro in the properties", dict({{"dataUrl", Value(one)}, {"rootType", "$VAR(feedRoot)"}}), false},
        {"the definition as written", dict({{"dataUrl", Value(one)}, {"rootType", "array"}}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The case's index in the array makes the ids feed0, feed1 and feed2. Marks are filed
        // under the source's id, so no case sees those of another.
        std::string id = std::string("feed") + std::to_string(&c - cases);
        auto properties = c.properties->mutableCopy();
        properties->setObjectForKey(Value("id"), Value("itemIdKeyPath"));
        properties->setObjectForKey(Value(false), Value("processAsynchronous"));
        DataWorld::define(id, "KXPlistSource", properties);
        for (const char* item : {"a", "b"}) {
            KXManagedItem::markItemAsViewedInSourceWithShareKeyWithDate(Value(dict({{"id", item}})), Value(id), {},
                                                                        Value(kx::Date{777}));
        }
        auto feed = store->getSynchronousSourceWithShareKey(Value(id), {}).as<kx::KXPlistSource>();
        ASSERT_TRUE(feed);
        ASSERT_TRUE(DataWorld::waitLoaded(Value(feed)));
        ASSERT_EQ(feed->root().array()->count(), 1u);
        EXPECT_EQ(feed->root().array()->objectAtIndex(0).dictionary()->objectForKey("kxmi_viewDate"),
                  Value(kx::Date{777}));
        // Both "a" and "b" were marked but the list holds only "a". Its mark stays in every case,
        // while that of "b" goes only where the load counts as the whole list.
        std::vector<Value> marked = {Value("a")};
        if (!c.prunes) marked.push_back(Value("b"));
        Value ids = ManagedWorld::stored((id + "(shared)_viewed").c_str())->valueForKey("id");
        EXPECT_EQ(ids, Value(Array::make(marked)));
    }
}

TEST_F(ManagedItemSourceTest, TheContentResetEmptiesTheStore) {
    Value uid = save(1, "notes", false);
    std::string path = KXManagedItem::storePath();
    ASSERT_TRUE(std::filesystem::exists(path));
    auto delegate = kx::KXAppDelegate::appDelegate();
    ASSERT_TRUE(delegate);
    delegate->resetAppData();
    // Shows the configuration that saved the record. Under another one an unshared record is not
    // found either, and the checks below would pass without the store having been emptied.
    ManagedWorld::showConfig("test");
    EXPECT_FALSE(KXManagedItem::getManagedItem(uid));
    EXPECT_EQ(ManagedWorld::stored("notes")->count(), 0u);
    // The id counter starts again.
    std::string next = KXManagedItem::uniqueId();
    // An id is the second, an underscore and a count, as in "1000_0". The clock is not fixed here,
    // so only the part from the underscore on is compared.
    EXPECT_EQ(next.substr(next.find('_')), "_0");
    // Reading an emptied store makes no file; the next save makes it again.
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(save(2, "notes", false).isString());
    EXPECT_TRUE(std::filesystem::exists(path));
    // Exactly one record: the file made anew holds the latest save and nothing from before the
    // reset.
    EXPECT_EQ(ManagedWorld::stored("notes")->count(), 1u);
}

}  // namespace
