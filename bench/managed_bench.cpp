// The managed-item store beside the raw SQLite C API doing the same statements and
// transactions on a file of the same schema and settings: 10,000 single saves, 10,000 records
// in one batch, reading a 10,000-record category as items, joining 10,000 viewed marks into a
// 10,000-item feed, and marking 1,000 items viewed again. Ours also archives and restores the
// properties and makes items; the peer binds and reads the same rows, made before the timing:
// uids of the store's own form (whole seconds, then a counter), dates with a fraction as a clock
// gives them, and each row's own archived properties. Rows that were smaller on the peer's side
// (a shorter uid, whole-number dates that the file keeps as small integers, one set of bytes for
// every row) filled fewer pages, so its commits wrote less than ours must; each round checks that
// the two files hold rows of the same sizes. Ours also reads each item's id from the item, where
// the peer's rows were made from them before the timing.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "BenchSupport.h"
#include "PairedRuns.h"
#include "engine/config/KXDataSourceDefinition.h"
#include "engine/data/KXDataStore.h"
#include "engine/data/KXManagedItem.h"
#include "engine/data/KXValueArchive.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Clock.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"

namespace {

using kx::Array;
using kx::Dictionary;
using kx::KXManagedItem;
using kx::Ref;
using kx::Value;

constexpr int kItems = 10000;
constexpr int kMarked = 1000;
// Rounds of each side; the single saves take a second a round, the others far less, so those
// take twice as many for a steadier median of the pairs' ratios.
constexpr int kRounds = 5;

Ref<Dictionary> item(int i) {
    return Dictionary::of({{"id", "item-" + std::to_string(i)},
                           {"title", "Title of item " + std::to_string(i)},
                           {"price", 12.5 + i},
                           {"flag", i % 2 == 0},
                           {"date", kx::Date{700000000.0 + i}},
                           {"tags", Array::of({Value("a"), Value("b")})}});
}

Ref<Array> feed(int count) {
    auto list = Array::make();
    for (int i = 0; i < count; ++i) list->addObject(Value(item(i)));
    return list;
}

// A home of its own with a shown configuration and a source "feed" keyed by "id".
struct Home {
    std::string root;
    Home() {
        char pattern[] = "/tmp/kxmanagedbench.XXXXXX";
        root = ::mkdtemp(pattern);
        plat::ApplicationHome::setRoot(root);
        bench::useEnglishUSApp("bench");
        auto store = kx::KXDataStore::sharedInstance();
        store->removeAllObjects();
        auto definition = std::make_shared<kx::KXDataSourceDefinition>();
        definition->uid_ = "feed";
        definition->className_ = "KXManagedItemSource";
        definition->properties_->setObjectForKey(Value("id"), Value("itemIdKeyPath"));
        store->addDefinition(definition);
    }
    ~Home() {
        KXManagedItem::reset();
        std::filesystem::remove_all(root);
    }
    // Empties the store between rounds.
    void fresh() {
        KXManagedItem::reset();
        std::filesystem::remove_all(root + "/Documents/data");
        std::filesystem::remove(root + "/peer.db");
        std::filesystem::remove(root + "/peer.db-wal");
        std::filesystem::remove(root + "/peer.db-shm");
    }
};

// The raw peer: the same file settings, schema, statements and transactions.
struct Peer {
    sqlite3* db = nullptr;
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* select = nullptr;
    sqlite3_stmt* update = nullptr;
    std::string uidPrefix;                 // whole seconds since the reference date, then "_"
    double stamp = 0;                      // seconds since the reference date, with a fraction
    std::vector<std::string> savedBlobs;   // each item's properties, as a save stores them
    std::vector<std::string> viewedBlobs;  // each viewed mark's: the item's id and the date it was viewed
    explicit Peer(const std::string& path) {
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        sqlite3_exec(db,
                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                     "CREATE TABLE IF NOT EXISTS managed_item (id INTEGER PRIMARY KEY, uid TEXT NOT NULL UNIQUE,"
                     " creation_date REAL NOT NULL, modification_date REAL NOT NULL, config_id TEXT,"
                     " category TEXT NOT NULL DEFAULT 'kxmi', shared INTEGER NOT NULL DEFAULT 0,"
                     " properties BLOB NOT NULL);"
                     "CREATE INDEX IF NOT EXISTS managed_item_category ON managed_item (category, config_id, "
                     "creation_date);"
                     "CREATE INDEX IF NOT EXISTS managed_item_config ON managed_item (config_id);",
                     nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db,
                           "INSERT INTO managed_item (uid, creation_date, modification_date, config_id, category, "
                           "shared, properties) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                           -1, &insert, nullptr);
        sqlite3_prepare_v2(db,
                           "SELECT uid, creation_date, modification_date, config_id, category, shared, properties "
                           "FROM managed_item WHERE category = ?1 AND config_id IS ?2 ORDER BY creation_date, id",
                           -1, &select, nullptr);
        sqlite3_prepare_v2(db,
                           "UPDATE managed_item SET modification_date = ?1, category = ?2, properties = ?3 WHERE "
                           "uid = ?4",
                           -1, &update, nullptr);
        stamp = plat::Clock::date().sinceReferenceDate;
        uidPrefix = std::to_string(static_cast<unsigned long long>(stamp)) + "_";
        savedBlobs.reserve(kItems);
        viewedBlobs.reserve(kItems);
        for (int i = 0; i < kItems; ++i) {
            savedBlobs.push_back(*kx::KXValueArchive::archive(Value(item(i))));
            viewedBlobs.push_back(*kx::KXValueArchive::archive(Value(
                Dictionary::of({{"id", "item-" + std::to_string(i)}, {"viewDate", kx::Date{date(i)}}}))));
        }
    }
    // Row i's creation date: a clock's reading, a little later for each row.
    double date(int i) const { return stamp + i * 1e-4; }
    ~Peer() {
        sqlite3_finalize(insert);
        sqlite3_finalize(select);
        sqlite3_finalize(update);
        sqlite3_close(db);
    }
    std::string uid(int i) const { return uidPrefix + std::to_string(i); }
    void insertRow(int i, const char* category, const std::string& properties) {
        std::string uid = this->uid(i);
        sqlite3_bind_text(insert, 1, uid.data(), static_cast<int>(uid.size()), SQLITE_TRANSIENT);
        sqlite3_bind_double(insert, 2, date(i));
        sqlite3_bind_double(insert, 3, date(i));
        sqlite3_bind_text(insert, 4, "bench", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 5, category, -1, SQLITE_STATIC);
        sqlite3_bind_int(insert, 6, 0);
        sqlite3_bind_blob(insert, 7, properties.data(), static_cast<int>(properties.size()), SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    // Every row of the category: uid and properties copied out, the way a reader must.
    std::unordered_map<std::string, std::string> rows(const char* category) {
        std::unordered_map<std::string, std::string> out;
        sqlite3_bind_text(select, 1, category, -1, SQLITE_STATIC);
        sqlite3_bind_text(select, 2, "bench", -1, SQLITE_STATIC);
        while (sqlite3_step(select) == SQLITE_ROW) {
            std::string uid(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)));
            const char* bytes = static_cast<const char*>(sqlite3_column_blob(select, 6));
            out.emplace(std::move(uid), std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(select, 6))));
        }
        sqlite3_reset(select);
        return out;
    }
};

