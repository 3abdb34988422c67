/*
 * Builds HTTP requests and responses, reads received response heads, and keeps header fields in
 * one ordered list that is searched from the front without regard to letter case. A received head
 * runs through responseWithHead, which cuts it into lines, gives the first to
 * responseWithStatusLine and the rest to appendHeadLine until a blank line sets headerComplete_.
 * Input that a factory refuses gives null, so callers must test the result. Nothing here locks: a
 * message changed on one thread while another uses it needs the caller's own lock.
 */
#include "platform/net/HTTPMessage.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <tuple>

#include "platform/foundation/Text.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/Dictionary.h"

namespace plat {

namespace {

bool isKnownVersion(std::string_view v) { return v == HTTPMessage::kVersion1_0 || v == HTTPMessage::kVersion1_1; }

// The result is a view into the caller's characters, so it must be copied before they go away.
// Line ends are stripped from the back only.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

}  // namespace

kx::Ref<HTTPMessage> HTTPMessage::request(std::string method, kx::Ref<URL> url, std::string version) {
    if (method.empty() || !url || !url->scheme() || !isKnownVersion(version)) return nullptr;
    // Refuses bytes 0 to 32 and 127 to 255. A blank or line end inside the method would break up
    // the request line it is written into.
    for (unsigned char c : method)
        if (c <= ' ' || c >= 0x7f) return nullptr;
    auto m = std::make_shared<HTTPMessage>();
    m->isRequest_ = true;
    m->headerComplete_ = true;
    m->method_ = std::move(method);
    m->url_ = std::move(url);
    m->version_ = std::move(version);
    return m;
}

kx::Ref<HTTPMessage> HTTPMessage::response(int statusCode, std::string statusDescription, std::string version) {
    if (statusCode < 100 || statusCode > 999 || !isKnownVersion(version)) return nullptr;
    auto m = std::make_shared<HTTPMessage>();
    m->statusCode_ = statusCode;
    // Must come before the version is moved away on the next line, since the text is built from
    // it.
    m->statusLine_ = version + " " + std::to_string(statusCode) + " " + statusDescription;
    m->version_ = std::move(version);
    m->headerComplete_ = true;
    return m;
}

kx::Ref<HTTPMessage> HTTPMessage::responseWithStatusLine(std::string_view line) {
    // "HTTP/1.1 200 OK"; the reason phrase may be missing.
    if (line.substr(0, 5) != "HTTP/") return nullptr;
    const auto sp = line.find(' ');
    if (sp == std::string_view::npos) return nullptr;
    std::string_view rest = line.substr(sp + 1);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    int code = 0;
    // At most three characters are read, so "20" stops short of the third and is refused, while
    // "2000" reads as 200 and then fails the next test, which wants a blank or the end after the
    // code.
    const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + std::min<std::size_t>(rest.size(), 3), code);
    if (ec != std::errc() || ptr != rest.data() + 3 || code < 100) return nullptr;
    if (rest.size() > 3 && rest[3] != ' ') return nullptr;
    // headerComplete_ stays false here, unlike in the other two factories, so that appendHeadLine
    // will still take fields.
    auto m = std::make_shared<HTTPMessage>();
    m->version_ = std::string(line.substr(0, sp));
    m->statusCode_ = code;
    m->statusLine_ = std::string(line);
    // Room for a usual head's fields: the list is not moved again and again while it fills.
    m->fields_.reserve(12);
    return m;
}

// Once the blank line has been seen, further lines are ignored.
void HTTPMessage::appendHeadLine(std::string_view line) {
    if (headerComplete_) return;
    if (line.empty()) {
        headerComplete_ = true;
        return;
    }
    // A bare CR inside a line is not a line end: it becomes a blank, so that no value read here
    // carries one into a field of ours (a Digest nonce is sent back to the server as it came).
    std::string spaced;
    if (std::memchr(line.data(), '\r', line.size())) {
        spaced.assign(line);
        std::replace(spaced.begin(), spaced.end(), '\r', ' ');
        // The view now points into the local copy, which lives until the return; what is kept from
        // it is copied into fields_.
        line = spaced;
    }
    // A folded line adds one blank and its trimmed text to the latest field: "a" followed by "\t
    // b" becomes "a b". With no field yet, the line is read as an ordinary one.
    if ((line.front() == ' ' || line.front() == '\t') && !fields_.empty()) {
        auto& last = fields_.back().second;
        last += ' ';
        last += trim(line);
        return;
    }
    const void* found = std::memchr(line.data(), ':', line.size());
    // A line with no colon, or with nothing before it, is dropped without failing the head.
    if (!found || found == line.data()) return;
    const auto colon = static_cast<std::size_t>(static_cast<const char*>(found) - line.data());
    // A received head is one field after another: name and value are made where they stay.
    const std::string_view name = trim(line.substr(0, colon));
    const std::string_view value = trim(line.substr(colon + 1));
    fields_.emplace_back(std::piecewise_construct, std::forward_as_tuple(name.data(), name.size()),
                         std::forward_as_tuple(value.data(), value.size()));
}

