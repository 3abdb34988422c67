#pragma once
// Small helpers many engine files share: a value's text, the main bundle's localized strings,
// and whether a dictionary of changed properties holds any of the keys a step depends on.
// Stateless; callable from any thread.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace kx {

class Dictionary;
class Value;

// A string value's text; "" for anything else (absent, null, numbers and objects included).
std::string textOf(const Value& v);

// The main bundle's text for the key. For a text the engine shows itself (a question, an
// alert, a button) its built-in words where the strings table has none or an empty one; for
// any other key the key itself where the table has none.
std::string localized(std::string_view key);
// The engine's built-in words for such a text; none for other keys.
std::optional<std::string_view> builtInText(std::string_view key);

// A flag as a configuration, a parameter or a setting gives it: a boolean, the number 0 or 1,
// or the text "YES"/"NO", "true"/"false", "1"/"0" (in any case). Absent, null or empty text:
// `absent`. Anything else is NO, with a line naming the key.
bool readFlag(const Value& v, std::string_view key, bool absent = false);

// The whole number a value gives: an integer, a real without a fraction that 64 bits hold, or
// a text that is one (blanks around it allowed). None for NaN, an infinity, a fraction, a
// number past 64 bits, other text or any other kind: an index given as such names nothing.
std::optional<long long> wholeNumber(const Value& v);

// Whether the dictionary has an entry for any of the keys.
bool holdsAnyKey(const Dictionary& dictionary, std::initializer_list<const char*> keys);

// Writes the standard user preferences out. A failure is logged, naming what they were to
// keep (`what`) and the file's error, which `why` receives; the changes stay in memory and go
// out with the next write that succeeds.
[[nodiscard]] bool writePreferences(std::string_view what, std::string* why = nullptr);
// The same where nobody waits on the answer (a launch step, an answer to the system): the
// line is all a failure can give.
void writePreferencesOrLog(std::string_view what);
// Makes the folder (with those above it) where it is not there yet; a failure is logged with
// the file's error, and answered NO. A caller whose next write would fail anyway may go on.
bool makeFolder(const std::string& path);

}  // namespace kx