// What a category's rows hold, in sizes: their count, the total lengths of their uids,
// configuration ids and properties, and the kinds their dates are kept as.
std::string shape(sqlite3* db, const char* category) {
    sqlite3_stmt* query = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db,
                           "SELECT count(*), sum(length(uid)), sum(length(config_id)), sum(length(properties)),"
                           " group_concat(DISTINCT typeof(creation_date)), group_concat(DISTINCT "
                           "typeof(modification_date)) FROM managed_item WHERE category = ?1",
                           -1, &query, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(query, 1, category, -1, SQLITE_STATIC);
        if (sqlite3_step(query) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(query); ++i) {
                const unsigned char* text = sqlite3_column_text(query, i);
                out += text ? reinterpret_cast<const char*>(text) : "-";
                out += "|";
            }
        }
    }
    sqlite3_finalize(query);
    return out;
}

// The same of a file, read through a connection of its own.
std::string shape(const std::string& path, const char* category) {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) out = shape(db, category);
    sqlite3_close(db);
    return out;
}

void BM_ManagedItems_RatioToRawSQLite(benchmark::State& state) {
    Home home;
    const int which = static_cast<int>(state.range(0));
    const char* peerName = "sqlite";
    for (auto _ : state) {
        Ref<Array> items = feed(kItems);
        Ref<Array> marked = feed(kMarked);
        std::unique_ptr<Peer> peer;
        // Each side starts a round from the state the work needs, prepared outside the timing.
        auto prepare = [&](bool viewed) {
            home.fresh();
            peer = std::make_unique<Peer>(home.root + "/peer.db");
            // Both files open, with their schema, before the timing, as the peer's does: the
            // first use of our store opens it.
            benchmark::DoNotOptimize(KXManagedItem::fetchItemsInCategoryShared(Value("feed(shared)_viewed"), false));
            if (viewed) {
                KXManagedItem::markItemsAsViewedInSourceWithShareKeyWithDate(items, Value("feed"), {}, {});
                sqlite3_exec(peer->db, "BEGIN", nullptr, nullptr, nullptr);
                for (int i = 0; i < kItems; ++i) peer->insertRow(i, "feed(shared)_viewed", peer->viewedBlobs[i]);
                sqlite3_exec(peer->db, "COMMIT", nullptr, nullptr, nullptr);
            }
        };
        std::vector<double> ours, theirs;
        int failedSaves = 0;
        const int rounds = which == 0 ? kRounds : 2 * kRounds;
        for (int round = 0; round < rounds; ++round) {
            prepare(which >= 2);
            auto p = bench::pairedMedians(
                1,
                [&] {
                    switch (which) {
                        case 0:
                            for (int i = 0; i < kItems; ++i) {
                                // A save that failed timed no work: the figures would not hold.
                                failedSaves += !KXManagedItem::saveManagedItemInCategorySharedUid(
                                                    items->objectAtIndex(i), Value("saved"), false, {})
                                                    .isString();
                            }
                            break;
                        case 1:
                            KXManagedItem::markItemsAsViewedInSourceWithShareKeyWithDate(items, Value("feed"), {}, {});
                            break;
                        case 2:
                            benchmark::DoNotOptimize(
                                KXManagedItem::fetchItemsInCategoryShared(Value("feed(shared)_viewed"), false));
                            break;
                        case 3:
                            KXManagedItem::joinViewedItemsInSourceWithShareKeyToItemsInArray(Value("feed"), {}, items);
                            break;
                        case 4:
                            KXManagedItem::markItemsAsViewedInSourceWithShareKeyWithDate(marked, Value("feed"), {}, {});
                            break;
                    }
                },
                [&] {
                    switch (which) {
                        case 0:
                            for (int i = 0; i < kItems; ++i) peer->insertRow(i, "saved", peer->savedBlobs[i]);
                            break;
                        case 1:
                            sqlite3_exec(peer->db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
                            benchmark::DoNotOptimize(peer->rows("feed(shared)_viewed"));
                            for (int i = 0; i < kItems; ++i) peer->insertRow(i, "feed(shared)_viewed", peer->viewedBlobs[i]);
                            sqlite3_exec(peer->db, "COMMIT", nullptr, nullptr, nullptr);
                            break;
                        case 2: benchmark::DoNotOptimize(peer->rows("feed(shared)_viewed")); break;
                        case 3: {
                            auto rows = peer->rows("feed(shared)_viewed");
                            std::size_t hits = 0;
                            for (int i = 0; i < kItems; ++i) hits += rows.count(peer->uid(i));
                            benchmark::DoNotOptimize(hits);
                            break;
                        }
                        case 4: {
                            sqlite3_exec(peer->db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
                            auto rows = peer->rows("feed(shared)_viewed");
                            for (int i = 0; i < kMarked; ++i) {
                                std::string uid = peer->uid(i);
                                sqlite3_bind_double(peer->update, 1, peer->date(kItems + i));
                                sqlite3_bind_text(peer->update, 2, "feed(shared)_viewed", -1, SQLITE_STATIC);
                                const std::string& blob = rows[uid];
                                sqlite3_bind_blob(peer->update, 3, blob.data(), static_cast<int>(blob.size()),
                                                  SQLITE_TRANSIENT);
                                sqlite3_bind_text(peer->update, 4, uid.data(), static_cast<int>(uid.size()),
                                                  SQLITE_TRANSIENT);
                                sqlite3_step(peer->update);
                                sqlite3_reset(peer->update);
                            }
                            sqlite3_exec(peer->db, "COMMIT", nullptr, nullptr, nullptr);
                            break;
                        }
                    }
                },
                0, round);
            ours.push_back(p.ours);
            theirs.push_back(p.peer);
            if (failedSaves > 0) {
                state.SkipWithError("a save of our store failed");
                return;
            }
            // Both sides left the same records in the category worked on: as many, with uids,
            // configuration ids and properties of the same lengths, and dates of the same kind.
            const char* category = which == 0 ? "saved" : "feed(shared)_viewed";
            auto fetched = KXManagedItem::fetchItemsInCategoryShared(Value(category), false);
            const std::string peerRows = shape(peer->db, category);
            if (!fetched || (*fetched)->count() != peer->rows(category).size() || peerRows.empty() ||
                shape(KXManagedItem::storePath(), category) != peerRows) {
                state.SkipWithError("the two sides left different records");
                return;
            }
        }
        bench::report(state, bench::summarise(ours, theirs), peerName);
    }
    static const char* const names[] = {"insert 10k, one save each", "insert 10k in one batch",
                                        "fetch a 10k category", "join 10k viewed marks into a 10k feed",
                                        "mark 1k items viewed"};
    state.SetLabel(names[which]);
}
BENCHMARK(BM_ManagedItems_RatioToRawSQLite)
    ->DenseRange(0, 4)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