kx::Ref<HTTPMessage> HTTPMessage::responseWithHead(std::string_view head) {
    // Takes the next line off the front of head, without its LF or CR LF. Text left without a line
    // end still counts as a line, so a head cut short keeps its last field but is not complete.
    auto nextLine = [&head](std::string_view& line) {
        if (head.empty()) return false;
        const auto nl = head.find('\n');
        if (nl == std::string_view::npos) {
            line = head;
            head = {};
        } else {
            line = head.substr(0, nl);
            head.remove_prefix(nl + 1);
        }
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return true;
    };
    std::string_view line;
    if (!nextLine(line)) return nullptr;
    auto m = responseWithStatusLine(line);
    if (!m) return nullptr;
    while (!m->headerComplete_ && nextLine(line)) m->appendHeadLine(line);
    return m;
}

std::optional<std::uint64_t> HTTPMessage::declaredContentLength(const std::optional<std::string>& field,
                                                                bool& malformed) {
    malformed = false;
    if (!field) return std::nullopt;
    std::string_view digits = *field;
    while (!digits.empty() && (digits.front() == ' ' || digits.front() == '\t')) digits.remove_prefix(1);
    while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t')) digits.remove_suffix(1);
    // Repeated fields joined by headerField, such as "5, 5", fail here on the comma; a field
    // holding only blanks fails as empty.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        malformed = true;
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : digits) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so the sum cannot wrap. With value 1844674407370955161, a
        // digit 5 gives exactly UINT64_MAX, while a digit 6 exceeds the limit and returns
        // UINT64_MAX at once. Neither sets malformed.
        if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<std::string> HTTPMessage::headerField(std::string_view name) const {
    std::optional<std::string> out;
    for (const auto& [n, v] : fields_) {
        if (n.size() != name.size() || !equalsIgnoringASCIICase(n, name)) continue;
        if (out) {
            *out += ", ";
            *out += v;
        } else {
            // An empty first value still counts as found, so "" and then "a" give ", a".
            out = v;
        }
    }
    return out;
}

void HTTPMessage::setHeaderField(std::string_view name, std::optional<std::string> value) {
    auto first = std::find_if(fields_.begin(), fields_.end(), [&](const auto& f) { return equalsIgnoringASCIICase(f.first, name); });
    if (first == fields_.end()) {
        if (value) fields_.emplace_back(std::string(name), std::move(*value));
        return;
    }
    const auto index = first - fields_.begin();
    // Removal starts after the first match, so index still names that field afterwards and a new
    // value keeps its place in the order.
    fields_.erase(std::remove_if(first + 1, fields_.end(), [&](const auto& f) { return equalsIgnoringASCIICase(f.first, name); }),
                  fields_.end());
    if (value) {
        fields_[index].second = std::move(*value);
    } else {
        fields_.erase(fields_.begin() + index);
    }
}

void HTTPMessage::addHeaderField(std::string name, std::string value) {
    fields_.emplace_back(std::move(name), std::move(value));
}

kx::Ref<kx::Dictionary> HTTPMessage::allHeaderFields() const {
    // Built in place, once: a field repeated under any case of its name joins the first one's
    // value, under the first one's name.
    std::vector<std::pair<std::string_view, std::string>> joined;
    joined.reserve(fields_.size());
    for (const auto& field : fields_) {
        const std::string& n = field.first;
        const std::string& v = field.second;
        const auto it = std::find_if(joined.begin(), joined.end(),
                                     [&](const auto& j) { return equalsIgnoringASCIICase(j.first, n); });
        if (it == joined.end()) {
            joined.emplace_back(n, v);
        } else {
            it->second += ", ";
            it->second += v;
        }
    }
    std::vector<std::pair<kx::Value, kx::Value>> entries;
    entries.reserve(joined.size());
    for (auto& [n, v] : joined) entries.emplace_back(kx::Value(std::string(n)), kx::Value(std::move(v)));
    kx::ValueMap map;
    map.assign(std::move(entries));
    return kx::Dictionary::make(std::move(map), false);
}

}  // namespace plat
