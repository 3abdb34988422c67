// The managed-item store on its SQLite file: exact round trips of what is saved, record ids,
// saving, merging and removing with exact matching, configurations, viewed marks and their
// joins, and batches that fail as a whole.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "engine/data/KXValueArchive.h"
#include "engine/managed/ManagedTestContext.h"
#include "engine/config/KXSize.h"
#include "platform/foundation/MainThreadWait.h"
#include "platform/foundation/ManualClock.h"
#include "platform/foundation/PropertyList.h"
#include "platform/ui/View.h"

using kx::Array;
using kx::Dictionary;
using kx::KXManagedItem;
using kx::KXValueArchive;
using kx::Ref;
using kx::Value;
using managed_test::ManagedWorld;

namespace {

Ref<Dictionary> dict(std::initializer_list<std::pair<Value, Value>> entries) { return Dictionary::of(entries); }

class ManagedItemStore : public ::testing::Test {
protected:
    ManagedWorld world;

    static Value save(const Value& item, const char* category = "", bool shared = false, const Value& uid = {}) {
        return KXManagedItem::saveManagedItemInCategorySharedUid(item, Value(category), shared, uid);
    }
    static Ref<Dictionary> read(const Value& uid) { return KXManagedItem::getManagedItemPropertiesShared(uid, false); }
    int logged(const std::string& text) { return world.data.log.count(text); }
};

// Every kind of value a property may hold, with the kind it must come back as.
TEST_F(ManagedItemStore, SavedValuesComeBackExactlyAfterTheStoreIsReopened) {
    auto nested = dict({{"z", 1}, {"a", Array::of({Value(true), Value::null(), Value(2.5)})}, {"m", dict({})}});
    struct Case {
        const char* key;
        Value value;
        Value::Kind kind;
    } cases[] = {
        {"yes", Value(true), Value::Kind::Boolean},
        {"no", Value(false), Value::Kind::Boolean},
        {"one", Value(1), Value::Kind::Integer},
        {"big", Value(INT64_MIN), Value::Kind::Integer},
        {"real", Value(0.1 + 0.2), Value::Kind::Real},
        {"decimal", Value(*kx::Decimal::parse("0.1")), Value::Kind::Decimal},
        {"longDecimal", Value(*kx::Decimal::parse("-12345678901234567890.000000000123")), Value::Kind::Decimal},
        {"date", Value(kx::Date{123456789.123456789}), Value::Kind::Date},
        {"text", Value("héllo \"wörld\"\n\0x"), Value::Kind::String},
        {"empty", Value(""), Value::Kind::String},
        {"bytes", Value(kx::Data::fromString(std::string("\0\xff\x01", 3))), Value::Kind::Data},
        {"null", Value::null(), Value::Kind::Null},
        {"nested", Value(nested), Value::Kind::Dictionary},
        {"list", Value(Array::of({Value(1), Value("1"), Value(false)})), Value::Kind::Array},
    };
    auto item = Dictionary::make();
    // Keys in an order no sorting gives.
    for (const Case& c : cases) item->setObjectForKey(c.value, Value(c.key));
    Value uid = save(Value(item));
    ASSERT_TRUE(uid.isString());

    KXManagedItem::reset();
    Ref<Dictionary> back = read(uid);
    ASSERT_TRUE(back);
    std::vector<Value> keys = back->allKeys();
    ASSERT_EQ(keys.size(), std::size(cases) + 6);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].key);
        EXPECT_EQ(keys[i], Value(cases[i].key));
        Value value = back->objectForKey(cases[i].key);
        EXPECT_EQ(value.kind(), cases[i].kind);
        EXPECT_EQ(value, cases[i].value);
    }
    EXPECT_EQ(back->objectForKey("real").doubleValue(), 0.1 + 0.2);
    EXPECT_EQ(back->objectForKey("date").date()->sinceReferenceDate, 123456789.123456789);
    Ref<Dictionary> inner = back->objectForKey("nested").dictionary();
    EXPECT_EQ(inner->allKeys(), (std::vector<Value>{Value("z"), Value("a"), Value("m")}));
    EXPECT_TRUE(inner->objectForKey("a").array()->objectAtIndex(0).isBoolean());
    EXPECT_TRUE(inner->isMutable());
}

TEST_F(ManagedItemStore, RecordsAreKeptAsTheirSerializedFormAndMadeAgain) {
    auto size = std::make_shared<kx::KXSize>();
    size->width = 3;
    size->height = 4;
    Value uid = save(Value(dict({{"size", Value(size)}})));
    KXManagedItem::reset();
    auto back = read(uid)->objectForKey("size").as<kx::KXSize>();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 3);
    EXPECT_EQ(back->height, 4);
}

TEST_F(ManagedItemStore, AnItemHoldingAValueThatCannotBeKeptIsRefusedAndNothingIsStored) {
    auto view = std::make_shared<plat::View>();
    EXPECT_TRUE(save(Value(dict({{"ok", 1}, {"view", Value(view)}}))).isAbsent());
    EXPECT_EQ(logged("Error saving ManagedItem: a value of class"), 1);
    EXPECT_EQ(ManagedWorld::stored("kxmi")->count(), 0u);
}

