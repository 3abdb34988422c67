/*
 * Parses URL text strictly, resolves references against a base and serves the components. The
 * factories lead to withString, where the text is checked and split into Parts; a reference
 * without a scheme is merged with the parts of its base and written out again as the absolute
 * string. The parts are then copied into the new object. Text is stored with its escapes as
 * written and decoded only when the user, password or path is asked for.
 */
#include "platform/foundation/URL.h"

#include <filesystem>
#include <functional>
#include <system_error>

#include "platform/foundation/PercentEscapes.h"
#include "platform/runtime/Class.h"

namespace plat {

KX_CLASS_NAMED(URL, "NSURL", kx::Object) {
    c.getter("absoluteString", &URL::absoluteString);
    c.getter("relativeString", &URL::relativeString);
    c.getter("baseURL", &URL::baseURL);
    c.getter("scheme", &URL::scheme);
    c.getter("host", &URL::host);
    c.getter("port", &URL::port);
    c.getter("user", &URL::user);
    c.getter("password", &URL::password);
    c.getter("path", &URL::path);
    c.getter("query", &URL::query);
    c.getter("fragment", &URL::fragment);
    c.getter("isFileURL", &URL::isFileURL);
}

// A reference split into its five parts (RFC 3986 section 3); the authority kept whole.
struct URL::Parts {
    // An absent part differs from an empty one: "a?" has an empty query and "a" has none, and
    // recompose writes the "?" back only for the first.
    std::optional<std::string> scheme;
    std::optional<std::string> authority;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

namespace {

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

struct Authority {
    std::optional<std::string> userInfo;
    std::string host;
    std::optional<int> port;
};

// Splits "user:password@host:port". Absent means malformed; parseReference relies on that to
// refuse the whole URL.
std::optional<Authority> parseAuthority(std::string_view text) {
    Authority a;
    // The last "@" ends the user info, so "a@b@host" has user info "a@b" and host "host".
    const std::size_t at = text.rfind('@');
    if (at != std::string_view::npos) {
        a.userInfo = std::string(text.substr(0, at));
        if (a.userInfo->find_first_of("[]") != std::string::npos) return std::nullopt;
        text.remove_prefix(at + 1);
    }
    std::string_view portText;
    bool hasPort = false;
    // The brackets keep the colons of an IPv6 address apart from the one before the port:
    // "[::1]:8080" gives host "::1" and port 8080. Anything but a colon after the bracket is
    // refused.
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        const std::string_view literal = text.substr(1, close - 1);
        if (literal.empty()) return std::nullopt;
        for (char c : literal) {
            if (!isHex(c) && c != ':' && c != '.') return std::nullopt;
        }
        a.host = std::string(literal);
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            hasPort = true;
            portText = rest.substr(1);
        }
    } else {
        // Without a colon the host is the whole text. With "h:1:2" the port text is "1:2", which
        // fails the digit test below.
        const std::size_t colon = text.find(':');
        a.host = std::string(text.substr(0, colon));
        if (a.host.find_first_of("[]") != std::string::npos) return std::nullopt;
        if (colon != std::string_view::npos) {
            hasPort = true;
            portText = text.substr(colon + 1);
        }
    }
    // A bare trailing colon, as in "host:", is accepted and leaves the port absent.
    if (hasPort && !portText.empty()) {
        // Five digits make at most 99999, so the sum cannot overflow before the range check.
        if (portText.size() > 5) return std::nullopt;
        int port = 0;
        for (char c : portText) {
            if (!isDigit(c)) return std::nullopt;
            port = port * 10 + (c - '0');
        }
        if (port > 65535) return std::nullopt;
        a.port = port;
    }
    return a;
}

// Splits a reference, refusing anything a URL cannot hold as it stands.
std::optional<URL::Parts> parseReference(std::string_view s) {
    bool sawHash = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '%') {
            // Both digits must lie inside the text, so a "%" or "%4" at the very end is refused
            // before anything is read past it.
            if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return std::nullopt;
        } else if (c == '#') {
            if (sawHash) return std::nullopt;
            sawHash = true;
        } else if (c != '[' && c != ']' && !isLegalURLCharacter(c)) {
            return std::nullopt;
        }
    }
    URL::Parts p;
    if (const std::size_t hash = s.find('#'); hash != std::string_view::npos) {
        p.fragment = std::string(s.substr(hash + 1));
        s = s.substr(0, hash);
    }
    if (const std::size_t q = s.find('?'); q != std::string_view::npos) {
        p.query = std::string(s.substr(q + 1));
        s = s.substr(0, q);
    }
    // A colon marks a scheme only before any "/" and after a leading letter, so "a/b:c" and "1a:b"
    // stay paths. A prefix with other characters is left in the path too, not refused.
    if (const std::size_t colon = s.find(':'); colon != std::string_view::npos && colon > 0 && isAlpha(s[0]) &&
                                               s.substr(0, colon).find('/') == std::string_view::npos) {
        bool valid = true;
        for (char c : s.substr(0, colon)) valid = valid && (isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.');
        if (valid) {
            p.scheme = std::string(s.substr(0, colon));
            s = s.substr(colon + 1);
        }
    }
    if (s.substr(0, 2) == "//") {
        s.remove_prefix(2);
        const std::size_t slash = s.find('/');
        p.authority = std::string(s.substr(0, slash));
        // The result is dropped here; the call only makes sure that assign can parse the same text
        // later.
        if (!parseAuthority(*p.authority)) return std::nullopt;
        s = slash == std::string_view::npos ? std::string_view() : s.substr(slash);
    }
    p.path = std::string(s);
    const auto hasBracket = [](const std::optional<std::string>& t) {
        return t && t->find_first_of("[]") != std::string::npos;
    };
    // The character check let brackets through for the sake of an IPv6 host; this refuses them
    // everywhere outside the authority.
    if (p.path.find_first_of("[]") != std::string::npos || hasBracket(p.query) || hasBracket(p.fragment) ||
        hasBracket(p.scheme)) {
        return std::nullopt;
    }
    return p;
}

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view in) {
    std::string out;
    // Each pass shortens the input, so the loop ends. For "/a/b/../c" the output grows to "/a/b",
    // then "/../c" becomes "/c" and takes "/b" back off, and the result is "/a/c".
    while (!in.empty()) {
        if (in.substr(0, 3) == "../") {
            in.remove_prefix(3);
        } else if (in.substr(0, 2) == "./") {
            in.remove_prefix(2);
        } else if (in.substr(0, 3) == "/./") {
            in.remove_prefix(2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.substr(0, 4) == "/../" || in == "/..") {
            in = in.size() == 3 ? std::string_view("/") : in.substr(3);
            // With nothing left to remove the output stays empty, so ".." cannot climb above the
            // root: "/../a" gives "/a".
            const std::size_t slash = out.rfind('/');
            out.erase(slash == std::string::npos ? 0 : slash);
        } else if (in == "." || in == "..") {
            in = {};
        } else {
            // The search starts at 1 so that a leading "/" moves together with its segment and at
            // least one character is consumed.
            const std::size_t next = in.find('/', 1);
            const std::size_t n = next == std::string_view::npos ? in.size() : next;
            out.append(in.substr(0, n));
            in.remove_prefix(n);
        }
    }
    return out;
}

// RFC 3986 section 5.2.2, for a reference without its own scheme.
URL::Parts resolve(const URL::Parts& base, const URL::Parts& ref) {
    URL::Parts t;
    // A reference such as "//other/x" takes only the scheme from the base.
    if (ref.authority) {
        t.authority = ref.authority;
        t.path = removeDotSegments(ref.path);
        t.query = ref.query;
    } else {
        if (ref.path.empty()) {
            // "#f" alone keeps the base's path and query, while "?q" keeps the path and replaces
            // the query.
            t.path = base.path;
            t.query = ref.query ? ref.query : base.query;
        } else {
            if (ref.path.front() == '/') {
                t.path = removeDotSegments(ref.path);
            } else if (base.authority && base.path.empty()) {
                t.path = removeDotSegments("/" + ref.path);
            } else {
                // The base's last segment is replaced: "/a/b" with "c" gives "/a/c", while "/a/b/"
                // with "c" gives "/a/b/c".
                const std::size_t slash = base.path.rfind('/');
                const std::string merged =
                    (slash == std::string::npos ? std::string() : base.path.substr(0, slash + 1)) + ref.path;
                t.path = removeDotSegments(merged);
            }
            t.query = ref.query;
        }
        t.authority = base.authority;
    }
    t.scheme = base.scheme;
    // The base's fragment is never inherited, even by an empty reference.
    t.fragment = ref.fragment;
    return t;
}

// Reverses parseReference: a part that is present gets its separator even when it is empty.
std::string recompose(const URL::Parts& p) {
    std::string s;
    if (p.scheme) s += *p.scheme + ":";
    if (p.authority) s += "//" + *p.authority;
    // Without an authority a path starting "//" would read back as one (RFC 3986 section 5.3).
    else if (p.path.starts_with("//")) s += "/.";
    // Without a scheme a first segment holding ":" would read back as one (RFC 3986 section 4.2).
    if (!p.scheme && !p.authority && p.path.substr(0, p.path.find('/')).find(':') != std::string::npos) s += "./";
    s += p.path;
    if (p.query) s += "?" + *p.query;
    if (p.fragment) s += "#" + *p.fragment;
    return s;
}

}  // namespace

