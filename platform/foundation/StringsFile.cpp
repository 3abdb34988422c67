/*
 * Turns the bytes of a strings table into a dictionary, choosing the form by content.
 * StringsFile::parse looks for the binary property list mark first, then decodes the bytes to
 * UTF-8, sends text whose first non-blank character is '<' to PropertyList, and gives everything
 * else to Parser. Parser walks the text once with a single cursor and adds an entry to the
 * caller's table as soon as its ';' is reached. A failure travels back as false plus a message
 * kept in the parser, which parse copies to the caller.
 */
#include "platform/foundation/StringsFile.h"

#include <cstring>
#include <string_view>

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Text.h"
#include "platform/runtime/Dictionary.h"

namespace plat {

namespace {


bool isHighSurrogate(std::uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(std::uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Each pair of bytes makes one unit, and an odd last byte is dropped. Joining surrogate pairs, and
// putting U+FFFD for lone ones, is left to fromUTF16.
std::string utf16ToUtf8(const std::uint8_t* p, std::size_t n, bool bigEndian) {
    std::u16string units;
    units.reserve(n / 2);
    for (std::size_t i = 0; i + 1 < n; i += 2)
        units += static_cast<char16_t>(bigEndian ? (p[i] << 8) | p[i + 1] : p[i] | (p[i + 1] << 8));
    return plat::fromUTF16(units);
}

// The text of the file as UTF-8.
std::string decodeText(const kx::Data& data) {
    const std::uint8_t* p = data.bytes();
    const std::size_t n = data.size();
    // A byte-order mark is cut off here; left in, it would stand before the first key and the
    // parser would refuse it.
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) return utf16ToUtf8(p + 2, n - 2, false);
    if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) return utf16ToUtf8(p + 2, n - 2, true);
    if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) return std::string(data.view().substr(3));
    // UTF-16 without a mark: ASCII text then has a zero byte in every pair.
    if (n >= 2 && n % 2 == 0 && (p[0] == 0) != (p[1] == 0)) return utf16ToUtf8(p, n, p[0] == 0);
    return std::string(data.view());
}

// A cursor parser: i_ is the next unread character. string() leaves it just after the string,
// skip() at the next token or at the end.
class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {}
    std::string error;