TEST_F(ManagedItemStore, DamagedArchivesAreRefusedWithoutReadingPastTheirEnd) {
    std::string good = *KXValueArchive::archive(Value(dict({{"a", Array::of({Value("x"), Value(1)})}})));
    // The bytes with the top dictionary's length moved by `by`.
    auto withLength = [](std::string bytes, int by) {
        std::uint32_t length;
        std::memcpy(&length, bytes.data() + 5, 4);
        length += static_cast<std::uint32_t>(by);
        std::memcpy(bytes.data() + 5, &length, 4);
        return bytes;
    };
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"other magic", "kxa2" + good.substr(4)},
        {"cut short", good.substr(0, good.size() - 3)},
        {"trailing bytes", good + "n"},
        {"unknown tag", std::string("kxa1") + "?"},
        {"count beyond length", std::string("kxa1") + "a" + std::string("\x04\0\0\0\xff\xff\xff\x7f", 8)},
        {"length beyond end", std::string("kxa1") + "s" + std::string("\xff\xff\xff\x0f", 4) + "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(KXValueArchive::unarchive(c.bytes));
        EXPECT_TRUE(KXValueArchive::valueForKey(c.bytes, "a").isAbsent());
    }
    // A container whose entries run past its length or end short of it, or a dictionary with
    // a key twice, was never written: the whole read refuses it rather than read otherwise than
    // a one-key read, which steps over the rest by the lengths, does.
    const Case unwritten[] = {
        {"entries past the length", withLength(good, -1)},
        {"entries short of the length", withLength(good + "n", +1)},
        {"a key twice", std::string("kxa1o") + std::string("\x12\0\0\0\x02\0\0\0", 8) + "s" +
                            std::string("\x01\0\0\0", 4) + "at" + "s" + std::string("\x01\0\0\0", 4) + "af"},
    };
    for (const Case& c : unwritten) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(KXValueArchive::unarchive(c.bytes));
    }
    EXPECT_EQ(KXValueArchive::valueForKey(good, "a"), Value(Array::of({Value("x"), Value(1)})));
    EXPECT_TRUE(KXValueArchive::valueForKey(good, "b").isAbsent());
}

// The store is read back from disk: a date no calendar holds (the property lists' years 0 to
// 9999) is never written into an archive, and one found in an archive or a row is damage, never
// a value that is later described.
TEST_F(ManagedItemStore, DatesOutsideTheCalendarAreNeitherArchivedNorReadBack) {
    auto dateBytes = [](double seconds) {
        std::uint64_t bits;
        std::memcpy(&bits, &seconds, sizeof bits);
        std::string out = "kxa1o";
        std::string body;
        body += "s" + std::string("\x01\0\0\0", 4) + "d";  // key "d"
        body += "d";
        for (int i = 0; i < 8; ++i) body.push_back(static_cast<char>(bits >> (8 * i)));
        std::uint32_t length = static_cast<std::uint32_t>(body.size() + 4);
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(length >> (8 * i)));
        out += std::string("\x01\0\0\0", 4) + body;
        return out;
    };
    struct Case {
        const char* what;
        double seconds;
        bool kept;
    } cases[] = {
        {"the first second of year 0", plat::PropertyList::kEarliestDate, true},
        {"the last second of year 9999", plat::PropertyList::kLatestDate - 1, true},
        {"before year 0", plat::PropertyList::kEarliestDate - 1, false},
        {"year 10000", plat::PropertyList::kLatestDate, false},
        {"past any calendar", 1e300, false},
        {"far before", -1e300, false},
        {"infinity", HUGE_VAL, false},
        {"not a number", std::nan(""), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Value date(kx::Date{c.seconds});
        std::string error;
        auto archived = KXValueArchive::archive(Value(dict({{"d", date}})), &error);
        EXPECT_EQ(archived.has_value(), c.kept) << error;
        if (!c.kept) {
            EXPECT_EQ(error, "a date outside the years 0 to 9999");
        }
        std::string buffer;
        EXPECT_EQ(KXValueArchive::archiveEntries({{"d", &date}}, buffer), c.kept);
        // Bytes that hold the date all the same (a damaged or crafted record).
        const std::string bytes = dateBytes(c.seconds);
        if (archived) {
            EXPECT_EQ(*archived, bytes);
        }
        EXPECT_EQ(KXValueArchive::unarchive(bytes).has_value(), c.kept);
        EXPECT_EQ(KXValueArchive::valueForKey(bytes, "d").isDate(), c.kept);
    }

    // A row whose dates were damaged on disk reads with the null placeholder in their place.
    Value uid = save(Value(dict({{"n", 1}})));
    ASSERT_TRUE(uid.isString());
    KXManagedItem::reset();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(KXManagedItem::storePath().c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "UPDATE managed_item SET creation_date = 1e300, modification_date = -1e300", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    Ref<Dictionary> back = read(uid);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->objectForKey("kxmi_creationDate").isNull());
    EXPECT_TRUE(back->objectForKey("kxmi_modificationDate").isNull());
    auto record = KXManagedItem::getManagedItem(uid);
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->creationDate.isNull());
    EXPECT_EQ(back->objectForKey("n"), Value(1));
}

