#include "engine/foundation/NSStringAdditions.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "engine/foundation/KXKeyValue.h"
#include "platform/foundation/PathString.h"
#include "platform/foundation/PercentEscapes.h"
#include "platform/foundation/RegularExpression.h"
#include "platform/foundation/Text.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/NumberText.h"

namespace kx::NSStringAdditions {

namespace {

// Byte length of the UTF-8 sequence that starts with this byte (1 for a stray byte).
std::size_t sequenceLength(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC2) return 2;
    return 1;
}

std::string utf8(char32_t c) {
    return plat::fromUTF16(c >= 0x10000 ? std::u16string{static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)),
                                                         static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF))}
                                        : std::u16string{static_cast<char16_t>(c)});
}

// The value of a reference's text when that text is a decimal number as the platform's number
// parsing reads one (optional blanks and sign, then digits) with nothing after the digits.
// Trailing text would otherwise vanish with the reference: "&#1 Main St;" is not a reference.
std::optional<std::int64_t> referenceNumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == digits || i != text.size()) return std::nullopt;
    return leadingInt64(text);
}

// Text that decoding would change is taken as encoded already. So is text whose escapes are
// all well formed but spell bytes that are not UTF-8 ("caf%E9"): the platform cannot decode
// it and leaves it alone, and escaping it again would send "%E9" literally. A "%" that starts
// no escape ("50% off") cannot be encoded text, so that text is escaped: left alone it would
// be an unusable URL.
bool alreadyEncoded(std::string_view text) {
    if (const std::optional<std::string> decoded = plat::replacePercentEscapes(text)) return *decoded != text;
    const auto hex = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    for (std::size_t i = text.find('%'); i != std::string_view::npos; i = text.find('%', i + 3))
        if (i + 2 >= text.size() || !hex(text[i + 1]) || !hex(text[i + 2])) return false;
    return true;
}

}  // namespace

bool isEmpty(const Value& string) {
    if (string.isAbsent()) return true;
    const std::string* s = string.string();
    return s && s->empty();
}

std::string descriptiveString(const Value& string) {
    if (string.isAbsent()) return "[nil]";
    if (string.isNull()) return "[null]";
    if (KXEqual(string, Value(""))) return "[empty]";
    return string.description();
}

std::string stringByJoiningStringArray(const Array& strings) {
    std::string out;
    for (const Value& v : strings) out += v.description();
    return out;
}

bool hasSubstring(std::string_view receiver, std::string_view substring) {
    return !substring.empty() && receiver.find(substring) != std::string_view::npos;
}

std::size_t countOfSubstring(std::string_view receiver, std::string_view substring) {
    if (substring.empty()) return 0;
    std::size_t count = 0;
    for (std::size_t at = receiver.find(substring); at != std::string_view::npos;
         at = receiver.find(substring, at + substring.size())) {
        ++count;
    }
    return count;
}

std::string trimWhitespace(std::string_view receiver) { return plat::trimWhitespaceAndNewlines(receiver); }

bool resolvedPathLiesInside(std::string_view path, std::string_view folder) {
    if (path.empty() || path.front() != '/' || folder.empty() || path.find('\0') != std::string_view::npos ||
        folder.find('\0') != std::string_view::npos)
        return false;
    // What does not exist yet is taken as written below its deepest existing folder, whose
    // links are followed.
    std::error_code ec;
    std::filesystem::path target = std::filesystem::weakly_canonical(std::filesystem::path(path), ec);
    if (ec) return false;
    std::filesystem::path base = std::filesystem::weakly_canonical(std::filesystem::path(folder), ec);
    if (ec) return false;
    auto mismatch = std::mismatch(base.begin(), base.end(), target.begin(), target.end());
    return mismatch.first == base.end() || (std::next(mismatch.first) == base.end() && mismatch.first->empty());
}