    bool parse(kx::Dictionary& table) {
        skip();
        // skip() returns nothing, so its failure shows only in `error`. Without this test a file
        // that opens with an unterminated comment would leave the cursor at the end and pass as an
        // empty table.
        if (!error.empty()) return false;
        while (i_ < s_.size()) {
            std::string key, value;
            if (!string(key)) return false;
            skip();
            // A key with no value, as in "Cancel"; stands for itself.
            if (peek() == ';') {
                value = key;
            } else if (peek() == '=') {
                ++i_;
                skip();
                if (!string(value)) return false;
                skip();
                if (peek() != ';') return fail("expected ';' after the value");
            } else {
                return fail("expected '=' or ';' after the key");
            }
            ++i_;
            table.setObjectForKey(kx::Value(std::move(value)), kx::Value(std::move(key)));
            skip();
            if (!error.empty()) return false;
        }
        return true;
    }

private:
    // The end of the text reads as '\0', which matches no punctuation, so cut-off input falls into
    // the error branches without bounds checks there.
    char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }

    // The line is one plus the newlines before the cursor. Only the first message is kept, because
    // a failure inside skip() is usually followed by a vaguer "expected ..." from the caller.
    bool fail(std::string why) {
        std::size_t line = 1;
        for (std::size_t k = 0; k < i_ && k < s_.size(); ++k) line += s_[k] == '\n';
        if (error.empty()) error = "line " + std::to_string(line) + ": " + why;
        return false;
    }

    // Blanks and both kinds of comment.
    void skip() {
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                ++i_;
            } else if (s_.substr(i_, 2) == "/*") {
                const auto end = s_.find("*/", i_ + 2);
                if (end == std::string_view::npos) {
                    // Reported before the cursor moves to the end, so the message names the line
                    // where the comment opens.
                    fail("unterminated comment");
                    i_ = s_.size();
                    return;
                }
                i_ = end + 2;
            } else if (s_.substr(i_, 2) == "//") {
                const auto end = s_.find('\n', i_);
                i_ = end == std::string_view::npos ? s_.size() : end + 1;
            } else {
                return;
            }
        }
    }

    static bool isBareChar(char c) {
        // The slash counts as part of a bare word, so a comment is recognised only where a new
        // token could start.
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::strchr("_$+/:.-", c) != nullptr;
    }

    static int hexValue(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Up to four hex digits after "\U" (or "\u").
    std::uint32_t hexUnit() {
        // Stops early at the first character that is not a hex digit: "\U41" before a quote gives
        // 0x41, while "\U00e9f" gives 0xE9 and leaves the f as ordinary text.
        std::uint32_t u = 0;
        for (int k = 0; k < 4 && i_ < s_.size() && hexValue(s_[i_]) >= 0; ++k) u = u * 16 + static_cast<std::uint32_t>(hexValue(s_[i_++]));
        return u;
    }

    bool string(std::string& out) {
        const char c = peek();
        if (c != '"') {
            // An unquoted word ends at the first character outside the bare set, and escapes are
            // not read in it.
            if (c == '\0' || !isBareChar(c)) return fail("expected a quoted string");
            while (i_ < s_.size() && isBareChar(s_[i_])) out += s_[i_++];
            return true;
        }
        ++i_;
        while (i_ < s_.size()) {
            const char ch = s_[i_++];
            if (ch == '"') return true;
            if (ch != '\\') {
                out += ch;
                continue;
            }
            if (i_ >= s_.size()) break;
            const char e = s_[i_++];
            switch (e) {
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case 'a': out += '\a'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'v': out += '\v'; break;
                case 'U':
                case 'u': {
                    std::uint32_t u = hexUnit();
                    // Characters past U+FFFF are written as two escapes: \UD83D\UDE00 gives
                    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. If the second escape is no low
                    // surrogate, the cursor goes back so that it is read again on its own.
                    if (isHighSurrogate(u) && s_.substr(i_, 2) == "\\U") {
                        const std::size_t save = i_;
                        i_ += 2;
                        const std::uint32_t low = hexUnit();
                        if (isLowSurrogate(low)) u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                        else i_ = save;
                    }
                    if (isHighSurrogate(u) || isLowSurrogate(u)) u = 0xFFFD;
                    plat::appendUTF8(out, u);
                    break;
                }
                default:
                    if (e >= '0' && e <= '7') {
                        // Up to three octal digits name a code point, not a raw byte: \351 is 3*64
                        // + 5*8 + 1 = 233, U+00E9, stored as the two bytes C3 A9. The mask keeps
                        // values such as \777 within 0 to 255.
                        std::uint32_t v = static_cast<std::uint32_t>(e - '0');
                        for (int k = 0; k < 2 && i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '7'; ++k)
                            v = v * 8 + static_cast<std::uint32_t>(s_[i_++] - '0');
                        plat::appendUTF8(out, v & 0xFF);
                    } else {
                        out += e;  // \" \\ \' and any other character stand for themselves
                    }
            }
        }
        return fail("unterminated string");
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

}  // namespace

std::optional<kx::Ref<kx::Dictionary>> StringsFile::parse(const kx::Data& data, std::string* error) {
    auto failed = [&](std::string why) -> std::optional<kx::Ref<kx::Dictionary>> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    auto table = kx::Dictionary::make(true);
    if (data.view().substr(0, 6) == "bplist") {
        std::string why;
        auto v = PropertyList::read(data, &why);
        if (!v) return failed(why);
        if (!v->isDictionary()) return failed("property list is not a dictionary");
        // An entry whose value is not a string is left out and does not fail the file; the XML
        // branch below does the same.
        for (const auto& [k, val] : *v->dictionary())
            if (val.isString()) table->setObjectForKey(val, k);
        return table;
    }
    const std::string text = decodeText(data);
    const auto first = text.find_first_not_of(" \t\r\n");
    // A file that is empty or all blanks has no first character and goes to Parser, which returns
    // an empty table.
    if (first != std::string::npos && text[first] == '<') {
        std::string why;
        auto v = PropertyList::read(kx::Data(text.data(), text.size()), &why);
        if (!v) return failed(why);
        if (!v->isDictionary()) return failed("property list is not a dictionary");
        for (const auto& [k, val] : *v->dictionary())
            if (val.isString()) table->setObjectForKey(val, k);
        return table;
    }
    Parser parser(text);
    // Entries read before a syntax error are already in the table, but it is dropped here, so the
    // caller gets a whole table or none.
    if (!parser.parse(*table)) return failed(parser.error);
    if (error) error->clear();
    return table;
}

}  // namespace plat
