#pragma once
// What the web-search and geocoding sources share to build their request URLs from configured
// formats and user text, and to fetch a JSON answer.
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/Value.h"

namespace kx::query_url {

// The format with each "%@" replaced, in order, by the next argument; nothing else in the
// format is read as a directive, so a configured "%s" or "%n" stays text.
std::string substitute(std::string_view format, const std::vector<std::string>& arguments);
// The text percent-escaped for a query component: every character but letters, digits and
// "-_.!~*'()" is escaped, so "&", "#", "=", "$" and blanks cannot split or add parameters, or
// read as macros.
std::string encode(std::string_view text);
// A configured part is a value: a plain string as the configuration wrote it, or a
// KXConfiguredText whose values its set-up resolved kept apart until a load resolves it below,
// each part by its grammar; a number reads as its text, anything else as nothing.
// A configured text with its macros resolved (on the calling thread), as plain text.
std::string resolved(const Value& configured);
// A configured URL (a base) with its macros resolved as a URL's: each value escaped for the
// part it lands in.
std::string resolvedUrl(const Value& configured);
// Configured query text ("&hl=$SETTINGS(lang)&q=%@") with each value escaped as a query value,
// so that it adds no parameter and cuts nothing off.
std::string resolvedQuery(const Value& configured);
// Waits a little for the device's placemark when a configured part names the location (never
// on the main thread, where the placemark arrives).
void awaitLocationIfNamed(const std::vector<Value>& configuredParts);
// A configured part as it reads to a person: its values as they are.
std::string shown(const Value& configured);
// The JSON document at the URL, built from resolved parts and asked for as it stands, through
// the resource manager, or absent.
Value fetchJson(const std::string& url, int policy, double expiry, bool forceReload);

}  // namespace kx::query_url