// A row's properties are the dictionary at the top of its archive. A record there (never written,
// so damage), even one whose class is gone and that comes back as the dictionary it was kept as,
// gives the row no properties: reading the row and finding it by a key agree.
TEST_F(ManagedItemStore, ARowWhoseArchiveHoldsNoDictionaryAtTheTopHasNoProperties) {
    const std::string kept = *KXValueArchive::archive(Value(dict({{"id", "7"}})));
    const std::string body = kept.substr(4);
    std::string record = "kxa1k";
    for (int i = 0; i < 4; ++i) record.push_back(static_cast<char>(body.size() >> (8 * i)));
    record += body;
    ASSERT_TRUE(KXValueArchive::unarchive(record));
    EXPECT_TRUE(KXValueArchive::unarchive(record)->dictionary());
    EXPECT_FALSE(KXValueArchive::unarchiveDictionary(record));
    EXPECT_TRUE(KXValueArchive::valueForKey(record, "id").isAbsent());
    EXPECT_TRUE(KXValueArchive::unarchiveDictionary(kept));

    Value uid = save(Value(dict({{"id", "7"}})), "saved");
    ASSERT_TRUE(uid.isString());
    KXManagedItem::reset();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(KXManagedItem::storePath().c_str(), &db), SQLITE_OK);
    sqlite3_stmt* update = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE managed_item SET properties = ?", -1, &update, nullptr), SQLITE_OK);
    sqlite3_bind_blob(update, 1, record.data(), static_cast<int>(record.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(update), SQLITE_DONE);
    sqlite3_finalize(update);
    sqlite3_close(db);

    Ref<Dictionary> back = read(uid);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->objectForKey("id").isAbsent());
    auto row = KXManagedItem::getManagedItem(uid);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->properties->count(), 0u);
    EXPECT_FALSE(KXManagedItem::getManagedItemByCategoryAndItemIdAtKeypath(Value("saved"), Value("7"), Value("id")));
}

// A batch archives each row into one buffer: a shorter archive after a longer one, or one after
// a refusal, must leave nothing of the earlier bytes.
TEST_F(ManagedItemStore, ArchivesIntoAReusedBufferAreTheirOwnBytes) {
    Value longer(dict({{"text", std::string(300, 'x')}, {"n", 1}}));
    Value shorter(dict({{"n", 2}}));
    Value refused(dict({{"view", Value(std::make_shared<plat::View>())}}));
    std::string buffer;
    for (const Value& value : {longer, shorter, refused, shorter}) {
        std::optional<std::string> alone = KXValueArchive::archive(value);
        EXPECT_EQ(KXValueArchive::archive(value, buffer), alone.has_value());
        EXPECT_EQ(buffer, alone.value_or(""));
    }
}

// A batch writes each new mark's properties straight from its id and date: the bytes must be
// those of the same dictionary archived, and a value that cannot be kept refuses it the same way.
TEST_F(ManagedItemStore, EntriesArchiveAsTheirDictionaryDoes) {
    Value date(kx::Date{700000000.25});
    Value refused(std::make_shared<plat::View>());
    for (const Value& id : {Value("item-1"), Value(7), Value(2.5), Value(*kx::Decimal::parse("1.10")), Value(true),
                            Value(dict({{"a", Array::of({Value(1)})}})), Value::null(), refused}) {
        SCOPED_TRACE(id.description());
        std::string direct = "left over";
        bool made = KXValueArchive::archiveEntries({{"id", &id}, {"viewDate", &date}}, direct);
        std::optional<std::string> whole = KXValueArchive::archive(Value(dict({{"id", id}, {"viewDate", date}})));
        EXPECT_EQ(made, whole.has_value());
        EXPECT_EQ(direct, whole.value_or(""));
    }
    std::string alone;
    ASSERT_TRUE(KXValueArchive::archiveEntries({{"viewDate", &date}}, alone));
    EXPECT_EQ(alone, KXValueArchive::archive(Value(dict({{"viewDate", date}}))));
}

TEST_F(ManagedItemStore, IdsCountWithinASecondAndAStoredIdIsNeverGivenTwice) {
    auto clock = plat::ManualClock::install(kx::Date{1000.75});
    EXPECT_EQ(KXManagedItem::uniqueId(), "1000_0");
    EXPECT_EQ(KXManagedItem::uniqueId(), "1000_1");
    KXManagedItem::reset();
    EXPECT_EQ(KXManagedItem::uniqueId(), "1000_0");

    // A restart within the same second makes the same ids again: the stored one stays its own.
    KXManagedItem::reset();
    Value first = save(Value(dict({{"n", 1}})));
    EXPECT_EQ(first, Value("1000_0"));
    KXManagedItem::reset();
    Value second = save(Value(dict({{"n", 2}})));
    EXPECT_EQ(second, Value("1000_1"));
    EXPECT_EQ(read(first)->objectForKey("n"), Value(1));
    EXPECT_EQ(read(second)->objectForKey("n"), Value(2));

    // A run that made more ids in that second than a new run would try one by one.
    for (int n = 0; n < 1005; ++n) ASSERT_TRUE(save(Value(dict({{"n", n}}))).isString()) << n;
    KXManagedItem::reset();
    Value after = save(Value(dict({{"n", -1}})));
    EXPECT_EQ(after, Value("1000_1007"));
    EXPECT_EQ(KXManagedItem::uniqueId(), "1000_1008");
    plat::Clock::install(nullptr);
}

