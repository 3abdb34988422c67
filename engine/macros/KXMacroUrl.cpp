/*
 * Writes values into a configured URL according to the part of the URL they land in. placeOf works
 * out that part from the text before and after the value, and appendValue then escapes the value
 * for it or refuses it. escapeLiteral treats the configured text itself, whose delimiters and
 * escapes have to survive, while isUrlKey and isUrlText tell by a key or by a text's beginning
 * whether it is a URL at all. The functions keep no state between calls, so the caller carries the
 * place from one to the next.
 */
#include "engine/macros/KXMacroUrl.h"

#include "platform/foundation/PercentEscapes.h"

namespace kx::KXMacroUrl {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

void appendEscaped(std::string& out, char c) {
    // Made unsigned first, as a negative char would index outside kHex. The byte 0xC3 gives "%C3",
    // so a UTF-8 character becomes one escape per byte.
    const auto b = static_cast<unsigned char>(c);
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
}

// "scheme:" at the start: a letter, then letters, digits, "+", "-" or ".".
std::size_t schemeLength(std::string_view text) {
    if (text.empty() || !isAlpha(text[0])) return 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
        char c = text[i];
        if (c == ':') return i;
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return 0;
    }
    return 0;
}

bool equalsLowered(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

// The schemes whose path is a phone number: there "," and ";" dial pauses and extensions, "&"
// and "?" start a message body.
bool isPhoneScheme(std::string_view scheme) {
    for (std::string_view s : {"tel", "sms", "mms", "telprompt", "facetime", "facetime-audio", "callto"}) {
        if (equalsLowered(scheme, s)) return true;
    }
    return false;
}

bool startsWithFileScheme(std::string_view text) {
    if (text.size() < 5) return false;
    static constexpr std::string_view kFile = "file:";
    for (std::size_t i = 0; i < kFile.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kFile[i]) return false;
    }
    return true;
}

// A host name, an IPv4 address or a bracketed IPv6 address, with an optional port.
bool isHostAndPort(std::string_view value) {
    std::string_view host = value;
    std::string_view port;
    if (!host.empty() && host.front() == '[') {
        std::size_t close = host.find(']');
        // Position 1 would be the empty "[]". For "[::1]:8080" the bracket closes at 4, "::1" is
        // checked as the address and "8080" as the port.
        if (close == std::string_view::npos || close < 2) return false;
        for (char c : host.substr(1, close - 1)) {
            if (!isDigit(c) && !(c >= 'a' && c <= 'f') && !(c >= 'A' && c <= 'F') && c != ':' && c != '.') return false;
        }
        std::string_view rest = host.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            port = rest.substr(1);
        }
    } else {
        // Splits at the first colon, so an IPv6 address without brackets fails: the rest of its
        // colons land in the port, which takes digits only. An empty value passes.
        std::size_t colon = host.find(':');
        if (colon != std::string_view::npos) {
            port = host.substr(colon + 1);
            host = host.substr(0, colon);
        }
        for (char c : host) {
            if (!isUnreserved(c)) return false;
        }
    }
    for (char c : port) {
        if (!isDigit(c)) return false;
    }
    return true;
}

}  // namespace

bool staysBelow(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return false;
    std::size_t at = 0;
    while (at <= path.size()) {
        // Both slashes separate parts, and only a part that is exactly ".." is refused: "a/../b"
        // fails, "a..b" passes.
        std::size_t end = path.find_first_of("/\\", at);
        if (end == std::string_view::npos) end = path.size();
        if (path.substr(at, end - at) == "..") return false;
        at = end + 1;
    }
    return true;
}

Place placeOf(std::string_view before, std::string_view after) {
    if (before.empty()) return Place::Start;
    if (startsWithFileScheme(before)) return Place::File;
    // Tested before "?", because a "?" behind the "#" belongs to the fragment. Both tests come
    // before the scheme is looked at, so a value after "sms:123?body=" is in the query and not in
    // the number.
    if (before.find('#') != std::string_view::npos) return Place::Fragment;
    if (before.find('?') != std::string_view::npos) return Place::Query;
    std::size_t authority = std::string_view::npos;
    if (std::size_t scheme = schemeLength(before); scheme && before.substr(scheme + 1).starts_with("//")) {
        authority = scheme + 3;
    } else if (before.starts_with("//")) {
        authority = 2;
    }
    if (authority == std::string_view::npos) {
        if (std::size_t scheme = schemeLength(before); scheme) {
            return isPhoneScheme(before.substr(0, scheme)) ? Place::Number : Place::Opaque;
        }
        return Place::Path;  // relative
    }
    std::string_view inAuthority = before.substr(authority);
    if (inAuthority.find('/') != std::string_view::npos) return Place::Path;
    // Still in the authority: the configured text after the value tells a user part by its "@".
    std::string_view tail = after.substr(0, after.find_first_of("/?#"));
    if (tail.find('@') != std::string_view::npos) return Place::UserInfo;
    std::size_t at = inAuthority.rfind('@');
    std::string_view host = at == std::string_view::npos ? inAuthority : inAuthority.substr(at + 1);
    std::size_t bracket = host.rfind(']');
    std::size_t colon = host.rfind(':');
    // A colon starts a port only outside brackets: "[::1]:" leads to Port, while "[fe80:" is still
    // inside an address and leads to Host.
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket) &&
        (host.empty() || host.front() != '[' || bracket != std::string_view::npos)) {
        return Place::Port;
    }
    return Place::Host;
}

