/*
 * Moves values between SQLite statements and the engine's typed values, with a type code choosing
 * the column form. Reading and binding mirror each other: both go through one shared date
 * formatter, so a date-time written by one is parsed by the other with the same pattern. The
 * statement belongs to the caller, who prepares, steps and finalizes it. The rest finds files in
 * the documents folder and builds escaped attribute text.
 */
#include "engine/foundation/KXDatabaseManager.h"

#include <sqlite3.h>

#include "engine/types/KXDataTypeHelper.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/FileManager.h"
#include "platform/runtime/Format.h"

namespace kx {

namespace {

// Date-times are kept as local-time text; one formatter serves every call.
const plat::DateFormatter& dateTimeFormatter() {
    // Built on the first call and kept on the heap without a delete, so it stays usable while
    // static objects are torn down. The POSIX locale keeps the stored text independent of the
    // user's regional settings.
    static const plat::DateFormatter* formatter = [] {
        auto* f = new plat::DateFormatter();
        f->setLocale(plat::Locale::posix());
        f->setDateFormat("yyyy-MM-dd'T'HH:mm:ss");
        return f;
    }();
    return *formatter;
}

std::string columnText(sqlite3_stmt* statement, int index) {
    // The text is asked for before its length: SQLite may convert the column to UTF-8 here, and
    // the byte count must describe the converted text. A NULL column gives an empty string.
    const unsigned char* text = sqlite3_column_text(statement, index);
    if (!text) return {};
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(statement, index)));
}

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement that contains what it replaces,
    // such as "&" to "&amp;", is not matched again. The searched text must not be empty, or the
    // loop would not end.
    for (std::size_t i = s.find(from); i != std::string::npos; i = s.find(from, i + to.size())) s.replace(i, from.size(), to);
}

}  // namespace

const std::string& KXDatabaseManager::appDocumentsDirectory() {
    // Never destroyed: threads the application detached may open databases while static objects are
    // torn down at exit.
    static const auto& dir = *new std::string(plat::ApplicationHome::documentsDirectory());
    return dir;
}

bool KXDatabaseManager::databaseExists(std::string_view fileName) {
    return plat::FileManager::fileExistsAtPath(appDocumentsDirectory() + "/" + std::string(fileName));
}

// Columns count from 0 here, while the parameters of the binding method count from 1, as SQLite
// has it. A NULL column reads as "" for text, 0 for a number and false for a boolean.
Value KXDatabaseManager::setValueFromSqlAtIndexForTypeAndFormat(sqlite3_stmt* statement, int index, int type,
                                                                const Value& format) {
    switch (type) {
        case kKXDataTypeText: return Value(columnText(statement, index));
        case kKXDataTypeNumber: return Value(sqlite3_column_double(statement, index));
        case kKXDataTypeDateTime: {
            std::string text = columnText(statement, index);
            // Empty or NULL text takes the type's default, the one place the format is used; text
            // that is there but does not parse gives an absent value instead.
            if (text.empty()) return KXDataTypeHelper::getDefaultValueForTypeWithFormat(kKXDataTypeDateTime, format.str());
            auto date = dateTimeFormatter().dateFromString(text);
            return date ? Value(*date) : Value();
        }
        case kKXDataTypeBoolean: return Value(sqlite3_column_int(statement, index) == 1);
        default: return {};
    }
}

void KXDatabaseManager::bindValueToSqlAtIndexForTypeAndValue(sqlite3_stmt* statement, int index, int type,
                                                             const Value& value) {
    // Text is copied by SQLite: the strings made here do not outlive this call.
    auto bindText = [&](const std::string& text) {
        sqlite3_bind_text(statement, index, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    };
    switch (type) {
        case kKXDataTypeText:
            // A number handed in for a text column keeps its text rather than becoming "".
            bindText(value.isString() ? value.str() : value.isNumber() ? value.description() : std::string());
            break;
        case kKXDataTypeNumber: sqlite3_bind_double(statement, index, value.doubleValue()); break;
        case kKXDataTypeDateTime:
            // Anything but a date is stored as empty text, which the reading method turns into the
            // default for date-times.
            bindText(value.isDate() ? dateTimeFormatter().stringFromDate(*value.date()) : std::string());
            break;
        case kKXDataTypeBoolean: sqlite3_bind_int(statement, index, value.boolValue() ? 1 : 0); break;
        default: break;
    }
}

std::string KXDatabaseManager::attributeStringVal(std::string_view name, const Value& value) {
    std::string text = value.isAbsent() ? std::string() : value.description();
    // The ampersand must be replaced before the angle brackets, or the "&" of a fresh "&lt;" would
    // be escaped again. So a<b&c becomes a&lt;b&amp;c.
    replaceAll(text, "'", "''");
    replaceAll(text, "&", "&amp;");
    replaceAll(text, "<", "&lt;");
    replaceAll(text, ">", "&gt;");
    return format("%@='%@' ", std::string(name), text);
}

}  // namespace kx