TEST_F(ManagedItemStore, SavingInsertsWithDefaultsAndUpdatingMergesAndKeepsShared) {
    Value uid = save(Value(dict({{"a", 1}, {"b", 2}, {"kxmi_uid", "forged"}})), "", true);
    Ref<Dictionary> item = read(uid);
    EXPECT_EQ(item->objectForKey("kxmi_category"), Value("kxmi"));
    EXPECT_EQ(item->objectForKey("kxmi_shared"), Value(true));
    EXPECT_TRUE(item->objectForKey("kxmi_shared").isBoolean());
    EXPECT_EQ(item->objectForKey("kxmi_configId"), Value("test"));
    EXPECT_EQ(item->objectForKey("kxmi_uid"), uid);
    EXPECT_EQ(item->objectForKey("kxmi_creationDate"), item->objectForKey("kxmi_modificationDate"));
    EXPECT_EQ(item->allKeys(), (std::vector<Value>{Value("a"), Value("b"), Value("kxmi_uid"), Value("kxmi_category"),
                                                   Value("kxmi_shared"), Value("kxmi_configId"),
                                                   Value("kxmi_creationDate"), Value("kxmi_modificationDate")}));

    auto clock = plat::ManualClock::install(kx::Date{plat::Clock::date().sinceReferenceDate + 60});
    EXPECT_EQ(save(Value(dict({{"b", 3}, {"c", 4}, {"kxmi_viewDate", 9}})), "notes", false, uid), uid);
    item = read(uid);
    EXPECT_EQ(item->objectForKey("a"), Value(1));
    EXPECT_EQ(item->objectForKey("b"), Value(3));
    EXPECT_EQ(item->objectForKey("c"), Value(4));
    EXPECT_FALSE(item->contains("kxmi_viewDate"));
    EXPECT_EQ(item->objectForKey("kxmi_category"), Value("notes"));
    EXPECT_EQ(item->objectForKey("kxmi_shared"), Value(true));
    EXPECT_GT(item->objectForKey("kxmi_modificationDate").date()->sinceReferenceDate,
              item->objectForKey("kxmi_creationDate").date()->sinceReferenceDate);
    EXPECT_EQ(ManagedWorld::query("SELECT count(*) FROM managed_item"), "1");
    plat::Clock::install(nullptr);
}

TEST_F(ManagedItemStore, UidsAndCategoriesMatchExactlyNeverAsPatterns) {
    Value a = save(Value(dict({{"n", 1}})), "abc");
    Value b = save(Value(dict({{"n", 2}})), "ABC");
    for (const char* pattern : {"*", "?", "%", "_", "1%", "%_%"}) {
        SCOPED_TRACE(pattern);
        EXPECT_FALSE(KXManagedItem::getManagedItem(Value(pattern)));
        EXPECT_TRUE(save(Value(dict({{"n", 3}})), "", false, Value(pattern)).isAbsent());
        EXPECT_FALSE(KXManagedItem::removeManagedItem(Value(pattern)));
    }
    for (const char* category : {"a_c", "a%", "ab?", "*", "abc "}) {
        SCOPED_TRACE(category);
        EXPECT_EQ(ManagedWorld::stored(category)->count(), 0u);
    }
    EXPECT_EQ(ManagedWorld::stored("abc")->count(), 1u);
    EXPECT_EQ(read(a)->objectForKey("n"), Value(1));
    EXPECT_EQ(read(b)->objectForKey("n"), Value(2));
    EXPECT_EQ(logged("Can't update ManagedItem, specified uid not found: *"), 1);
}

TEST_F(ManagedItemStore, ARecordBelongsToTheConfigurationThatCreatedItUnlessShared) {
    Value mine = save(Value(dict({{"n", 1}})), "notes");
    Value everyones = save(Value(dict({{"n", 2}})), "notes", true);
    ManagedWorld::showConfig("other");
    EXPECT_FALSE(KXManagedItem::getManagedItem(mine));
    EXPECT_EQ(logged("Specified ManagedItem (" + mine.str() + ") not created by current config: other"), 1);
    EXPECT_TRUE(save(Value(dict({{"n", 3}})), "", false, mine).isAbsent());
    EXPECT_EQ(logged("Can't update ManagedItem, specified uid not found: " + mine.str()), 1);
    EXPECT_FALSE(KXManagedItem::removeManagedItem(everyones));
    EXPECT_EQ(ManagedWorld::stored("notes")->count(), 0u);
    Ref<Array> shared = ManagedWorld::stored("notes", true);
    ASSERT_EQ(shared->count(), 1u);
    EXPECT_EQ(shared->objectAtIndex(0).dictionary()->objectForKey("kxmi_uid"), everyones);

    ManagedWorld::showConfig("test");
    EXPECT_TRUE(KXManagedItem::removeManagedItem(mine));
    EXPECT_FALSE(KXManagedItem::getManagedItem(mine));
    EXPECT_EQ(ManagedWorld::stored("notes")->count(), 1u);
}

TEST_F(ManagedItemStore, AnItemThatIsNotADictionaryIsStoredAsItsProperties) {
    auto size = std::make_shared<kx::KXSize>();
    size->width = 7;
    Value uid = save(Value(size));
    ASSERT_TRUE(uid.isString());
    EXPECT_EQ(read(uid)->objectForKey("width"), Value(7.0));
}

// ---- viewed marks

class ViewedMarks : public ManagedItemStore {
protected:
    void SetUp() override {
        data_test::DataWorld::define("news", "KXManagedItemSource", dict({{"itemIdKeyPath", "id"}}));
        data_test::DataWorld::define("plain", "KXManagedItemSource");
    }
    static Value mark(const Value& item, const Value& date = {}, const char* source = "news") {
        return KXManagedItem::markItemAsViewedInSourceWithShareKeyWithDate(item, Value(source), {}, date);
    }
    static Ref<Array> items(std::initializer_list<Value> ids) {
        auto list = Array::make();
        for (const Value& id : ids) list->addObject(Value(dict({{"id", id}, {"title", "t"}})));
        return list;
    }
    static Ref<Array> viewed() { return ManagedWorld::stored("news(shared)_viewed"); }
};

