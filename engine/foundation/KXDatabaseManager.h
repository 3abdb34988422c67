#pragma once
// Conversions between SQLite columns and the engine's typed values (text 1, number 2,
// date-time 3, boolean 4), and attribute text for markup.
#include <string>
#include <string_view>

#include "platform/runtime/Value.h"

struct sqlite3_stmt;

namespace kx {

class KXDatabaseManager {
public:
    // The documents folder, looked up once.
    static const std::string& appDocumentsDirectory();
    // Whether the file exists in the documents folder.
    static bool databaseExists(std::string_view fileName);

    // The column's value as the type's value; absent for an unknown type.
    static Value setValueFromSqlAtIndexForTypeAndFormat(sqlite3_stmt* statement, int index, int type,
                                                        const Value& format);
    // Binds the value as the type's column form; an unknown type binds nothing.
    static void bindValueToSqlAtIndexForTypeAndValue(sqlite3_stmt* statement, int index, int type, const Value& value);

    // "name='escaped value' ": apostrophes doubled, &, < and > as entities.
    static std::string attributeStringVal(std::string_view name, const Value& value);
};

}  // namespace kx
