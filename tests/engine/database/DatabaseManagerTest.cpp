/*
 * Checks how KXDatabaseManager moves values in and out of SQLite and how it writes a value as a
 * quoted attribute. The fixture opens a fresh one-table database file for each of its tests.
 * roundTrip binds a value under a numeric type, steps the insert and reads the column back under
 * the same type, so a case passes when binding and reading agree. The last row written stays in
 * the table, which lets a test read the stored text directly.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>

#include "engine/foundation/KXDatabaseManager.h"
#include "support/ScopedIntlSettings.h"
#include "platform/foundation/TimeZone.h"

using kx::KXDatabaseManager;
using kx::Value;

namespace {

// A real database file with one row per type, written through the binder and read back.
class DatabaseManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running side by side apart. A file left at that path
        // is removed first, since CREATE TABLE fails on a table that exists.
        path = std::filesystem::temp_directory_path() / ("kxdb-" + std::to_string(::getpid()) + ".sqlite");
        std::filesystem::remove(path);
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t (v)", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    void TearDown() override {
        sqlite3_close(db);
        std::filesystem::remove(path);
    }
    Value roundTrip(int type, const Value& in) {
        // The SELECT below steps to the first row alone, so an earlier row must be gone.
        sqlite3_exec(db, "DELETE FROM t", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?)", -1, &insert, nullptr);
        // SQLite counts bound parameters from 1 but result columns from 0, hence the 0 in the read
        // below.
        KXDatabaseManager::bindValueToSqlAtIndexForTypeAndValue(insert, 1, type, in);
        EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
        sqlite3_finalize(insert);
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db, "SELECT v FROM t", -1, &select, nullptr);
        EXPECT_EQ(sqlite3_step(select), SQLITE_ROW);
        Value out = KXDatabaseManager::setValueFromSqlAtIndexForTypeAndFormat(select, 0, type, Value());
        sqlite3_finalize(select);
        return out;
    }
    std::filesystem::path path;
    sqlite3* db = nullptr;
};

TEST_F(DatabaseManagerTest, ValuesSurviveTheirColumnForm) {
    intl_test::ScopedIntlSettings intl;
    plat::TimeZone::setDefault(plat::TimeZone::named("America/New_York"));
    kx::Date when{86400.0 * 365 + 3600 * 5 + 7};  // whole seconds: the text form keeps no fraction
    struct Case {
        int type;
        Value in, out;
    };
    const Case cases[] = {
        {1, Value("text with 'quote'"), Value("text with 'quote'")},
        {1, Value(), Value("")},
        {1, Value(42), Value("42")},
        {1, Value(2.5), Value("2.5")},
        {2, Value(2.5), Value(2.5)},
        {2, Value("7"), Value(7.0)},
        {3, Value(when), Value(when)},
        {4, Value(true), Value(true)},
        {4, Value(false), Value(false)},
        {99, Value("x"), Value()},
    };
    for (const auto& c : cases) EXPECT_EQ(roundTrip(c.type, c.in), c.out) << c.type << " " << c.in;
    // The stored text is local time in the date-time format.
    sqlite3_stmt* select = nullptr;
    roundTrip(3, Value(when));
    sqlite3_prepare_v2(db, "SELECT v FROM t", -1, &select, nullptr);
    sqlite3_step(select);
    // The date is 365 days, 5 hours and 7 seconds past the start of 2001 UTC; New York is five
    // hours behind in January, which leaves seven seconds past midnight.
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)), "2002-01-01T00:00:07");
    sqlite3_finalize(select);
    // An empty date-time column gives the type's default value, a date.
    EXPECT_TRUE(roundTrip(3, Value()).isDate());
}

TEST(KXDatabaseManager, AttributeStringEscapes) {
    EXPECT_EQ(KXDatabaseManager::attributeStringVal("title", Value("Tom's <b> & co")), "title='Tom''s &lt;b&gt; &amp; co' ");
    EXPECT_EQ(KXDatabaseManager::attributeStringVal("n", Value()), "n='' ");
}

}  // namespace
