// The action types over the managed-item store: saving a configured item, saving and marking
// the current item (which takes the stored uid or view date at once), removing a stored item,
// and the errors each reports.
#include "engine/actions/ActionsFixture.h"
#include "engine/config/KXDataSourceDefinition.h"
#include "engine/config/KXSize.h"
#include "engine/data/KXDataStore.h"
#include "engine/data/KXManagedItem.h"

using actions_test::dict;
using actions_test::Invocation;
using kx::Array;
using kx::Dictionary;
using kx::KXManagedItem;
using kx::Ref;
using kx::Value;

namespace {

// Fixture that gives each test an empty managed-item store and one registered data source, "news".
// Tests act through run(), which drives a single action to completion, and check the outcome
// through stored(), which reads the records back from the store instead of relying on the action's
// result alone.
class ManagedItemActions : public actions_test::ActionsTest {
protected:
    void SetUp() override {
        ActionsTest::SetUp();
        // The store is static state shared by the tests, so it is cleared on the way in as well as
        // in TearDown; the record counts below assume it starts empty.
        KXManagedItem::reset();
        auto definition = std::make_shared<kx::KXDataSourceDefinition>();
        definition->uid_ = "news";
        definition->className_ = "KXManagedItemSource";
        // Items of "news" are identified by their "id" entry. That is why marking {"other": 1} as
        // viewed fails below, while {"id": "n1"} can be marked.
        definition->properties_->setObjectForKey(Value("id"), Value("itemIdKeyPath"));
        kx::KXDataStore::sharedInstance()->addDefinition(definition);
    }
    void TearDown() override {
        KXManagedItem::reset();
        kx::KXDataStore::sharedInstance()->removeAllObjects();
        ActionsTest::TearDown();
    }
    // Runs the action to its end and answers the manager's result.
    int run(const std::string& type, const Ref<Dictionary>& properties, const Value& item = {}) {
        // The name "a" is defined anew on every call, so one test can run several different
        // actions in turn.
        define("a", type, properties);
        Invocation invocation;
        // Left at its default, the item is an empty Value, which the actions on the current item
        // report as a missing item context.
        invocation.item = item;
        invoke("a", invocation);
        // The result belongs to the manager, not to the call, so it is read only once the manager
        // is idle.
        waitIdle();
        return manager()->actionResult();
    }
    // A category without records gives an empty list, which the checks for a count of 0 rely on.
    static Ref<Array> stored(const char* category, bool shared = false) {
        return *KXManagedItem::fetchItemsInCategoryShared(Value(category), shared);
    }
};

TEST_F(ManagedItemActions, SaveItemStoresTheConfiguredItemSharedWhenAskedInAnyCase) {
    EXPECT_EQ(run("saveItem", dict({{"category", "notes"}, {"item", Value(dict({{"text", "hello"}}))}, {"shared", "YES"}})),
              0);
    Ref<Array> shared = stored("notes", true);
    ASSERT_EQ(shared->count(), 1u);
    Ref<Dictionary> note = shared->objectAtIndex(0).dictionary();
    EXPECT_EQ(note->objectForKey("text"), Value("hello"));

    // Saving under its uid updates the same record.
    EXPECT_EQ(run("saveItem", dict({{"category", "notes"}, {"item", Value(dict({{"text", "again"}}))},
                                   {"kxmi_uid", note->objectForKey("kxmi_uid")}})),
              0);
    // A count still at 1 shows that the second save replaced the text in place instead of adding a
    // record.
    ASSERT_EQ(stored("notes")->count(), 1u);
    EXPECT_EQ(stored("notes")->objectAtIndex(0).dictionary()->objectForKey("text"), Value("again"));
}

// Each row pairs an action with the exact error it must leave. An empty item dictionary is
// refused, and a uid that matches no record is an error, not a request to create one.
TEST_F(ManagedItemActions, EachTypeReportsWhatStopsIt) {
    struct Case {
        const char* type;
        Ref<Dictionary> properties;
        Value item;
        const char* error;
    } cases[] = {
        {"saveItem", dict({{"category", "notes"}, {"item", Value(Dictionary::make())}}), {},
         "Invalid category or item dictionary for saveItem action"},
        {"saveItem", dict({{"category", "notes"}, {"item", Value(dict({{"a", 1}}))}, {"kxmi_uid", "*"}}), {},
         "Unable to save specified item: no item has the uid *"},
        {"saveCurrentItem", dict({{"category", "notes"}}), {}, "saveCurrentItem action requires an item context"},
        {"removeItem", dict({{"kxmi_uid", "1_0"}}), {}, "Unable to remove specified item"},
        {"markCurrentItemViewed", dict({{"sourceId", "news"}}), {},
         "markCurrentItemViewed action requires an item context"},
        {"markCurrentItemViewed", dict({{"sourceId", "news"}}), Value(dict({{"other", 1}})),
         "Unable to mark current item as viewed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        log.clear();
        EXPECT_EQ(run(c.type, c.properties, c.item), 2);
        EXPECT_EQ(manager()->errorReason(), Value(c.error));
    }
    // The refused saves must not leave a partial record behind.
    EXPECT_EQ(stored("notes")->count(), 0u);
}

TEST_F(ManagedItemActions, SaveCurrentItemStoresItsEntriesAndGivesItTheUid) {
    auto item = dict({{"id", 7}, {"title", "Seven"}});
    EXPECT_EQ(run("saveCurrentItem", dict({{"category", "favourites"}}), Value(item)), 0);
    Ref<Array> saved = stored("favourites");
    ASSERT_EQ(saved->count(), 1u);
    EXPECT_EQ(saved->objectAtIndex(0).dictionary()->objectForKey("title"), Value("Seven"));
    // The test and the action hold the same dictionary, so the uid written by the save shows up in
    // item.
    EXPECT_EQ(item->objectForKey("kxmi_uid"), saved->objectAtIndex(0).dictionary()->objectForKey("kxmi_uid"));

    // With "properties", only those keys; a record without the meta property keeps its fields.
    auto size = std::make_shared<kx::KXSize>();
    size->width = 3;
    size->height = 4;
    EXPECT_EQ(run("saveCurrentItem", dict({{"category", "sizes"}, {"properties", Value(Array::of({"width"}))}}),
                  Value(size)),
              0);
    Ref<Dictionary> sizeItem = stored("sizes")->objectAtIndex(0).dictionary();
    EXPECT_TRUE(sizeItem->contains("width"));
    EXPECT_FALSE(sizeItem->contains("height"));
    // The log is not cleared between the two saves, so a count of 1 also shows that the dictionary
    // save gave no such warning.
    EXPECT_EQ(log.count("Item does not support kxmi_uid metaproperty. Will not attempt to set its value."), 1);

    // Removing it by uid.
    EXPECT_EQ(run("removeItem", dict({{"kxmi_uid", item->objectForKey("kxmi_uid")}})), 0);
    EXPECT_EQ(stored("favourites")->count(), 0u);
}

TEST_F(ManagedItemActions, MarkCurrentItemViewedTakesTheGivenDateOrNow) {
    auto item = dict({{"id", "n1"}});
    EXPECT_EQ(run("markCurrentItemViewed", dict({{"sourceId", "news"}, {"datetime", "2020-05-01T10:00:00Z"}}),
                  Value(item)),
              0);
    Value first = item->objectForKey("kxmi_viewDate");
    ASSERT_TRUE(first.isDate());
    // 1588327200 is 2020-05-01T10:00:00Z in Unix seconds, so the text is read as UTC.
    EXPECT_EQ(first, Value(kx::Date::fromUnix(1588327200)));

    // A number is no date: the mark is made now, with a warning.
    EXPECT_EQ(run("markCurrentItemViewed", dict({{"sourceId", "news"}, {"datetime", 12}}), Value(item)), 0);
    EXPECT_EQ(log.count("Mark current item viewed action: datetime parameter must be string or date class"), 1);
    Value now = item->objectForKey("kxmi_viewDate");
    ASSERT_TRUE(now.isDate());
    // The second mark must replace the 2020 date already on the item; keeping it would make the
    // two equal.
    EXPECT_GT(now.date()->sinceReferenceDate, first.date()->sinceReferenceDate);
    Ref<Array> records = stored("news(shared)_viewed");
    // Both marks concern id "n1", so the second updates the one viewed record.
    ASSERT_EQ(records->count(), 1u);
    Ref<Dictionary> record = records->objectAtIndex(0).dictionary();
    EXPECT_EQ(record->objectForKey("viewDate"), now);
    // The item, the record's view date and its modification date must hold the same instant, so
    // reading the clock separately for each could break these equalities.
    EXPECT_EQ(record->objectForKey("kxmi_modificationDate"), now);
}

}  // namespace
