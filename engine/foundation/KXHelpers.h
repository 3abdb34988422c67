#pragma once
// Small helpers many engine files share: a value's text, the main bundle's localized strings,
// and whether a dictionary of changed properties holds any of the keys a step depends on.
// Stateless; callable from any thread.
#include <initializer_list>
#include <string>
#include <string_view>

namespace kx {

class Dictionary;
class Value;

// A string value's text; "" for anything else (absent, null, numbers and objects included).
std::string textOf(const Value& v);

// The main bundle's text for the key; the key itself where the strings table has none.
std::string localized(std::string_view key);

// Whether the dictionary has an entry for any of the keys.
bool holdsAnyKey(const Dictionary& dictionary, std::initializer_list<const char*> keys);

}  // namespace kx