TEST_F(ViewedMarks, MarkingTwiceKeepsOneRecordAndMovesItsDates) {
    auto clock = plat::ManualClock::install();
    Value item(dict({{"id", 5}}));
    Value first = mark(item);
    EXPECT_EQ(first, Value(plat::Clock::date()));
    // A source that is not live is judged by its definition and is not made live for it.
    EXPECT_TRUE(data_test::DataWorld::store()->sourceForSourceKeyAndShareKey(Value("news"), {}).isAbsent());
    clock->advance(30);
    kx::Date given{5000};
    EXPECT_EQ(mark(item, Value(given)), Value(given));
    Ref<Array> records = viewed();
    ASSERT_EQ(records->count(), 1u);
    Ref<Dictionary> record = records->objectAtIndex(0).dictionary();
    EXPECT_EQ(record->objectForKey("viewDate"), Value(given));
    EXPECT_EQ(record->objectForKey("id"), Value(5));
    EXPECT_EQ(record->objectForKey("kxmi_shared"), Value(false));
    EXPECT_EQ(record->objectForKey("kxmi_modificationDate"), Value(plat::Clock::date()));
    EXPECT_EQ(record->objectForKey("kxmi_creationDate"), first);
    // The id is found as text: "5" is the same item.
    clock->advance(30);
    EXPECT_EQ(mark(Value(dict({{"id", "5"}}))), Value(plat::Clock::date()));
    EXPECT_EQ(viewed()->count(), 1u);
    plat::Clock::install(nullptr);
}