std::string safeFileName(std::string_view receiver) {
    std::string name = plat::replaceOccurrences(receiver, "http://", "");
    name = plat::replaceOccurrences(name, "https://", "");
    name = plat::replaceOccurrences(name, "www.", "");

    const std::string extension = plat::pathExtension(name);
    if (extension.empty() || plat::utf16Length(extension) >= 15) {
        name = plat::replaceOccurrences(name, ".", "-");
    } else {
        name = plat::replaceOccurrences(plat::stringByDeletingPathExtension(name), ".", "-") + "." + extension;
    }

    // The name must fit the file system, whose limit is 255 bytes, not 255 characters: a name
    // of fewer characters but more bytes could never be created. For ASCII the two agree.
    if (name.size() >= 255) {
        std::size_t startByte = name.size() - 254;
        while (startByte < name.size() && (static_cast<unsigned char>(name[startByte]) & 0xC0) == 0x80) ++startByte;
        // The tail never starts inside a character: a cut through a surrogate pair or a
        // combining sequence would leave a name that does not round-trip.
        std::size_t start = plat::utf16Length(std::string_view(name).substr(0, startByte));
        const plat::Range whole = plat::rangeOfComposedCharacterSequenceAtIndex(name, start);
        if (whole.location < start) start = whole.end();
        name = plat::substringFromIndex(name, start);
    }

    name = plat::replaceOccurrences(name, "/", "-");
    return plat::replaceOccurrences(name, ":", "-");
}

std::string prettify(std::string_view receiver) {
    // Never destroyed: any thread prettifies names, also while static objects are torn down at
    // exit.
    static const auto& camel = *new std::shared_ptr<const plat::RegularExpression>(
        plat::RegularExpression::withPattern("([a-z])([A-Z])"));
    std::string s = camel->stringByReplacingMatches(receiver, "$1 $2");
    s = plat::lowercaseString(plat::replaceOccurrences(s, "_", " "));
    if (s.empty()) return s;
    const std::size_t first = std::min(sequenceLength(static_cast<unsigned char>(s[0])), s.size());
    return plat::uppercaseString(std::string_view(s).substr(0, first)) + s.substr(first);
}

std::string prettifyTitleCase(std::string_view receiver) { return plat::capitalizedString(prettify(receiver)); }

std::string stringByStrippingTagsWhilePreserving(std::string_view receiver, std::span<const std::string> preserved) {
    std::string result(receiver);
    std::size_t pos = 0;
    while ((pos = receiver.find('<', pos)) != std::string_view::npos) {
        const std::size_t close = receiver.find('>', pos);
        const std::string_view text =
            receiver.substr(pos, close == std::string_view::npos ? std::string_view::npos : close - pos);
        std::string_view name;
        if (text.find("</") != std::string_view::npos) {
            name = text.substr(2);
        } else {
            name = text.substr(1);
            name = name.substr(0, name.find(' '));
        }
        if (std::find(preserved.begin(), preserved.end(), name) == preserved.end()) {
            result = plat::replaceOccurrences(result, std::string(text) + ">", "");
        }
        if (close == std::string_view::npos) break;
        pos = close + 1;
    }
    return result;
}

std::string stringByReplacingCharactersBetweenDelimiter1AndDelimiter2WithStringRemoveDelimiters(
    std::string_view receiver, std::string_view delimiter1, std::string_view delimiter2,
    std::string_view replacement, bool removeDelimiters) {
    if (delimiter1.empty() || delimiter2.empty()) return std::string(receiver);
    std::string out;
    std::size_t pos = 0;
    while (true) {
        const std::size_t open = receiver.find(delimiter1, pos);
        if (open == std::string_view::npos) break;
        const std::size_t close = receiver.find(delimiter2, open + delimiter1.size());
        if (close == std::string_view::npos) break;
        out.append(receiver.substr(pos, open - pos));
        if (!removeDelimiters) out.append(delimiter1);
        out.append(replacement);
        if (!removeDelimiters) out.append(delimiter2);
        pos = close + delimiter2.size();
    }
    out.append(receiver.substr(pos));
    return out;
}

std::string stringByConvertingEntities(std::string_view receiver) {
    // One pass over the receiver: a character produced by one reference is never read as
    // part of another ("&#38;#65;" is the text "&#65;", not "A"), and a "&#" that starts no
    // reference does not hide a reference that follows it.
    std::string result;
    std::size_t copied = 0;
    std::size_t pos = 0;
    while ((pos = receiver.find("&#", pos)) != std::string_view::npos) {
        const std::size_t semicolon = receiver.find(';', pos + 2);
        if (semicolon == std::string_view::npos) break;
        const std::optional<std::int64_t> value = referenceNumber(receiver.substr(pos + 2, semicolon - pos - 2));
        // Only values that name a character are converted; others would lose the reference.
        if (!value || *value < 0 || *value > 0x10FFFF || (*value >= 0xD800 && *value <= 0xDFFF)) {
            pos += 2;
            continue;
        }
        result.append(receiver.substr(copied, pos - copied));
        result += utf8(static_cast<char32_t>(*value));
        copied = pos = semicolon + 1;
    }
    result.append(receiver.substr(copied));
    return result;
}

