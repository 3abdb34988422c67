/*
 * Turns text into percent escapes and back, one byte at a time. Escaping leaves the legal URL
 * characters alone unless the caller lists them too. "%" is not among them, so text already
 * escaped is escaped again: "%20" becomes "%2520".
 */
#include "platform/foundation/PercentEscapes.h"

#include "platform/foundation/Text.h"

namespace plat {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool isLegalURLCharacter(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return c != '\0' && std::string_view("-_.!~*'();/?:@&=+$,").find(c) != std::string_view::npos;
}

std::string addPercentEscapes(std::string_view text, std::string_view alsoEscape) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (isLegalURLCharacter(c) && alsoEscape.find(c) == std::string_view::npos) {
            out += c;
        } else {
            // Unsigned, so that a byte above 0x7F gives table indexes from 0 to 15: 0xC3 becomes
            // "%C3".
            const auto b = static_cast<unsigned char>(c);
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        }
    }
    return out;
}

std::optional<std::string> replacePercentEscapes(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            bytes += text[i];
            continue;
        }
        // Both digits must be present: "%4" is refused, "%41" gives "A".
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = hexValue(text[i + 1]);
        const int lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    // Checked only after decoding everything, since one character may span several escapes, as in
    // "%C3%A9".
    if (!isValidUTF8(bytes)) return std::nullopt;
    return bytes;
}

}  // namespace plat
