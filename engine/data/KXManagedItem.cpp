#include "engine/data/KXManagedItem.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "engine/app/KXConfigManager.h"
#include "engine/config/KXDataSourceDefinition.h"
#include "engine/data/KXDataSource.h"
#include "engine/data/KXDataStore.h"
#include "engine/data/KXValueArchive.h"
#include "engine/foundation/KXHelpers.h"
#include "engine/foundation/KXKeyValue.h"
#include "engine/foundation/KXLog.h"
#include "engine/types/KXDataTypeHelper.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DatabaseFiles.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/ProcessLockWait.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Thread.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/CheckedInteger.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/KeyValueCoding.h"
#include "platform/runtime/Lock.h"

namespace kx {

KX_CLASS(KXManagedItem, kx::Object) {
    c.field("uid", &KXManagedItem::uid);
    c.field("creationDate", &KXManagedItem::creationDate);
    c.field("modificationDate", &KXManagedItem::modificationDate);
    c.field("configId", &KXManagedItem::configId);
    c.field("category", &KXManagedItem::category);
    c.field("shared", &KXManagedItem::shared);
    c.field("properties", &KXManagedItem::properties);
}

namespace {

constexpr const char* kErrorDomain = "KXManagedItemErrorDomain";
constexpr const char* kMetaPrefix = "kxmi_";
// Tries at a fresh uid when the one made is already stored (ids repeat across runs).
constexpr int kUidAttempts = 1000;

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS managed_item ("
    " id INTEGER PRIMARY KEY,"
    " uid TEXT NOT NULL UNIQUE,"
    " creation_date REAL NOT NULL,"
    " modification_date REAL NOT NULL,"
    " config_id TEXT,"
    " category TEXT NOT NULL DEFAULT 'kxmi',"
    " shared INTEGER NOT NULL DEFAULT 0,"
    " properties BLOB NOT NULL);"
    "CREATE INDEX IF NOT EXISTS managed_item_category ON managed_item (category, config_id, creation_date);"
    "CREATE INDEX IF NOT EXISTS managed_item_config ON managed_item (config_id);";

constexpr const char* kColumns = "uid, creation_date, modification_date, config_id, category, shared, properties";

// An item id as the text it is compared by.
std::string idText(const Value& v) { return v.isString() ? v.str() : v.description(); }

Value currentConfigId() {
    auto uid = KXConfigManager::sharedInstance()->currentConfigUid();
    return uid ? *uid : Value();
}

Value now() { return Value(plat::Clock::date()); }

double seconds(const Value& date) { return date.isDate() ? date.date()->sinceReferenceDate : 0.0; }

void removeMetaKeys(Dictionary& properties) {
    std::vector<Value> meta;
    for (const auto& [key, value] : properties) {
        if (key.isString() && key.str().starts_with(kMetaPrefix)) meta.push_back(key);
    }
    for (const Value& key : meta) properties.removeObjectForKey(key);
}

// Reads a key of an item without raising: an object that lacks it gives nil.
Value itemValueForKey(const Value& item, const std::string& key) {
    try {
        return kx::valueForKey(item, key);
    } catch (const Exception&) {
        return {};
    }
}

// One statement, reset and unbound when the scope ends, whatever happened.
class Use {
public:
    explicit Use(sqlite3_stmt* s) : s_(s) {}
    ~Use() {
        if (s_) {
            sqlite3_reset(s_);
            sqlite3_clear_bindings(s_);
        }
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    sqlite3_stmt* operator*() const { return s_; }
    explicit operator bool() const { return s_ != nullptr; }

private:
    sqlite3_stmt* s_;
};

void bindText(sqlite3_stmt* s, int i, const std::string& text) {
    sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// A value's text where it is a string; empty otherwise.
std::string_view stringIn(const Value& v) {
    const std::string* text = v.string();
    return text ? std::string_view(*text) : std::string_view();
}

// Binds text that outlives the statement's use (every use ends with a reset and cleared
// bindings), so that SQLite reads it in place instead of copying it.
void bindInPlace(sqlite3_stmt* s, int i, std::string_view text) {
    sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

// The same for a value's text; a value that is not a string binds as empty text.
void bindTextInPlace(sqlite3_stmt* s, int i, const Value& v) { bindInPlace(s, i, stringIn(v)); }

void bindOptionalText(sqlite3_stmt* s, int i, const Value& v) {
    if (v.isString()) {
        bindText(s, i, v.str());
    } else {
        sqlite3_bind_null(s, i);
    }
}

std::string_view columnBytes(sqlite3_stmt* s, int i) {
    const void* p = sqlite3_column_blob(s, i);
    int n = sqlite3_column_bytes(s, i);
    return p ? std::string_view(static_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string_view();
}

Value columnText(sqlite3_stmt* s, int i) {
    if (sqlite3_column_type(s, i) == SQLITE_NULL) return {};
    const unsigned char* p = sqlite3_column_text(s, i);
    return Value(std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(s, i))));
}

// A stored date: the file is read back from disk, and a date no calendar holds (or not a
// number) is damage, kept as the null placeholder.
Value columnDate(sqlite3_stmt* s, int i) {
    const double seconds = sqlite3_column_double(s, i);
    return plat::PropertyList::isDateInRange(seconds) ? Value(Date{seconds}) : Value::null();
}

// The process's one connection and its statements.
class Store {
public:
    // Taken after a KXLogAfterLock: the lines of the work under it (a failed statement, a store
    // that could not be opened) are logged once it is let go.
    plat::RecursiveMutex lock;
    // The main threads waiting for `lock` (0 or 1): while one does, another thread's wait on a
    // lock of another process gives up at once, so that the main thread waits out its own short
    // bound rather than that thread's longer one.
    std::atomic<int> mainThreadsWaiting{0};
    std::uint64_t counter = 0;

    sqlite3* db() {
        if (!attempted_) open();
        return db_;
    }
    // Each null when the store could not be opened.
    sqlite3_stmt* insert() { return statement(0); }
    sqlite3_stmt* update() { return statement(1); }
    sqlite3_stmt* byUid() { return statement(2); }
    sqlite3_stmt* byCategory() { return statement(3); }
    sqlite3_stmt* sharedByCategory() { return statement(4); }
    sqlite3_stmt* deleteByUid() { return statement(5); }
    sqlite3_stmt* begin() { return statement(6); }
    sqlite3_stmt* commit() { return statement(7); }
    sqlite3_stmt* rollback() { return statement(8); }

    // Nothing is stored yet: no connection was tried and there is no file. A read answers
    // empty then instead of opening, which would create the file, its folder and its tables
    // (a few syncs) for a launch that only looks; the first write still creates it.
    bool holdsNothing() const {
        return !attempted_ && !plat::FileManager::fileExistsAtPath(KXManagedItem::storePath());
    }

    std::string lastError() {
        if (!db_) return openError_.empty() ? "Unknown Error" : openError_;
        const char* message = sqlite3_errmsg(db_);
        return message && *message ? message : "Unknown Error";
    }

    // Called as an operation starts, the store's lock held: a store that another process kept
    // from opening is opened again.
    void beginOperation() {
        if (depth_++ > 0 || !busyAtOpen_) return;
        busyAtOpen_ = false;
        attempted_ = false;
        openError_.clear();
    }
    void endOperation() { --depth_; }

    void close() {
        for (sqlite3_stmt*& s : statements_) {
            sqlite3_finalize(s);
            s = nullptr;
        }
        if (db_) sqlite3_close(db_);
        db_ = nullptr;
        attempted_ = false;
        busyAtOpen_ = false;
        openError_.clear();
    }

private:
    sqlite3_stmt* statement(int i) {
        if (!attempted_) open();
        return statements_[i];
    }

    void open() {
        attempted_ = true;
        std::string folder = plat::ApplicationHome::documentsDirectory() + "/data";
        if (!plat::FileManager::fileExistsAtPath(folder)) {
            Ref<Error> error;
            if (!plat::FileManager::createDirectoryAtPath(folder, true, &error)) {
                _KXLogVerbose(1, "Can't create data directory\nError: %@\nReason: %@",
                              error ? Value(error->localizedDescription()) : Value(),
                              error ? error->localizedFailureReason() : Value());
            }
        }
        const std::string path = folder + "/KXMI.kxmi";
        for (int attempt = 0;; ++attempt) {
            std::string failure;
            const Opened opened = openAt(path, failure);
            if (opened == Opened::Ready) return;
            if (opened == Opened::Busy) {
                // Another process held the file past the wait's bound (a second instance making the
                // store): this operation fails, and the next one opens it again.
                openError_ = failure;
                busyAtOpen_ = true;
                _KXLogVerbose(1, "Store Configuration Failure\n%@\nAnother process holds %@; it is opened again at its next use.",
                              Value(failure), Value(path));
                return;
            }
            if (opened == Opened::Later) {
                // Another version's store: what it holds is not this version's to change.
                openError_ = failure;
                _KXLogVerbose(1, "Store Configuration Failure\n%@\nThe store at %@ is left as it is.", Value(failure),
                              Value(path));
                return;
            }
            // A damaged file, or one whose table this version cannot use, is kept for whoever
            // wants to look at it, and a fresh store started, once: saves work again rather
            // than failing for ever.
            if ((opened == Opened::Damaged || opened == Opened::Unusable) && attempt == 0) {
                const bool damaged = opened == Opened::Damaged;
                if (std::string aside = setAside(path, damaged ? "damaged" : "unusable"); !aside.empty()) {
                    _KXLogVerbose(1, damaged ? "Store damaged: %@\nReason: %@\nIt is kept as %@ and a new store is started."
                                             : "Store unusable: %@\nReason: %@\nIt is kept as %@ and a new store is started.",
                                  Value(path), Value(failure), Value(aside));
                    continue;
                }
            }
            openError_ = failure;
            _KXLogVerbose(1, "Store Configuration Failure\n%@", Value(failure));
            return;
        }
    }

    enum class Opened { Ready, Damaged, Unusable, Later, Busy, Failed };

    // The schema this version writes; a store made by a later one says a larger number.
    static constexpr int kSchemaVersion = 1;

    static bool isDamage(int rc) {
        const int primary = rc & 0xff;
        return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
    }

    Opened openAt(const std::string& path, std::string& failure) {
        sqlite3* db = nullptr;
        int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 plat::databaseFileLayerName());
        Opened outcome = Opened::Failed;
        auto fail = [&](int code, std::string text) {
            failure = text.empty() ? (db ? sqlite3_errmsg(db) : "Unknown Error") : std::move(text);
            if (isDamage(code)) outcome = Opened::Damaged;
            if ((code & 0xff) == SQLITE_BUSY) outcome = Opened::Busy;
            for (sqlite3_stmt*& st : statements_) {
                sqlite3_finalize(st);
                st = nullptr;
            }
            sqlite3_close(db);
            return outcome;
        };
        if (rc != SQLITE_OK) return fail(rc, {});
        sqlite3_extended_result_codes(db, 1);
        // Another process (a second instance) may hold the file: it is waited for within the
        // bound of the thread that asks, then the statement fails as busy.
        sqlite3_busy_handler(db, &Store::onBusy, this);
        int version = 0;
        rc = sqlite3_exec(
            db, "PRAGMA user_version",
            [](void* out, int n, char** values, char**) {
                if (n > 0 && values[0]) *static_cast<int*>(out) = std::atoi(values[0]);
                return 0;
            },
            &version, nullptr);
        if (rc != SQLITE_OK) return fail(rc, {});
        // A later version's store is read no further, and nothing is written to it.
        if (version > kSchemaVersion) {
            outcome = Opened::Later;
            return fail(SQLITE_OK, "The store was made by a later version (schema " + std::to_string(version) +
                                       "; this version reads schema " + std::to_string(kSchemaVersion) + ")");
        }
        // A file cut short or overwritten in part opens, and fails only at the pages it lost:
        // it is looked through once, at the open.
        std::string check;
        rc = sqlite3_exec(
            db, "PRAGMA quick_check(1)",
            [](void* out, int n, char** values, char**) {
                if (n > 0 && values[0]) *static_cast<std::string*>(out) = values[0];
                return 0;
            },
            &check, nullptr);
        if (rc != SQLITE_OK) return fail(rc, {});
        if (check != "ok") return fail(SQLITE_CORRUPT, "The store's file is damaged: " + check);
        // Write-ahead logging: a save is one append, readers never block it, and a process
        // killed mid-save leaves the file as it was before that save. NORMAL synchronisation
        // is durable across a crash of the process (not of the machine), at a fraction of
        // FULL's cost per save.
        // A table of another shape (a column missing, or one this version cannot fill) would
        // fail every save, in this life and the next: the store is set aside, as it was.
        if (std::optional<std::string> misfit = tableMisfit(db)) {
            outcome = Opened::Unusable;
            return fail(SQLITE_OK, *misfit);
        }
        rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) return fail(rc, {});
        rc = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK && version < kSchemaVersion)
            rc = sqlite3_exec(db, ("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str(), nullptr, nullptr,
                              nullptr);
        if (rc != SQLITE_OK) return fail(rc, {});
        // Never destroyed, like the empty list below: items are saved on threads the application
        // detached, which may run while static objects are torn down at exit.
        static const auto& sql = *new std::vector<std::string>{
            std::string("INSERT INTO managed_item (") + kColumns + ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
            "UPDATE managed_item SET modification_date = ?1, category = ?2, properties = ?3 WHERE uid = ?4",
            std::string("SELECT ") + kColumns + " FROM managed_item WHERE uid = ?1",
            std::string("SELECT ") + kColumns +
                " FROM managed_item WHERE category = ?1 AND config_id IS ?2 ORDER BY creation_date, id",
            std::string("SELECT ") + kColumns +
                " FROM managed_item WHERE category = ?1 AND shared = 1 ORDER BY creation_date, id",
            "DELETE FROM managed_item WHERE uid = ?1",
            "BEGIN IMMEDIATE",
            "COMMIT",
            "ROLLBACK",
        };
        for (std::size_t i = 0; rc == SQLITE_OK && i < std::size(sql); ++i) {
            rc = sqlite3_prepare_v3(db, sql[i].c_str(), -1, SQLITE_PREPARE_PERSISTENT, &statements_[i], nullptr);
        }
        // A statement of this version that the store's schema refuses: the store is of no use
        // to it, whatever else is wrong with it.
        if ((rc & 0xff) == SQLITE_ERROR) {
            outcome = Opened::Unusable;
            return fail(SQLITE_OK, std::string("The store's schema does not take this version's statements: ") +
                                       sqlite3_errmsg(db));
        }
        if (rc != SQLITE_OK) return fail(rc, {});
        // Every commit (a transaction's or a single statement's) changes the file: whoever
        // watches the files written hears of it as of any other.
        path_ = path;
        sqlite3_commit_hook(
            db,
            [](void* storePath) {
                plat::FileManager::noteWrite(*static_cast<const std::string*>(storePath));
                return 0;
            },
            &path_);
        db_ = db;
        return Opened::Ready;
    }

    // Why the store's table cannot serve this version, or none when it can (or is not there
    // yet): a column this version reads or writes is missing, or one it does not know must be
    // given a value on every insert.
    static std::optional<std::string> tableMisfit(sqlite3* db) {
        static constexpr const char* kNeeded[] = {"id",         "uid",      "creation_date", "modification_date",
                                                  "config_id", "category", "shared",        "properties"};
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA table_info(managed_item)", -1, &st, nullptr) != SQLITE_OK) return std::nullopt;
        std::vector<std::string> present;
        std::optional<std::string> unfillable;
        while (sqlite3_step(st) == SQLITE_ROW) {
            const unsigned char* name = sqlite3_column_text(st, 1);
            std::string column = name ? reinterpret_cast<const char*>(name) : "";
            const bool known = std::any_of(std::begin(kNeeded), std::end(kNeeded), [&](const char* n) { return column == n; });
            const bool required = sqlite3_column_int(st, 3) != 0 && sqlite3_column_type(st, 4) == SQLITE_NULL &&
                                  sqlite3_column_int(st, 5) == 0;
            if (!known && required && !unfillable) unfillable = column;
            present.push_back(std::move(column));
        }
        sqlite3_finalize(st);
        if (present.empty()) return std::nullopt;
        std::string missing;
        for (const char* needed : kNeeded) {
            if (std::find(present.begin(), present.end(), needed) != present.end()) continue;
            missing += (missing.empty() ? "" : ", ") + std::string(needed);
        }
        if (!missing.empty()) return "The store's table managed_item has no column " + missing;
        if (unfillable) return "The store's table managed_item has a column this version cannot fill: " + *unfillable;
        return std::nullopt;
    }

    // Moves the file set aside and its log beside it under a name of their own (`why` in it:
    // "damaged", "unusable"); the path it went to, or "" when it could not be moved.
    static std::string setAside(const std::string& path, const char* why) {
        const std::string aside =
            path + "." + why + "-" + std::to_string(static_cast<long long>(plat::Clock::date().unixTime()));
        std::string target = aside;
        for (int n = 2; plat::FileManager::fileExistsAtPath(target); ++n) target = aside + "-" + std::to_string(n);
        if (std::rename(path.c_str(), target.c_str()) != 0) return {};
        // The log belongs to the damaged file; the shared-memory index is made again.
        std::rename((path + "-wal").c_str(), (target + "-wal").c_str());
        std::remove((path + "-shm").c_str());
        return target;
    }

    // SQLite's question whether to try a lock another connection holds once more (non-zero) or
    // to fail the statement as busy; `count` is 0 at a new wait's first question.
    static int onBusy(void* self, int count) {
        thread_local std::optional<plat::ProcessLockWait> wait;
        if (count == 0) wait.emplace("the managed-item store's file");
        if (!wait) return 0;
        const bool yields =
            !plat::Thread::isMainThread() && static_cast<Store*>(self)->mainThreadsWaiting.load() > 0;
        if (!yields && wait->again()) return 1;
        wait.reset();
        return 0;
    }

    bool attempted_ = false;
    bool busyAtOpen_ = false;
    int depth_ = 0;  // operations under way on this thread, one inside another
    std::string path_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* statements_[9] = {};
    std::string openError_;
};

Store& store() {
    static Store* shared = new Store();
    return *shared;
}

// The store's lock for one operation, taken as the store's busy handler expects of the main thread.
class StoreGuard {
public:
    explicit StoreGuard(Store& s) : s_(s) {
        if (!s.lock.try_lock()) {
            const bool main = plat::Thread::isMainThread();
            if (main) ++s.mainThreadsWaiting;
            s.lock.lock();
            if (main) --s.mainThreadsWaiting;
        }
        s.beginOperation();
    }
    ~StoreGuard() {
        s_.endOperation();
        s_.lock.unlock();
    }
    StoreGuard(const StoreGuard&) = delete;
    StoreGuard& operator=(const StoreGuard&) = delete;

private:
    Store& s_;
};

// A new record id from the moment's whole seconds and the next count, written over `out`; the
// caller holds the lock.
void uidAt(Store& s, const Date& moment, std::string& out) {
    double since = std::floor(moment.sinceReferenceDate);
    auto whole = checkedInteger<unsigned long long>(since);
    char text[48];
    char* end = std::to_chars(text, text + 20, whole).ptr;
    *end++ = '_';
    end = std::to_chars(end, text + sizeof text, s.counter++).ptr;
    out.assign(text, end);
}

// One transaction: committed by commit(), rolled back otherwise.
class Transaction {
public:
    explicit Transaction(Store& s) : s_(s) {
        Use begin(s.begin());
        ok_ = begin && sqlite3_step(*begin) == SQLITE_DONE;
    }
    ~Transaction() {
        if (ok_ && !committed_) {
            Use rollback(s_.rollback());
            sqlite3_step(*rollback);
        }
    }
    bool ok() const { return ok_; }
    bool commit() {
        Use commit(s_.commit());
        committed_ = sqlite3_step(*commit) == SQLITE_DONE;
        return committed_;
    }

private:
    Store& s_;
    bool ok_ = false;
    bool committed_ = false;
};

Ref<KXManagedItem> recordFromRow(sqlite3_stmt* s) {
    auto record = std::make_shared<KXManagedItem>();
    record->uid = columnText(s, 0);
    record->creationDate = columnDate(s, 1);
    record->modificationDate = columnDate(s, 2);
    record->configId = columnText(s, 3);
    record->category = columnText(s, 4);
    record->shared = sqlite3_column_int(s, 5) != 0;
    record->properties = KXValueArchive::unarchiveDictionary(columnBytes(s, 6));
    if (!record->properties) record->properties = Dictionary::make();
    return record;
}

// The meta keys an item read from a row carries, made once: every item shares their strings.
struct MetaKeys {
    Value uid{"kxmi_uid"}, category{"kxmi_category"}, shared{"kxmi_shared"}, configId{"kxmi_configId"},
        creationDate{"kxmi_creationDate"}, modificationDate{"kxmi_modificationDate"};
};
const MetaKeys& metaKeys() {
    // Never destroyed: items are read on threads the application detached.
    static const MetaKeys* keys = new MetaKeys();
    return *keys;
}

// The text of a column that repeats row after row (a category, a configuration id): the last
// row's value where the text is the same, so that a fetch's items share one string.
const Value& repeatedText(sqlite3_stmt* s, int i, Value& last) {
    if (sqlite3_column_type(s, i) == SQLITE_NULL) return last = Value();
    const std::string_view text = columnBytes(s, i);
    if (!last.isString() || last.str() != text) last = Value(text);
    return last;
}

// A row as an item: its properties (decoded into a new mutable dictionary with room for the
// six meta keys, so no copy is needed) with the meta keys. `category` and `configId` carry the
// last row's values from one row to the next.
Ref<Dictionary> itemFromRow(sqlite3_stmt* s, Value& category, Value& configId) {
    const MetaKeys& keys = metaKeys();
    Ref<Dictionary> item = KXValueArchive::unarchiveDictionary(columnBytes(s, 6), 6);
    if (!item) item = Dictionary::make();
    item->setObjectForKey(columnText(s, 0), keys.uid);
    item->setObjectForKey(repeatedText(s, 4, category), keys.category);
    item->setObjectForKey(Value(sqlite3_column_int(s, 5) != 0), keys.shared);
    const Value& config = repeatedText(s, 3, configId);
    item->setObjectForKey(config.isAbsent() ? Value::null() : config, keys.configId);
    item->setObjectForKey(columnDate(s, 1), keys.creationDate);
    item->setObjectForKey(columnDate(s, 2), keys.modificationDate);
    return item;
}

// The record as stored under a new uid; the uid actually used, or absent (with the reason).
// Moves the count past the highest stored under the seconds of `uid` ("<seconds>_<count>").
void skipStoredCounts(Store& s, const std::string& uid) {
    const std::size_t mark = uid.find('_');
    if (mark == std::string::npos) return;
    const std::string prefix = uid.substr(0, mark + 1);
    std::string end = prefix;
    end.back() = '_' + 1;  // every "<seconds>_..." sorts below "<seconds>`"
    sqlite3_stmt* highest = nullptr;
    if (sqlite3_prepare_v2(s.db(),
                           "SELECT MAX(CAST(substr(uid, ?3) AS INTEGER)) FROM managed_item WHERE uid >= ?1 AND uid < ?2",
                           -1, &highest, nullptr) != SQLITE_OK) {
        sqlite3_finalize(highest);
        return;
    }
    sqlite3_bind_text(highest, 1, prefix.data(), static_cast<int>(prefix.size()), SQLITE_STATIC);
    sqlite3_bind_text(highest, 2, end.data(), static_cast<int>(end.size()), SQLITE_STATIC);
    sqlite3_bind_int(highest, 3, static_cast<int>(prefix.size()) + 1);
    if (sqlite3_step(highest) == SQLITE_ROW && sqlite3_column_type(highest, 0) == SQLITE_INTEGER) {
        const sqlite3_int64 stored = sqlite3_column_int64(highest, 0);
        if (stored >= 0) s.counter = std::max<std::uint64_t>(s.counter, static_cast<std::uint64_t>(stored) + 1);
    }
    sqlite3_finalize(highest);
}

// New rows of one configuration, category and sharing through one use of the insert
// statement: those three are bound once (in place: the caller's values outlive the inserter),
// and each row binds only its uid, dates and bytes.
class RowInserter {
public:
    RowInserter(Store& s, const Value& configId, const Value& category, bool shared) : s_(s), insert_(s.insert()) {
        if (!insert_) return;
        if (configId.isString()) {
            bindTextInPlace(*insert_, 4, configId);
        } else {
            sqlite3_bind_null(*insert_, 4);
        }
        bindTextInPlace(*insert_, 5, category);
        sqlite3_bind_int(*insert_, 6, shared ? 1 : 0);
    }
    // Inserts a row under `uid`, or under a fresh uid written over it where that one is stored
    // already; false with the reason when the row could not be written.
    bool add(std::string& uid, double created, double modified, std::string_view archived, std::string& error) {
        if (!insert_) {
            error = s_.lastError();
            return false;
        }
        for (int attempt = 0; attempt < kUidAttempts; ++attempt) {
            // The uid and the bytes stay put until the step is done: bound in place.
            bindInPlace(*insert_, 1, uid);
            sqlite3_bind_double(*insert_, 2, created);
            sqlite3_bind_double(*insert_, 3, modified);
            sqlite3_bind_blob(*insert_, 7, archived.data(), static_cast<int>(archived.size()), SQLITE_STATIC);
            const int rc = sqlite3_step(*insert_);
            const bool taken = rc != SQLITE_DONE && sqlite3_extended_errcode(s_.db()) == SQLITE_CONSTRAINT_UNIQUE;
            if (rc != SQLITE_DONE && !taken) error = s_.lastError();
            sqlite3_reset(*insert_);
            if (rc == SQLITE_DONE) return true;
            if (!taken) return false;
            // A uid an earlier run made in the same second (or before the clock was set back):
            // the count goes past every one stored under that second at once, since that run
            // may have made thousands of them.
            skipStoredCounts(s_, uid);
            uidAt(s_, plat::Clock::date(), uid);
        }
        error = "no free uid";
        return false;
    }

private:
    Store& s_;
    Use insert_;
};

// The record as a new row; the uid it was stored under (the record's own, or a fresh one it
// now holds where that was taken), or absent with the reason.
Value insertRecord(Store& s, KXManagedItem& record, const std::string& archived, std::string& error) {
    RowInserter insert(s, record.configId, record.category, record.shared);
    std::string uid(stringIn(record.uid));
    if (!insert.add(uid, seconds(record.creationDate), seconds(record.modificationDate), archived, error)) return {};
    if (uid != stringIn(record.uid)) record.uid = Value(std::move(uid));
    return record.uid;
}

bool updateRow(Store& s, std::string_view uid, double modified, const Value& category, std::string_view archived,
               std::string& error) {
    Use update(s.update());
    if (!update) {
        error = s.lastError();
        return false;
    }
    sqlite3_bind_double(*update, 1, modified);
    bindTextInPlace(*update, 2, category);
    sqlite3_bind_blob(*update, 3, archived.data(), static_cast<int>(archived.size()), SQLITE_STATIC);
    bindInPlace(*update, 4, uid);
    if (sqlite3_step(*update) != SQLITE_DONE) {
        error = s.lastError();
        return false;
    }
    return true;
}

bool updateRecord(Store& s, const KXManagedItem& record, const std::string& archived, std::string& error) {
    return updateRow(s, stringIn(record.uid), seconds(record.modificationDate), record.category, archived, error);
}

bool deleteRecord(Store& s, const Value& uid, std::string& error) {
    Use remove(s.deleteByUid());
    if (!remove) {
        error = s.lastError();
        return false;
    }
    bindText(*remove, 1, textOf(uid));
    if (sqlite3_step(*remove) != SQLITE_DONE) {
        error = s.lastError();
        return false;
    }
    return true;
}

// A new record with the defaults of an insertion.
Ref<KXManagedItem> newRecord() {
    auto record = std::make_shared<KXManagedItem>();
    record->uid = Value(KXManagedItem::uniqueId());
    record->shared = false;
    record->category = Value(kKXManagedItemDefaultCategory);
    record->configId = currentConfigId();
    record->creationDate = now();
    record->modificationDate = record->creationDate;
    return record;
}

// The uid and the archived properties of a category's records, oldest first.
struct StoredRow {
    std::string uid;
    std::string archived;
};

// A mark a batch has just inserted keeps no bytes: its properties were its item's id and the
// view date, and they are made again from the id should the batch meet it twice.
struct InsertedMark {
    std::string uid;
    Value id;
};

bool categoryRows(Store& s, const Value& category, std::vector<StoredRow>& rows) {
    if (s.holdsNothing()) return true;
    Use select(s.byCategory());
    if (!select) return false;
    bindText(*select, 1, textOf(category));
    bindOptionalText(*select, 2, currentConfigId());
    int rc;
    while ((rc = sqlite3_step(*select)) == SQLITE_ROW) {
        rows.push_back({std::string(columnBytes(*select, 0)), std::string(columnBytes(*select, 6))});
    }
    return rc == SQLITE_DONE;
}

// Item ids (as text) to row positions, in one flat table probed in place: a batch looks up and
// adds an id per item, and a node allocated per id cost more than the looking up.
class IdIndex {
public:
    explicit IdIndex(std::size_t expected) {
        entries_.reserve(expected);
        grow(expected);
    }
    static std::size_t hashOf(std::string_view id) { return std::hash<std::string_view>{}(id); }
    // The position kept for the id, or null.
    std::size_t* find(std::string_view id, std::size_t hash) {
        for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
            const Slot& slot = slots_[i];
            if (slot.entry == kEmpty) return nullptr;
            if (slot.hash == static_cast<std::uint32_t>(hash) && entries_[slot.entry].id == id) {
                return &entries_[slot.entry].row;
            }
        }
    }
    // Keeps the position for an id that has none yet.
    void add(std::string id, std::size_t hash, std::size_t row) {
        grow(entries_.size() + 1);
        place(hash, static_cast<std::uint32_t>(entries_.size()));
        entries_.push_back({std::move(id), row});
    }

private:
    static constexpr std::uint32_t kEmpty = UINT32_MAX;
    // The hash's low half (its slot came from the same bits) and the entry's position.
    struct Slot {
        std::uint32_t hash = 0;
        std::uint32_t entry = kEmpty;
    };
    struct Entry {
        std::string id;
        std::size_t row;
    };
    void place(std::size_t hash, std::uint32_t entry) {
        std::size_t i = hash & mask_;
        while (slots_[i].entry != kEmpty) i = (i + 1) & mask_;
        slots_[i] = {static_cast<std::uint32_t>(hash), entry};
    }
    // At most half the slots in use, so that probes stay short.
    void grow(std::size_t count) {
        std::size_t size = 16;
        while (size < count * 2) size <<= 1;
        if (size <= slots_.size()) return;
        std::vector<Slot> old(size);
        old.swap(slots_);
        mask_ = size - 1;
        for (const Slot& slot : old) {
            if (slot.entry != kEmpty) place(slot.hash, slot.entry);
        }
    }
    std::vector<Slot> slots_;
    std::vector<Entry> entries_;
    std::size_t mask_ = 0;
};

// What marking and joining need of the source: its readable key and item-id key path.
struct ViewedSource {
    std::string readableKey;
    std::string keyPath;
};

std::optional<ViewedSource> viewedSource(const Value& sourceId, const Value& shareKey, const char* unknown,
                                         const char* noncompliant, const char* misconfigured) {
    ViewedSource out;
    out.readableKey = KXDataStore::readableSyntheticKey(KXDataStore::syntheticKey(textOf(sourceId), textOf(shareKey)));
    auto store = KXDataStore::sharedInstance();
    // The live source answers for itself. One that is not live yet is judged by its definition
    // rather than made uninitialized for the purpose: a source made that way would stay live
    // and be handed to screens without ever loading.
    Value live = store->sourceForSourceKeyAndShareKey(sourceId, shareKey);
    if (live.isObject()) {
        auto* compliant = dynamic_cast<KXDataSource*>(live.object().get());
        if (!compliant) {
            _KXLogVerbose(1, noncompliant, out.readableKey);
            return std::nullopt;
        }
        out.keyPath = textOf(compliant->itemIdKeyPath());
    } else {
        Ref<KXDataSourceDefinition> definition = store->getDefinition(sourceId);
        const Class* cls = definition && definition->className_ ? Class::named(*definition->className_) : nullptr;
        if (!cls) {
            _KXLogVerbose(1, unknown, out.readableKey);
            return std::nullopt;
        }
        if (!cls->conformsTo(kKXDataSource)) {
            _KXLogVerbose(1, noncompliant, out.readableKey);
            return std::nullopt;
        }
        out.keyPath = textOf(definition->properties_->objectForKey("itemIdKeyPath"));
    }
    if (out.keyPath.empty()) {
        _KXLogVerbose(1, misconfigured, out.readableKey);
        return std::nullopt;
    }
    return out;
}

Ref<Dictionary> decodeProperties(std::string_view archived) {
    Ref<Dictionary> properties = KXValueArchive::unarchiveDictionary(archived);
    return properties ? properties : Dictionary::make();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The record

void KXManagedItem::setValueForKey(const Value& value, std::string_view key) {
    if (key == "shared" && value.isNil()) {
        shared = false;
        return;
    }
    Object::setValueForKey(value, key);
}

Ref<Dictionary> KXManagedItem::itemDictionary() const {
    Ref<Dictionary> item = properties ? properties->mutableCopy() : Dictionary::make();
    item->setObjectForKey(uid.isAbsent() ? Value("") : uid, Value("kxmi_uid"));
    item->setObjectForKey(category.isAbsent() ? Value("") : category, Value("kxmi_category"));
    item->setObjectForKey(Value(shared), Value("kxmi_shared"));
    item->setObjectForKey(configId.isAbsent() ? Value::null() : configId, Value("kxmi_configId"));
    item->setObjectForKey(creationDate.isAbsent() ? Value::null() : creationDate, Value("kxmi_creationDate"));
    item->setObjectForKey(modificationDate.isAbsent() ? Value::null() : modificationDate,
                          Value("kxmi_modificationDate"));
    return item;
}

// ---------------------------------------------------------------------------------------------
// Class operations

std::string KXManagedItem::uniqueId() {
    Store& s = store();
    KXLogAfterLock logAfter;
    StoreGuard guard(s);
    std::string uid;
    uidAt(s, plat::Clock::date(), uid);
    return uid;
}

std::string KXManagedItem::storePath() { return plat::ApplicationHome::documentsDirectory() + "/data/KXMI.kxmi"; }

Ref<KXManagedItem> KXManagedItem::getManagedItem(const Value& uid) {
    Store& s = store();
    KXLogAfterLock logAfter;
    StoreGuard guard(s);
    const bool empty = s.holdsNothing();
    Use select(empty ? nullptr : s.byUid());
    Ref<KXManagedItem> record;
    int rc = empty ? SQLITE_DONE : SQLITE_ERROR;
    if (select) {
        bindText(*select, 1, textOf(uid));
        rc = sqlite3_step(*select);
        if (rc == SQLITE_ROW) record = recordFromRow(*select);
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        _KXLogVerbose(1, "Error searching for ManagedItem: %@\nError: %@\nReason: %@", uid, s.lastError(), Value());
        _KXLogVerbose(3, "Specified ManagedItem not found: %@", uid);
        return nullptr;
    }
    if (!record) {
        _KXLogVerbose(3, "Specified ManagedItem not found: %@", uid);
        return nullptr;
    }
    Value current = currentConfigId();
    if (!KXEqual(record->configId, current)) {
        _KXLogVerbose(3, "Specified ManagedItem (%@) not created by current config: %@", uid, current);
        return nullptr;
    }
    return record;
}

Ref<KXManagedItem> KXManagedItem::getManagedItemByCategoryAndItemIdAtKeypath(const Value& category,
                                                                             const Value& itemId, const Value& key) {
    Store& s = store();
    KXLogAfterLock logAfter;
    StoreGuard guard(s);
    std::vector<StoredRow> rows;
    if (!categoryRows(s, category, rows)) {
        _KXLogVerbose(1, "Error searching for ManagedItem: %@\nError: %@\nReason: %@", itemId, s.lastError(), Value());
        return nullptr;
    }
    std::string wanted = idText(itemId);
    for (const StoredRow& row : rows) {
        Value stored = KXValueArchive::valueForKey(row.archived, textOf(key));
        if (stored.isPresent() && idText(stored) == wanted) return getManagedItem(Value(row.uid));
    }
    _KXLogVerbose(3, "Specified ManagedItem not found: %@", itemId);
    return nullptr;
}

Ref<Dictionary> KXManagedItem::getManagedItemPropertiesShared(const Value& uid, bool) {
    Ref<KXManagedItem> record = getManagedItem(uid);
    return record ? record->itemDictionary() : nullptr;
}

Value KXManagedItem::saveManagedItemInCategorySharedUid(const Value& item, const Value& category, bool shared,
                                                         const Value& uid, std::string* why) {
    Store& s = store();
    KXLogAfterLock logAfter;
    StoreGuard guard(s);
    Ref<KXManagedItem> record;
    bool inserting = textOf(uid).empty();
    if (inserting) {
        record = newRecord();
        record->shared = shared;
    } else {
        record = getManagedItem(uid);
        if (!record) {
            _KXLogVerbose(2, "Can't update ManagedItem, specified uid not found: %@", uid);
            if (why) *why = "no item has the uid " + textOf(uid);
            return {};
        }
        record->modificationDate = now();
    }
    if (!textOf(category).empty()) record->category = category;

    Ref<Dictionary> given = item.dictionary();
    if (!given) given = KXDataTypeHelper::getPropertyDictionaryForObjectWithHint(item, {});
    Ref<Dictionary> merged = record->properties && !inserting ? record->properties->mutableCopy() : Dictionary::make();
    if (given) merged->addEntriesFromDictionary(*given);
    removeMetaKeys(*merged);
    record->properties = merged;

    std::string error;
    auto archived = KXValueArchive::archive(Value(merged), &error);
    if (archived) {
        if (inserting) {
            if (insertRecord(s, *record, *archived, error).isPresent()) return record->uid;
        } else if (updateRecord(s, *record, *archived, error)) {
            return record->uid;
        }
    }
    if (error.empty()) error = "Unknown Error";
    _KXLogVerbose(1, "Error saving ManagedItem: %@", error);
    if (why) *why = error;
    return {};
}

bool KXManagedItem::removeManagedItem(const Value& uid) {
    Store& s = store();
    KXLogAfterLock logAfter;
    StoreGuard guard(s);
    // A uid that is not stored (or not this configuration's) removes nothing and reports it.
    if (!getManagedItem(uid)) return false;
    std::string error;
    if (!deleteRecord(s, uid, error)) {
        _KXLogVerbose(1, "Error removing ManagedItem: %@", error);
        return false;
    }
    return true;
}

std::optional<Ref<Array>> KXManagedItem::fetchItemsInCategoryShared(const Value& category, bool shared,
                                                                    Ref<Error>* error) {
    Store& s = store();
    KXLogAfterLock logAfter;
    StoreGuard guard(s);
    if (s.holdsNothing()) return Array::make();
    Use select(shared ? s.sharedByCategory() : s.byCategory());
    if (!select) {
        if (error) *error = Error::make(kErrorDomain, 1, s.lastError());
        return std::nullopt;
    }
    bindText(*select, 1, textOf(category));
    if (!shared) bindOptionalText(*select, 2, currentConfigId());
    Ref<Array> items = Array::make();
    int rc;
    Value lastCategory, lastConfigId;
    while ((rc = sqlite3_step(*select)) == SQLITE_ROW) {
        items->addObject(Value(itemFromRow(*select, lastCategory, lastConfigId)));
    }
    if (rc != SQLITE_DONE) {
        if (error) *error = Error::make(kErrorDomain, 2, s.lastError());
        return std::nullopt;
    }
    return items;
}

void KXManagedItem::joinManagedItemsInCategoryToItemsInArrayWithIdKeyPath(const Value& category,
                                                                         const Ref<Array>& items,
                                                                         const Value& idKeyPath) {
    std::string key = textOf(idKeyPath);
    if (!items || key.empty()) return;
    std::unordered_map<Value, Value, ValueHash, ValueEqual> uids;
    {
        Store& s = store();
        KXLogAfterLock logAfter;
        StoreGuard guard(s);
        std::vector<StoredRow> rows;
        if (!categoryRows(s, category, rows)) {
            _KXLogVerbose(2, "Error while fetching\n%@", s.lastError());
            return;
        }
        for (const StoredRow& row : rows) {
            Value id = KXValueArchive::valueForKey(row.archived, key);
            if (id.isPresent()) uids[id] = Value(row.uid);
        }
    }
    if (uids.empty()) return;
    for (const Value& element : *items) {
        Ref<Dictionary> item = element.dictionary();
        if (!item || !item->isMutable()) continue;
        auto found = uids.find(item->objectForKey(key));
        if (found != uids.end() && !textOf(found->second).empty()) item->setObjectForKey(found->second, Value("kxmi_uid"));
    }
}

Value KXManagedItem::markItemAsViewedInSourceWithShareKeyWithDate(const Value& item, const Value& sourceId,
                                                                  const Value& shareKey, const Value& date) {
    auto source = viewedSource(sourceId, shareKey, "Unable to mark item as viewed in unknown data source: %@",
                               "Unable to mark item as viewed in noncompliant data source: %@",
                               "Unable to mark item as viewed in incorrectly configured data source: %@");
    if (!source) return {};
    Value category(source->readableKey + "_viewed");
    Value itemId = itemValueForKey(item, source->keyPath);
    if (itemId.isNil()) {
        _KXLogVerbose(1, "Unable to mark item as viewed, itemIdKeyPath (%@) returns nil", source->keyPath);
        return {};
    }
    Store& s = store();
    KXLogAfterLock logAfter;
    StoreGuard guard(s);
    Ref<KXManagedItem> record = getManagedItemByCategoryAndItemIdAtKeypath(category, itemId, Value(source->keyPath));
    bool inserting = !record;
    if (record) {
        record->modificationDate = now();
    } else {
        record = newRecord();
    }
    record->category = category;
    Value recorded = date.isDate() ? date : record->modificationDate;
    Ref<Dictionary> properties;
    if (record->properties && !record->properties->empty()) {
        properties = record->properties->mutableCopy();
    } else {
        properties = Dictionary::make();
        properties->setObjectForKey(recorded, Value("viewDate"));
        properties->setObjectForKey(itemId, Value(source->keyPath));
    }
    properties->setObjectForKey(recorded, Value("viewDate"));
    removeMetaKeys(*properties);
    record->properties = properties;

    std::string error;
    auto archived = KXValueArchive::archive(Value(properties), &error);
    bool saved = archived && (inserting ? insertRecord(s, *record, *archived, error).isPresent()
                                        : updateRecord(s, *record, *archived, error));
    if (!saved) {
        _KXLogVerbose(1, "Error saving markAsViewed ManagedItem: %@", error.empty() ? std::string("Unknown Error") : error);
        return {};
    }
    return recorded;
}

Value KXManagedItem::markItemsAsViewedInSourceWithShareKeyWithDate(const Ref<Array>& items, const Value& sourceId,
                                                                   const Value& shareKey, const Value& date) {
    auto source = viewedSource(sourceId, shareKey, "Unable to mark items as viewed in unknown data source: %@",
                               "Unable to mark items as viewed in noncompliant data source: %@",
                               "Unable to mark items as viewed in incorrectly configured data source: %@");
    if (!source) return {};
    Value category(source->readableKey + "_viewed");
    const std::string& keyPath = source->keyPath;

    Store& s = store();
    KXLogAfterLock logAfter;
    StoreGuard guard(s);
    // The category's records by item id, read once: the first record of an id is the one marked.
    std::vector<StoredRow> rows;
    if (!categoryRows(s, category, rows)) {
        _KXLogVerbose(1, "Error saving markAsViewed ManagedItem: %@", s.lastError());
        return {};
    }
    const std::size_t batch = items ? items->count() : 0;
    std::vector<InsertedMark> marks;
    marks.reserve(batch);
    // Positions with this bit are the batch's own marks, the others stored rows.
    constexpr std::size_t kInserted = std::size_t(1) << (sizeof(std::size_t) * 8 - 1);
    IdIndex byId(rows.size() + batch);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        Value id = KXValueArchive::valueForKey(rows[i].archived, keyPath);
        if (id.isAbsent()) continue;
        std::string text = idText(id);
        std::size_t hash = IdIndex::hashOf(text);
        if (!byId.find(text, hash)) byId.add(std::move(text), hash, i);
    }

    Transaction transaction(s);
    if (!transaction.ok()) {
        _KXLogVerbose(1, "Error saving markAsViewed ManagedItem: %@", s.lastError());
        return {};
    }
    std::string pending;
    std::string error;
    const Value configId = currentConfigId();
    const Value viewDateKey("viewDate");
    // A fresh mark keeps the item's id and the view date; an id key that is "viewDate" itself or
    // has the meta keys' prefix leaves the view date alone, as it would in a dictionary.
    const bool keepsId = keyPath != "viewDate" && !keyPath.starts_with(kMetaPrefix);
    RowInserter inserter(s, configId, category, false);
    // Each row's uid and properties are made in these and bound in place: the statement is done
    // with them before the next row.
    std::string uid;
    std::string archived;
    // Both arms are lvalues, so the list is walked in place rather than copied.
    static const auto& none = *new std::vector<Value>();
    for (const Value& item : items ? items->items() : none) {
        Value itemId = itemValueForKey(item, keyPath);
        if (itemId.isNil()) {
            pending = format("Unable to mark one or more items as viewed, itemIdKeyPath (%@) returns nil", keyPath);
            continue;
        }
        std::string idKey = idText(itemId);
        const std::size_t idHash = IdIndex::hashOf(idKey);
        const std::size_t* found = byId.find(idKey, idHash);
        Ref<Dictionary> properties;
        const Value* markedId = &itemId;
        // Each mark is stamped with its own reading of the clock: rows of one moment would
        // tie in the category's date index and cost every insertion a longer comparison.
        const Date moment = plat::Clock::date();
        const double stamp = moment.sinceReferenceDate;
        const Value recorded = date.isDate() ? date : Value(moment);
        StoredRow* stored = found && !(*found & kInserted) ? &rows[*found] : nullptr;
        InsertedMark* inserted = found && (*found & kInserted) ? &marks[*found & ~kInserted] : nullptr;
        if (inserted) markedId = &inserted->id;
        if (stored) properties = decodeProperties(stored->archived);
        bool made;
        if (properties && !properties->empty()) {
            properties->setObjectForKey(recorded, viewDateKey);
            removeMetaKeys(*properties);
            made = KXValueArchive::archive(Value(properties), archived, &error);
        } else if (keepsId) {
            made = KXValueArchive::archiveEntries({{keyPath, markedId}, {"viewDate", &recorded}}, archived, &error);
        } else {
            made = KXValueArchive::archiveEntries({{"viewDate", &recorded}}, archived, &error);
        }
        if (!made) {
            _KXLogVerbose(2, "Can't mark item as viewed: %@", itemId);
            pending = format("Unable to mark one or more items as viewed, keypath = '%@'", keyPath);
            continue;
        }
        if (!found) {
            uidAt(s, moment, uid);
            if (!inserter.add(uid, stamp, stamp, archived, error)) {
                _KXLogVerbose(1, "Error saving markAsViewed ManagedItem: %@", error);
                return {};
            }
            marks.push_back({uid, itemId});
            byId.add(std::move(idKey), idHash, kInserted | (marks.size() - 1));
        } else {
            if (!updateRow(s, stored ? stored->uid : inserted->uid, stamp, category, archived, error)) {
                _KXLogVerbose(1, "Error saving markAsViewed ManagedItem: %@", error);
                return {};
            }
            if (stored) stored->archived = archived;
        }
    }
    if (!pending.empty()) _KXLogVerbose(1, "%@", pending);
    if (!transaction.commit()) {
        _KXLogVerbose(1, "Error saving markAsViewed ManagedItem: %@", s.lastError());
        return {};
    }
    return now();
}

void KXManagedItem::joinViewedItemsInSourceWithShareKeyToItemsInArray(const Value& sourceId, const Value& shareKey,
                                                                     const Ref<Array>& items, bool prune) {
    auto source = viewedSource(sourceId, shareKey, "Unable to join viewed items in unknown data source: %@",
                               "Unable to join viewed items in noncompliant data source: %@",
                               "Unable to join viewed items in incorrectly configured data source: %@");
    if (!source || !items) return;
    Value category(source->readableKey + "_viewed");
    const std::string& keyPath = source->keyPath;

    Store& s = store();
    KXLogAfterLock logAfter;
    StoreGuard guard(s);
    std::vector<StoredRow> rows;
    if (!categoryRows(s, category, rows)) {
        _KXLogVerbose(2, "Error while fetching\n%@", s.lastError());
        return;
    }
    _KXLogVerbose(3, "Found %@ viewed item records for source %@", Value(rows.size()), source->readableKey);
    struct Viewed {
        Value uid;
        Value viewDate;
    };
    // Records come oldest first: the newest of an id wins.
    std::unordered_map<Value, Viewed, ValueHash, ValueEqual> byId;
    for (const StoredRow& row : rows) {
        Value id = KXValueArchive::valueForKey(row.archived, keyPath);
        if (id.isNil()) continue;
        byId[id] = Viewed{Value(row.uid), KXValueArchive::valueForKey(row.archived, "viewDate")};
    }
    if (byId.empty()) return;
    for (const Value& element : *items) {
        Ref<Dictionary> item = element.dictionary();
        if (!item) continue;
        auto found = byId.find(item->objectForKey(keyPath));
        if (found == byId.end()) continue;
        if (item->isMutable() && found->second.viewDate.isPresent()) {
            item->setObjectForKey(found->second.viewDate, Value("kxmi_viewDate"));
        }
        byId.erase(found);
    }
    if (!prune || byId.empty()) return;
    Transaction transaction(s);
    std::string error;
    bool ok = transaction.ok();
    for (const auto& [id, viewed] : byId) {
        if (!ok) break;
        if (textOf(viewed.uid).empty()) continue;
        _KXLogVerbose(3, "Removing viewed item record: %@", viewed.uid);
        ok = deleteRecord(s, viewed.uid, error);
    }
    if (!ok || !transaction.commit()) {
        _KXLogVerbose(1, "Error removing markAsViewed ManagedItems: %@", error.empty() ? s.lastError() : error);
    }
}

void KXManagedItem::reset() {
    Store& s = store();
    KXLogAfterLock logAfter;
    StoreGuard guard(s);
    s.close();
    s.counter = 0;
}

}  // namespace kx