TEST_F(ViewedMarks, SourcesThatCannotHoldMarksAreRefusedWithTheirReason) {
    data_test::DataWorld::define("view", "UIView");
    struct Case {
        const char* source;
        Value item;
        const char* message;
    } cases[] = {
        {"nowhere", Value(dict({{"id", 1}})), "Unable to mark item as viewed in unknown data source: nowhere(shared)"},
        {"view", Value(dict({{"id", 1}})), "Unable to mark item as viewed in noncompliant data source: view(shared)"},
        {"plain", Value(dict({{"id", 1}})),
         "Unable to mark item as viewed in incorrectly configured data source: plain(shared)"},
        {"news", Value(dict({{"other", 1}})), "Unable to mark item as viewed, itemIdKeyPath (id) returns nil"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_TRUE(mark(c.item, {}, c.source).isAbsent());
        EXPECT_EQ(logged(c.message), 1);
    }
    auto list = items({1});
    KXManagedItem::joinViewedItemsInSourceWithShareKeyToItemsInArray(Value("plain"), {}, list);
    EXPECT_EQ(logged("Unable to join viewed items in incorrectly configured data source: plain(shared)"), 1);
    EXPECT_EQ(ManagedWorld::stored("nowhere(shared)_viewed")->count(), 0u);
    EXPECT_EQ(ManagedWorld::stored("news(shared)_viewed")->count(), 0u);
}

TEST_F(ViewedMarks, JoiningSetsViewDatesAndPrunesMarksOfItemsTheListLost) {
    kx::Date early{100}, late{200};
    mark(Value(dict({{"id", 1}})), Value(early));
    mark(Value(dict({{"id", 2}})), Value(late));
    mark(Value(dict({{"id", 3}})), Value(late));

    // A narrowed list (a search) keeps every mark.
    auto narrowed = items({1});
    KXManagedItem::joinViewedItemsInSourceWithShareKeyToItemsInArray(Value("news"), {}, narrowed, false);
    EXPECT_EQ(narrowed->objectAtIndex(0).dictionary()->objectForKey("kxmi_viewDate"), Value(early));
    EXPECT_EQ(viewed()->count(), 3u);

    auto list = items({1, 2, 4});
    KXManagedItem::joinViewedItemsInSourceWithShareKeyToItemsInArray(Value("news"), {}, list);
    EXPECT_EQ(list->objectAtIndex(0).dictionary()->objectForKey("kxmi_viewDate"), Value(early));
    EXPECT_EQ(list->objectAtIndex(1).dictionary()->objectForKey("kxmi_viewDate"), Value(late));
    EXPECT_FALSE(list->objectAtIndex(2).dictionary()->contains("kxmi_viewDate"));
    EXPECT_EQ(logged("Found 3 viewed item records for source news(shared)"), 2);
    EXPECT_EQ(logged("Removing viewed item record:"), 1);
    Ref<Array> left = viewed();
    ASSERT_EQ(left->count(), 2u);
    EXPECT_EQ(left->valueForKey("id"), Value(Array::of({Value(1), Value(2)})));
}

TEST_F(ViewedMarks, MarkingAListIsOneBatchAndSkipsItemsWithoutId) {
    Value done = KXManagedItem::markItemsAsViewedInSourceWithShareKeyWithDate(
        Array::of({Value(dict({{"id", "a"}})), Value(dict({{"x", 1}})), Value(dict({{"id", "b"}})),
                   Value(dict({{"id", "a"}}))}),
        Value("news"), {}, Value(kx::Date{42}));
    EXPECT_TRUE(done.isDate());
    EXPECT_NE(done, Value(kx::Date{42}));
    EXPECT_EQ(logged("Unable to mark one or more items as viewed, itemIdKeyPath (id) returns nil"), 1);
    Ref<Array> records = viewed();
    ASSERT_EQ(records->count(), 2u);
    EXPECT_EQ(records->valueForKey("viewDate"), Value(Array::of({Value(kx::Date{42}), Value(kx::Date{42})})));
    // The id met twice is one record that still carries its id.
    EXPECT_EQ(records->valueForKey("id"), Value(Array::of({Value("a"), Value("b")})));
}

// A batch finds the marks already stored by their item id (as text) and moves their dates, and
// an id it meets again is the record it has just made, not a second one.
TEST_F(ViewedMarks, MarkingAListMovesStoredMarksAndMakesOneRecordPerId) {
    mark(Value(dict({{"id", 1}})), Value(kx::Date{1}));
    Ref<Array> before = viewed();
    ASSERT_EQ(before->count(), 1u);
    Value storedUid = before->objectAtIndex(0).dictionary()->objectForKey("kxmi_uid");

    auto list = items({Value("1"), Value(2), Value(3), Value(2), Value(1)});
    EXPECT_TRUE(KXManagedItem::markItemsAsViewedInSourceWithShareKeyWithDate(list, Value("news"), {},
                                                                             Value(kx::Date{9}))
                    .isDate());
    Ref<Array> records = viewed();
    ASSERT_EQ(records->count(), 3u);
    EXPECT_EQ(records->valueForKey("id"), Value(Array::of({Value(1), Value(2), Value(3)})));
    EXPECT_EQ(records->valueForKey("viewDate"),
              Value(Array::of({Value(kx::Date{9}), Value(kx::Date{9}), Value(kx::Date{9})})));
    EXPECT_EQ(records->objectAtIndex(0).dictionary()->objectForKey("kxmi_uid"), storedUid);
    // Only the id and the view date are kept: the items' other keys are not.
    for (const Value& record : *records) EXPECT_FALSE(record.dictionary()->contains("title"));
}

// A batch keeps for a new mark what marking the item alone keeps: the id and the view date, or
// the view date alone where the id's key is "viewDate" itself or has the meta keys' prefix.
TEST_F(ViewedMarks, ABatchKeepsWhatASingleMarkKeeps) {
    const Value when(kx::Date{77});
    struct Case {
        std::string keyPath;
        Ref<Dictionary> kept;
    } cases[] = {
        {"id", dict({{"id", 3}, {"viewDate", when}})},
        {"viewDate", dict({{"viewDate", when}})},
        {"kxmi_id", dict({{"viewDate", when}})},
    };
    // A record's properties without the meta keys a fetch adds.
    auto kept = [](const std::string& source) {
        Ref<Array> records = ManagedWorld::stored((source + "(shared)_viewed").c_str());
        if (!records || records->count() != 1) return Ref<Dictionary>();
        Ref<Dictionary> properties = records->objectAtIndex(0).dictionary()->mutableCopy();
        for (const Value& key : properties->allKeys()) {
            if (key.str().starts_with("kxmi_")) properties->removeObjectForKey(key);
        }
        return properties;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyPath);
        const std::string one = "one_" + c.keyPath, many = "many_" + c.keyPath;
        data_test::DataWorld::define(one, "KXManagedItemSource", dict({{"itemIdKeyPath", c.keyPath}}));
        data_test::DataWorld::define(many, "KXManagedItemSource", dict({{"itemIdKeyPath", c.keyPath}}));
        Value item(dict({{c.keyPath, 3}, {"title", "t"}}));
        ASSERT_TRUE(KXManagedItem::markItemAsViewedInSourceWithShareKeyWithDate(item, Value(one), {}, when).isDate());
        ASSERT_TRUE(
            KXManagedItem::markItemsAsViewedInSourceWithShareKeyWithDate(Array::of({item}), Value(many), {}, when)
                .isDate());
        ASSERT_TRUE(kept(one));
        EXPECT_EQ(Value(kept(one)), Value(c.kept));
        // The batch's bytes are those of the kept dictionary, with no second key left in them.
        std::string hex;
        const std::string bytes = KXValueArchive::archive(Value(c.kept)).value_or("");
        for (unsigned char byte : bytes) {
            hex += "0123456789ABCDEF"[byte >> 4];
            hex += "0123456789ABCDEF"[byte & 15];
        }
        EXPECT_EQ(ManagedWorld::query("SELECT hex(properties) FROM managed_item WHERE category = '" + many +
                                      "(shared)_viewed'"),
                  hex);
    }
}