// Expects a freshly made URL: without an authority, user info, host and port are left untouched.
void URL::assign(const Parts& p) {
    scheme_ = p.scheme;
    path_ = p.path;
    query_ = p.query;
    fragment_ = p.fragment;
    if (p.authority) {
        // The parts come from parseReference, directly or through resolve, so this authority has
        // already parsed once and the result is present.
        const std::optional<Authority> a = parseAuthority(*p.authority);
        userInfo_ = a->userInfo;
        host_ = a->host;
        port_ = a->port;
    }
}

kx::Ref<URL> URL::withString(std::string_view string) {
    if (string.empty()) return nullptr;
    const std::optional<Parts> parts = parseReference(string);
    if (!parts) return nullptr;
    auto url = std::make_shared<URL>();
    url->relative_ = std::string(string);
    url->absolute_ = url->relative_;
    url->assign(*parts);
    return url;
}

kx::Ref<URL> URL::withString(std::string_view string, const kx::Ref<URL>& base) {
    // Only without a base is the empty string refused; with one, it parses to empty parts and
    // resolves to the base without its fragment.
    if (!base) return withString(string);
    const std::optional<Parts> ref = parseReference(string);
    if (!ref) return nullptr;
    auto url = std::make_shared<URL>();
    url->relative_ = std::string(string);
    url->base_ = base;
    // The base plays no part in the absolute form here, but it is still kept and shows in baseURL
    // and the description.
    if (ref->scheme) {
        url->absolute_ = url->relative_;
        url->assign(*ref);
        return url;
    }
    // Parsing the base's absolute string means a base that is itself relative to another URL is
    // already resolved.
    const std::optional<Parts> baseParts = parseReference(base->absoluteString());
    if (!baseParts) return nullptr;
    const Parts resolved = resolve(*baseParts, *ref);
    url->absolute_ = recompose(resolved);
    url->assign(resolved);
    return url;
}

