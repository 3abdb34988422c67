#pragma once
// A managed-item test's world: the data world (a fresh home, a shown configuration "test", the
// loopback server, captured log lines) with the store closed before and after, so that each
// test opens its own file, plus helpers that define sources and read the file directly.
#include <sqlite3.h>

#include <string>

#include "engine/data/DataTestContext.h"
#include "engine/data/KXManagedItem.h"
#include "engine/app/KXConfigManager.h"

namespace managed_test {

using kx::Array;
using kx::Dictionary;
using kx::KXManagedItem;
using kx::Ref;
using kx::Value;

class ManagedWorld {
public:
    ManagedWorld() { KXManagedItem::reset(); }
    ~ManagedWorld() { KXManagedItem::reset(); }

    // Makes `uid` the current configuration.
    static void showConfig(const char* uid) { kx::KXConfigManager::sharedInstance()->setCurrentConfigUid(Value(uid)); }

    // The category's records of the current configuration, as the managed-item source lists them.
    static Ref<Array> stored(const char* category, bool shared = false) {
        auto items = KXManagedItem::fetchItemsInCategoryShared(Value(category), shared);
        return items ? *items : nullptr;
    }

    // The rows of an SQL query on the store file, through a connection of its own: columns
    // joined by "|", rows by newlines.
    static std::string query(const std::string& sql) {
        sqlite3* db = nullptr;
        std::string out;
        if (sqlite3_open_v2(KXManagedItem::storePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* s = nullptr;
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK) {
                while (sqlite3_step(s) == SQLITE_ROW) {
                    if (!out.empty()) out += "\n";
                    for (int i = 0; i < sqlite3_column_count(s); ++i) {
                        const unsigned char* text = sqlite3_column_text(s, i);
                        if (i) out += "|";
                        out += text ? reinterpret_cast<const char*>(text) : "";
                    }
                }
            }
            sqlite3_finalize(s);
        }
        sqlite3_close(db);
        return out;
    }

    data_test::DataWorld data;
};

}  // namespace managed_test