// Returns false when the value does not fit the place, and has then added nothing to out. Values
// are expected unescaped: where escaping applies, "%" itself becomes "%25".
bool appendValue(std::string& out, std::string_view value, Place place) {
    switch (place) {
        case Place::Start:
            out += value;
            return true;
        case Place::File:
            if (!staysBelow(value)) return false;
            out += value;
            return true;
        case Place::Number:
            // What a number holds: digits, "+", "*", "#" and its visual separators.
            if (value.find_first_not_of("0123456789+*#-.() ") != std::string_view::npos) return false;
            for (char c : value) {
                // A bare "#" would begin a fragment, so "*31#" is written as "*31%23".
                if (c == '#' || c == ' ') {
                    appendEscaped(out, c);
                } else {
                    out += c;
                }
            }
            return true;
        case Place::Host:
            if (!isHostAndPort(value)) return false;
            out += value;
            return true;
        case Place::Port:
            for (char c : value) {
                if (!isDigit(c)) return false;
            }
            out += value;
            return true;
        case Place::Path:
        case Place::Opaque: {
            // A value of dots alone would climb the path.
            bool dots = !value.empty() && value.find_first_not_of('.') == std::string_view::npos;
            // "/", "?" and "#" are in neither set, so a value can not add a path segment or start
            // a query. An opaque part also escapes "&", ",", ";" and "=": "a,b" becomes "a%2Cb".
            const std::string_view kept = place == Place::Path ? "!&'()*+,;=:@" : "!'()*+:@";
            for (char c : value) {
                if ((isUnreserved(c) && !(dots && c == '.')) || kept.find(c) != std::string_view::npos) {
                    out += c;
                } else {
                    appendEscaped(out, c);
                }
            }
            return true;
        }
        case Place::UserInfo:
        case Place::Query:
        case Place::Fragment:
            for (char c : value) {
                // Delimiters are escaped without exception, so "a&b=c" stays one value,
                // "a%26b%3Dc", and "+" becomes "%2B".
                if (isUnreserved(c)) {
                    out += c;
                } else {
                    appendEscaped(out, c);
                }
            }
            return true;
    }
    return false;
}

std::string escapeLiteral(std::string_view text, Place place) {
    if (place == Place::File) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // "%" is kept so that an escape in the configured text is not escaped twice, "#" for the
        // fragment and the brackets for an IPv6 host.
        if (plat::isLegalURLCharacter(c) || c == '%' || c == '#' || c == '[' || c == ']') {
            out += c;
        } else {
            appendEscaped(out, c);
        }
    }
    return out;
}

bool isUrlKey(std::string_view key) {
    // Letter case matters: "imageUrl" counts, "curl" does not.
    return key == "url" || key == "urlString" || key.ends_with("Url") || key.ends_with("URL");
}

bool isUrlText(std::string_view configured) {
    const std::size_t scheme = schemeLength(configured);
    if (!scheme) return false;
    // A colon alone is not enough, or "Note: call back" would pass with the scheme "Note"; without
    // "//" the scheme has to be one of those listed below.
    if (configured.substr(scheme + 1).starts_with("//")) return true;
    for (std::string_view s : {"geo", "mailto", "tel", "sms", "maps"}) {
        if (equalsLowered(configured.substr(0, scheme), s)) return true;
    }
    return false;
}

const char* placeName(Place place) {
    switch (place) {
        case Place::Start: return "start";
        case Place::File: return "file path below its folder";
        case Place::UserInfo: return "user";
        case Place::Host: return "host";
        case Place::Port: return "port";
        case Place::Path: return "path";
        case Place::Opaque: return "path";
        case Place::Number: return "phone number";
        case Place::Query: return "query";
        case Place::Fragment: return "fragment";
    }
    return "";
}

}  // namespace kx::KXMacroUrl