kx::Ref<URL> URL::fileURLWithPath(std::string_view path) {
    std::error_code ec;
    // With the error code, a missing or unreadable path counts as a plain file instead of
    // throwing.
    const bool directory = !path.empty() && std::filesystem::is_directory(std::filesystem::path(path), ec);
    return fileURLWithPath(path, directory);
}

kx::Ref<URL> URL::fileURLWithPath(std::string_view path, bool isDirectory) {
    if (path.empty()) return nullptr;
    std::string full(path);
    if (full.front() != '/') {
        std::error_code ec;
        std::string cwd = std::filesystem::current_path(ec).string();
        if (ec) return nullptr;
        if (cwd.empty() || cwd.back() != '/') cwd += '/';
        full = cwd + full;
    }
    // The slash decides how later references resolve: "a" against "/tmp/" gives "/tmp/a", but
    // against "/tmp" it gives "/a".
    if (isDirectory && full.back() != '/') full += '/';
    // "?", "#" and ";" would otherwise start a query, a fragment or parameters.
    return withString("file://" + addPercentEscapes(full, ";?#"));
}

kx::Ref<URL> URL::absoluteURL() const {
    // A URL without a base is its own absolute form, so the same object is returned; this requires
    // that it is owned by a shared pointer. Otherwise a new URL without a base is parsed.
    if (!base_) return std::static_pointer_cast<URL>(std::const_pointer_cast<kx::Object>(shared_from_this()));
    return withString(absolute_);
}

std::optional<std::string> URL::user() const {
    if (!userInfo_) return std::nullopt;
    // The split comes before the decoding, so an escaped "%3A" stays part of the user name.
    return replacePercentEscapes(userInfo_->substr(0, userInfo_->find(':')));
}

std::optional<std::string> URL::password() const {
    if (!userInfo_) return std::nullopt;
    const std::size_t colon = userInfo_->find(':');
    // No colon means no password, while "me:" has an empty one. Later colons belong to the
    // password: "me:a:b" gives "a:b".
    if (colon == std::string::npos) return std::nullopt;
    return replacePercentEscapes(userInfo_->substr(colon + 1));
}

std::string URL::path() const {
    // Parameters go first, then the slash, then the escapes: "/a/;x" becomes "/a/" and then "/a",
    // and an escaped "%3B" does not start parameters.
    std::string raw = path_.substr(0, path_.find(';'));
    if (raw.size() > 1 && raw.back() == '/') raw.pop_back();
    return replacePercentEscapes(raw).value_or(std::string());
}

std::optional<std::string> URL::parameterString() const {
    const std::size_t semicolon = path_.find(';');
    if (semicolon == std::string::npos) return std::nullopt;
    // Runs to the end of the path, slashes included, with its escapes kept.
    return path_.substr(semicolon + 1);
}

bool URL::isFileURL() const {
    if (!scheme_ || scheme_->size() != 4) return false;
    std::string lower;
    // The scheme is stored as written, so "FILE" must be folded here; only ASCII letters are
    // touched, whatever the locale.
    for (char c : *scheme_) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower == "file";
}

bool URL::isEqual(const kx::Object& other) const {
    if (this == &other) return true;
    const auto* u = dynamic_cast<const URL*>(&other);
    return u && u->absolute_ == absolute_;
}

std::size_t URL::hash() const { return std::hash<std::string>{}(absolute_); }

std::string URL::descriptionText() const {
    if (!base_) return relative_;
    // Follows the whole chain of bases, giving "c -- b -- a" when b was itself made relative to a.
    return relative_ + " -- " + base_->descriptionText();
}

}  // namespace plat
