#pragma once
// Where a value resolved into a URL lands, and how it goes in there. A value is data: inside a
// component (a path segment, the query, the fragment, the user part) it is escaped for that
// component, so that it can add no parameter, segment or fragment of its own; in the host's
// place it must be a host, in the port's place a number, in the number of a "tel:" or "sms:"
// link a phone number. In the path of a link without an authority ("geo:", "mailto:", "maps:")
// "&", "=", ";" and "," are escaped too: there they part parameters and addresses. A value that
// starts the text (the whole URL, or the base a configuration
// builds on) goes in as it is. A value in a "file://" text names a file below the folder the
// text names: it goes in as it is, but may not climb out of that folder ("..").
#include <string>
#include <string_view>

namespace kx::KXMacroUrl {

enum class Place { Start, File, UserInfo, Host, Port, Path, Opaque, Number, Query, Fragment };

// The place of a value put after `before` (the text built so far), with `after` the configured
// text that follows it.
Place placeOf(std::string_view before, std::string_view after);

// Appends the value as it must stand at its place. False, with nothing appended, when the value
// cannot stand there (no host in the host's place, no number in the port's, no phone number in
// a phone number's, a file path that climbs).
bool appendValue(std::string& out, std::string_view value, Place place);

// Configured text of a URL with the characters no URL may hold escaped; escapes already written
// ("%20") and "#" are kept. Text at the File place is kept as it is.
std::string escapeLiteral(std::string_view text, Place place);

// Whether the values under a key of a configured tree make a URL: "url", "urlString" and keys
// ending in "Url" or "URL" ("dataUrl", "baseUrl").
bool isUrlKey(std::string_view key);

// Whether configured text whose key nobody knows the kind of reads as a URL: it starts with a
// scheme and "//" ("http://h/w?q=$VAR(v)"), or with a scheme of a link without one ("geo:",
// "mailto:", "tel:", "sms:", "maps:").
bool isUrlText(std::string_view configured);

const char* placeName(Place place);

// Whether a path names something below where it starts: no ".." among its parts, no NUL.
bool staysBelow(std::string_view path);

}  // namespace kx::KXMacroUrl