std::string stringByURLEncoding(std::string_view receiver) {
    return plat::addPercentEscapes(receiver, "!*'();:@&=+$,/?%#[]");
}

std::optional<std::string> stringByURLDecoding(std::string_view receiver) {
    return plat::replacePercentEscapes(receiver);
}

std::string stringByURLEncodingIfNeeded(std::string_view receiver) {
    return alreadyEncoded(receiver) ? std::string(receiver) : stringByURLEncoding(receiver);
}

std::string stringByProtectedURLEncodingIfNeeded(std::string_view receiver) {
    if (alreadyEncoded(receiver)) return std::string(receiver);
    // Reserved characters stay as they are: the first "#" starts the fragment (a later one is
    // part of it and escaped), and the brackets of an IPv6 host stay around it.
    const std::size_t hash = receiver.find('#');
    const std::string_view beforeFragment = receiver.substr(0, hash);
    std::string out;
    std::size_t open = std::string_view::npos;
    std::size_t close = std::string_view::npos;
    if (const std::size_t scheme = beforeFragment.find("://"); scheme != std::string_view::npos) {
        const std::size_t start = scheme + 3;
        const std::size_t end = std::min(beforeFragment.find_first_of("/?", start), beforeFragment.size());
        open = beforeFragment.find('[', start);
        close = beforeFragment.find(']', start);
        if (open >= end || close >= end || close < open) open = close = std::string_view::npos;
    }
    if (open == std::string_view::npos) {
        out = plat::addPercentEscapes(beforeFragment);
    } else {
        out = plat::addPercentEscapes(beforeFragment.substr(0, open));
        out += '[';
        out += plat::addPercentEscapes(beforeFragment.substr(open + 1, close - open - 1));
        out += ']';
        out += plat::addPercentEscapes(beforeFragment.substr(close + 1));
    }
    if (hash != std::string_view::npos) {
        out += '#';
        out += plat::addPercentEscapes(receiver.substr(hash + 1));
    }
    return out;
}

char16_t rotateCharBy(char16_t c, unsigned amount) {
    const auto rotateWithin = [](char16_t ch, char16_t first, unsigned span, unsigned by) {
        return static_cast<char16_t>(first + (static_cast<unsigned>(ch - first) + by) % span);
    };
    const bool letters = amount == 13 || amount == 18;
    const bool digits = amount == 5 || amount == 18;
    if (letters || digits) {
        if (letters && c >= u'A' && c <= u'Z') return rotateWithin(c, u'A', 26, 13);
        if (letters && c >= u'a' && c <= u'z') return rotateWithin(c, u'a', 26, 13);
        if (digits && c >= u'0' && c <= u'9') return rotateWithin(c, u'0', 10, 5);
        return c;
    }
    if (c >= 33 && c <= 126) return rotateWithin(c, 33, 94, 47);
    return c;
}

std::string rotateBy(std::string_view receiver, unsigned amount) {
    std::u16string units = plat::toUTF16(receiver);
    for (char16_t& u : units) u = rotateCharBy(u, amount);
    return plat::fromUTF16(units);
}

std::string scramble(std::string_view receiver) {
    std::u16string units = plat::toUTF16(receiver);
    if (units.size() < 2) return std::string(receiver);
    for (std::size_t i = 0; i + 1 < units.size(); i += 2) std::swap(units[i], units[i + 1]);
    return plat::fromUTF16(units);
}

std::string stringByEscapingHTML(std::string_view receiver) {
    std::string out;
    out.reserve(receiver.size());
    for (char c : receiver) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace kx::NSStringAdditions

namespace kx::URL {

std::string stringByEscapingHTTPReserved(std::string_view receiver) {
    return plat::addPercentEscapes(receiver, ";?:@&=+$,");
}

}  // namespace kx::URL