// A batch that cannot be written leaves nothing behind, and nothing of it rides along with the
// next save.
TEST_F(ViewedMarks, AFailedBatchIsRolledBackWhole) {
    mark(Value(dict({{"id", 1}})), Value(kx::Date{1}));
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(KXManagedItem::storePath().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    Value result;
    {
        // The hold is the test's own and never ends while the batch asks: the batch's wait for it is
        // the failure the test makes.
        plat::DeclaredWait held("the store's write lock, held by the test");
        result = KXManagedItem::markItemsAsViewedInSourceWithShareKeyWithDate(items({1, 2, 3}), Value("news"), {},
                                                                              Value(kx::Date{2}));
    }
    EXPECT_TRUE(result.isAbsent());
    EXPECT_EQ(logged("Error saving markAsViewed ManagedItem:"), 1);
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    EXPECT_TRUE(save(Value(dict({{"n", 1}}))).isString());
    Ref<Array> records = viewed();
    ASSERT_EQ(records->count(), 1u);
    EXPECT_EQ(records->objectAtIndex(0).dictionary()->objectForKey("viewDate"), Value(kx::Date{1}));
}

TEST_F(ViewedMarks, StoredItemsAreJoinedByTheirIdNewestFirst) {
    save(Value(dict({{"id", 7}, {"v", 1}})), "saved");
    Value newer = save(Value(dict({{"id", 7}, {"v", 2}})), "saved");
    Value other = save(Value(dict({{"id", 8}})), "saved");
    auto list = items({7, 8, 9});
    KXManagedItem::joinManagedItemsInCategoryToItemsInArrayWithIdKeyPath(Value("saved"), list, Value("id"));
    EXPECT_EQ(list->valueForKey("kxmi_uid"), Value(Array::of({newer, other, Value::null()})));
}

// A launch reads viewed marks and saved items before anything was ever stored: the reads
// answer empty without making the file, and the first mark still makes it and is read back.
TEST_F(ViewedMarks, ReadsBeforeTheFirstWriteMakeNoFileAndTheFirstMarkDoes) {
    const std::filesystem::path file = KXManagedItem::storePath();
    auto list = items({1, 2});
    KXManagedItem::joinViewedItemsInSourceWithShareKeyToItemsInArray(Value("news"), {}, list);
    KXManagedItem::joinManagedItemsInCategoryToItemsInArrayWithIdKeyPath(Value("saved"), list, Value("id"));
    for (const Value& item : *list) {
        EXPECT_FALSE(item.dictionary()->contains("kxmi_viewDate"));
        EXPECT_FALSE(item.dictionary()->contains("kxmi_uid"));
    }
    EXPECT_EQ(viewed()->count(), 0u);
    EXPECT_FALSE(KXManagedItem::getManagedItem(Value("1_0")));
    EXPECT_FALSE(KXManagedItem::getManagedItemByCategoryAndItemIdAtKeypath(Value("saved"), Value(1), Value("id")));
    EXPECT_EQ(logged("Found 0 viewed item records for source news(shared)"), 1);
    EXPECT_EQ(logged("Error while fetching") + logged("Error searching"), 0);
    EXPECT_FALSE(std::filesystem::exists(file.parent_path()));

    EXPECT_TRUE(mark(list->objectAtIndex(1)).isDate());
    EXPECT_TRUE(std::filesystem::exists(file));
    KXManagedItem::joinViewedItemsInSourceWithShareKeyToItemsInArray(Value("news"), {}, list);
    EXPECT_FALSE(list->objectAtIndex(0).dictionary()->contains("kxmi_viewDate"));
    EXPECT_TRUE(list->objectAtIndex(1).dictionary()->objectForKey("kxmi_viewDate").isDate());
    EXPECT_EQ(viewed()->count(), 1u);
}

TEST_F(ManagedItemStore, TheStoreFileHasItsIndexesAndWriteAheadLog) {
    save(Value(dict({{"n", 1}})));
    EXPECT_EQ(ManagedWorld::query("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(ManagedWorld::query("SELECT group_concat(name) FROM sqlite_master WHERE type = 'index' AND "
                                  "name LIKE 'managed_item_%'"),
              "managed_item_category,managed_item_config");
    EXPECT_EQ(ManagedWorld::query("EXPLAIN QUERY PLAN SELECT uid FROM managed_item WHERE category = 'a' AND "
                                  "config_id IS 'b' ORDER BY creation_date").find("USING INDEX managed_item_category") !=
                  std::string::npos,
              true);
}

TEST_F(ManagedItemStore, AStoreThatCannotBeOpenedFailsEveryOperationQuietly) {
    std::string folder = std::filesystem::path(KXManagedItem::storePath()).parent_path();
    std::filesystem::create_directories(folder);
    // A later version's store, which this one neither reads nor changes.
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(KXManagedItem::storePath().c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version=3", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    EXPECT_TRUE(save(Value(dict({{"n", 1}}))).isAbsent());
    EXPECT_EQ(logged("Store Configuration Failure"), 1);
    EXPECT_FALSE(KXManagedItem::fetchItemsInCategoryShared(Value("kxmi"), false));
    EXPECT_FALSE(KXManagedItem::getManagedItem(Value("1_0")));
    EXPECT_FALSE(KXManagedItem::removeManagedItem(Value("1_0")));
}

}  // namespace

namespace {

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The files beside the store whose names start with the store's and say why it was set aside
// ("damaged", "unusable").
std::vector<std::string> setAsideFiles(const std::string& why = "damaged") {
    std::vector<std::string> found;
    const auto folder = std::filesystem::path(KXManagedItem::storePath()).parent_path();
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("KXMI.kxmi." + why + "-") && !name.ends_with("-wal")) found.push_back(entry.path().string());
    }
    return found;
}

// Replaces the store with one whose table is made by `schema` (this version's schema number),
// holding a row.
void writeStoreOfShape(const std::string& path, const char* schema, const char* row) {
    std::filesystem::remove(path);
    std::filesystem::remove(path + "-wal");
    std::filesystem::remove(path + "-shm");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, schema, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    ASSERT_EQ(sqlite3_exec(db, row, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version=1", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

}  // namespace

// A store whose file was overwritten or cut short, or whose table this version cannot use, is
// set aside, kept as it was, with a line, and a fresh store takes saves again; a store a later
// version made is left alone and refused.
TEST_F(ManagedItemStore, ADamagedStoreIsSetAsideAndALaterVersionsStoreIsLeftAlone) {
    enum class Kind { Garbage, CutShort, Later, NoCategory, ColumnItCannotFill, OtherColumns };
    const struct Case {
        const char* name;
        Kind kind;
        const char* why;     // the word the set-aside file's name and the line carry
        const char* reason;  // what the line gives for it (null: the file's own damage)
    } cases[] = {
        {"garbage", Kind::Garbage, "damaged", nullptr},
        {"cut short", Kind::CutShort, "damaged", nullptr},
        {"later schema", Kind::Later, nullptr, nullptr},
        {"a table without the category column", Kind::NoCategory, "unusable", "has no column category"},
        {"a table with a column no save fills", Kind::ColumnItCannotFill, "unusable",
         "has a column this version cannot fill: owner"},
        {"a table of other columns", Kind::OtherColumns, "unusable",
         "has no column uid, creation_date, modification_date, config_id, category, shared, properties"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KXManagedItem::reset();
        std::filesystem::remove_all(std::filesystem::path(KXManagedItem::storePath()).parent_path());
        // A store with enough records to span many pages, closed cleanly.
        for (int i = 0; i < 200; ++i) ASSERT_TRUE(save(Value(dict({{"n", i}, {"pad", std::string(200, 'x')}}))).isString());
        KXManagedItem::reset();
        const std::string path = KXManagedItem::storePath();
        ASSERT_FALSE(std::filesystem::exists(path + "-wal") && std::filesystem::file_size(path + "-wal") > 0);
        switch (c.kind) {
            case Kind::Garbage: resource_test::writeFile(path, std::string(64 * 1024, '\x5a')); break;
            case Kind::CutShort: std::filesystem::resize_file(path, std::filesystem::file_size(path) / 3); break;
            case Kind::Later: {
                sqlite3* db = nullptr;
                ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
                ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version=7", nullptr, nullptr, nullptr), SQLITE_OK);
                sqlite3_close(db);
                break;
            }
            case Kind::NoCategory:
                writeStoreOfShape(path,
                                  "CREATE TABLE managed_item (id INTEGER PRIMARY KEY, uid TEXT NOT NULL UNIQUE,"
                                  " creation_date REAL NOT NULL, modification_date REAL NOT NULL, config_id TEXT,"
                                  " shared INTEGER NOT NULL DEFAULT 0, properties BLOB NOT NULL)",
                                  "INSERT INTO managed_item (uid, creation_date, modification_date, properties)"
                                  " VALUES ('1_0', 1, 1, x'00')");
                break;
            case Kind::ColumnItCannotFill:
                writeStoreOfShape(path,
                                  "CREATE TABLE managed_item (id INTEGER PRIMARY KEY, uid TEXT NOT NULL UNIQUE,"
                                  " creation_date REAL NOT NULL, modification_date REAL NOT NULL, config_id TEXT,"
                                  " category TEXT NOT NULL DEFAULT 'kxmi', shared INTEGER NOT NULL DEFAULT 0,"
                                  " properties BLOB NOT NULL, owner TEXT NOT NULL)",
                                  "INSERT INTO managed_item (uid, creation_date, modification_date, properties, owner)"
                                  " VALUES ('1_0', 1, 1, x'00', 'ann')");
                break;
            case Kind::OtherColumns:
                writeStoreOfShape(path, "CREATE TABLE managed_item (id INTEGER PRIMARY KEY, name TEXT, body TEXT)",
                                  "INSERT INTO managed_item (name, body) VALUES ('a', 'b')");
                break;
        }
        const std::string before = fileBytes(path);
        const std::string why = c.why ? c.why : "damaged";
        const std::string storeLine = std::string(why == "damaged" ? "Store damaged: " : "Store unusable: ") + path;
        const int damagedLines = logged(storeLine);
        const int failureLines = logged("Store Configuration Failure");
        const int keptLines = logged("It is kept as ");

        Value uid = save(Value(dict({{"after", 1}})));
        if (c.kind == Kind::Later) {
            EXPECT_FALSE(uid.isString());
            EXPECT_EQ(fileBytes(path), before);
            EXPECT_TRUE(setAsideFiles().empty());
            EXPECT_GE(logged("made by a later version (schema 7"), 1);
            EXPECT_GE(logged("Store Configuration Failure"), failureLines + 1);
            continue;
        }
        ASSERT_TRUE(uid.isString());
        // Saves keep working, in the fresh store.
        ASSERT_TRUE(read(uid));
        EXPECT_EQ(ManagedWorld::query("SELECT count(*) FROM managed_item"), "1");
        const auto aside = setAsideFiles(why);
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(fileBytes(aside[0]), before);
        EXPECT_EQ(logged(storeLine), damagedLines + 1);
        if (c.reason) {
            EXPECT_GE(logged(c.reason), 1) << "the line names what the store lacks";
        }
        // Two cases set aside within one second give the same name, so this case's line is counted.
        EXPECT_EQ(logged("It is kept as "), keptLines + 1);
        EXPECT_GE(logged("It is kept as " + aside[0]), 1);
        EXPECT_EQ(logged("Store Configuration Failure"), failureLines);
    }
}
