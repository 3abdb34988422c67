/*
 * Implements string operations over UTF-8 text whose indexes, lengths and ranges count UTF-16
 * units. Almost all of it rests on decodeNext, which reads one code point and replaces malformed
 * bytes with U+FFFD, and on the toUTF16 and fromUTF16 pair, through which the indexing functions
 * pass. Case mapping, folding and character boundaries come from ICU, with the root locale where
 * one is asked for, so results do not depend on the user's language. Separate functions judge or
 * repair bytes of doubtful encoding before they are taken as text.
 */
#include "platform/foundation/Text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include "platform/foundation/UTF8Text.h"
#include "platform/runtime/Exception.h"

namespace plat {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Reads one code point at i and advances i; a malformed sequence yields U+FFFD and consumes
// one byte. `ok`, when given, is cleared on a malformed sequence.
char32_t decodeNext(std::string_view s, std::size_t& i, bool* ok = nullptr) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    // `need` is the number of continuation bytes and `min` the smallest value that length may
    // encode. Lead bytes that can start nothing (80 to C1, F5 to FF) match no branch, leave `need`
    // at 0 and are malformed.
    std::size_t need = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3, cp = b0 & 0x07, min = 0x10000;
    }
    bool good = need > 0 && i + need < s.size();
    if (good) {
        for (std::size_t k = 1; k <= need; ++k) {
            const unsigned char b = byte(i + k);
            if ((b & 0xC0) != 0x80) {
                good = false;
                break;
            }
            // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC, the euro
            // sign.
            cp = (cp << 6) | (b & 0x3F);
        }
    }
    // Refuses overlong forms (E0 80 80 would give 0, below 0x800), values past U+10FFFF and
    // encoded surrogates, none of which are valid UTF-8.
    if (good && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) good = false;
    if (!good) {
        if (ok) *ok = false;
        // Moving a single byte lets decoding pick up again at the next one, so a character right
        // after a broken sequence is not swallowed.
        ++i;
        return kReplacement;
    }
    i += need + 1;
    return cp;
}


icu::UnicodeString icuString(std::string_view s) {
    const std::u16string u = toUTF16(s);
    return icu::UnicodeString(u.data(), static_cast<int32_t>(u.size()));
}

std::string fromICU(const icu::UnicodeString& u) {
    return fromUTF16(std::u16string_view(u.getBuffer(), static_cast<std::size_t>(u.length())));
}

[[noreturn]] void outOfRange(const char* selector, std::size_t location, std::size_t length, std::size_t size) {
    kx::throwException(kx::kNSRangeException,
                       std::string("-[NSString ") + selector + "]: Range {" + std::to_string(location) + ", " +
                           std::to_string(length) + "} out of bounds; string length " + std::to_string(size));
}

// Creating a character break iterator loads rule data; each thread keeps its own.
icu::BreakIterator& characterBreaks() {
    // If creation throws, the variable stays uninitialised and the thread's next call tries again.
    thread_local std::unique_ptr<icu::BreakIterator> it = [] {
        UErrorCode err = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> bi(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), err));
        if (U_FAILURE(err) || !bi) {
            kx::throwException(kx::kNSInternalInconsistencyException,
                               std::string("character break iterator unavailable: ") + u_errorName(err));
        }
        return bi;
    }();
    return *it;
}

// Works on the original bytes and only decodes to test them, so malformed bytes inside the kept
// part are copied as they are. The second loop goes forward and remembers the end of the last
// character to keep, which avoids decoding UTF-8 backwards.
template <class Pred>
std::string trimIf(std::string_view s, Pred pred) {
    std::size_t start = 0;
    while (start < s.size()) {
        std::size_t next = start;
        if (!pred(decodeNext(s, next))) break;
        start = next;
    }
    std::size_t end = start;  // end of the last kept character
    for (std::size_t i = start; i < s.size();) {
        const char32_t c = decodeNext(s, i);
        if (!pred(c)) end = i;
    }
    return std::string(s.substr(start, end - start));
}

}  // namespace

// Does no checking: the caller must pass a code point up to U+10FFFF that is not a surrogate, or
// the bytes written are not valid UTF-8.
void appendUTF8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::size_t utf16Length(std::string_view s) {
    std::size_t n = 0;
    // Must count just as toUTF16 writes: two units past U+FFFF, one for anything else, including
    // one for each malformed byte. Callers compare this count with indexes into toUTF16's result.
    for (std::size_t i = 0; i < s.size();) n += decodeNext(s, i) >= 0x10000 ? 2 : 1;
    return n;
}

std::u16string toUTF16(std::string_view s) {
    std::u16string out;
    // The byte count is an upper bound for the units (four bytes give at most two), so the string
    // does not grow in the loop.
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const char32_t c = decodeNext(s, i);
        if (c >= 0x10000) {
            // U+1F600 less 0x10000 is 0xF600: the top ten bits, 0x3D, give D83D and the low ten,
            // 0x200, give DE00.
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

std::string fromUTF16(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char16_t u = s[i];
        // A high surrogate is joined only with a low one right after it. Any other surrogate
        // becomes U+FFFD in the next branch, which keeps the output valid UTF-8.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            appendUTF8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(s[i + 1]) - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            appendUTF8(out, kReplacement);
        } else {
            appendUTF8(out, u);
        }
    }
    return out;
}

// Converts the whole string on every call, so a loop over all indexes costs quadratic time;
// convert once with toUTF16 for that.
char16_t characterAtIndex(std::string_view s, std::size_t index) {
    const std::u16string u = toUTF16(s);
    if (index >= u.size()) {
        kx::throwException(kx::kNSRangeException, "-[NSString characterAtIndex:]: Range or index out of bounds");
    }
    return u[index];
}

std::string substringWithRange(std::string_view s, Range range) {
    const std::u16string u = toUTF16(s);
    // Written as a subtraction because location + length could overflow with a huge length; the
    // first test keeps the subtraction from going below zero.
    if (range.location > u.size() || range.length > u.size() - range.location) {
        outOfRange("substringWithRange:", range.location, range.length, u.size());
    }
    // A range that cuts a surrogate pair in half yields U+FFFD for the half, as fromUTF16 finds it
    // alone.
    return fromUTF16(std::u16string_view(u).substr(range.location, range.length));
}

std::string substringToIndex(std::string_view s, std::size_t index) {
    return substringWithRange(s, {0, index});
}

std::string substringFromIndex(std::string_view s, std::size_t index) {
    const std::size_t n = utf16Length(s);
    // Checked here so that n - index cannot wrap and the exception names this selector. An index
    // equal to the length is allowed and gives an empty string.
    if (index > n) outOfRange("substringFromIndex:", index, 0, n);
    return substringWithRange(s, {index, n - index});
}

Range rangeOfComposedCharacterSequenceAtIndex(std::string_view s, std::size_t index) {
    const icu::UnicodeString u = icuString(s);
    const auto n = static_cast<std::size_t>(u.length());
    if (index >= n) {
        kx::throwException(kx::kNSRangeException,
                           "-[NSString rangeOfComposedCharacterSequenceAtIndex:]: Index " + std::to_string(index) +
                               " out of bounds; string length " + std::to_string(n));
    }
    icu::BreakIterator& it = characterBreaks();
    it.setText(u);
    // following() finds the first boundary after the index, and previous() steps back to the one
    // at or before it. For e, U+0301, x and index 1 these are 2 and 0, so the range is {0, 2}. The
    // order matters, since previous() moves from where following() stopped.
    int32_t end = it.following(static_cast<int32_t>(index));
    if (end == icu::BreakIterator::DONE) end = static_cast<int32_t>(n);
    int32_t start = it.previous();
    if (start == icu::BreakIterator::DONE) start = 0;
    // Release the iterator's hold on the local text before it goes away.
    // Never destroyed: text is measured on threads the application detached, which may run while
    // static objects are torn down at exit.
    static const auto& kNoText = *new icu::UnicodeString();
    it.setText(kNoText);
    return {static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)};
}

Range rangeOfComposedCharacterSequencesForRange(std::string_view s, Range range) {
    const std::size_t n = utf16Length(s);
    if (range.location > n || range.length > n - range.location) {
        outOfRange("rangeOfComposedCharacterSequencesForRange:", range.location, range.length, n);
    }
    // The end of the text is a valid location here, but the single-index function throws for it.
    if (range.location == n) return {n, 0};
    const std::size_t start = rangeOfComposedCharacterSequenceAtIndex(s, range.location).location;
    if (range.length == 0) return {start, 0};
    // The last unit of the range, not the one after it, decides the end; otherwise a range
    // stopping on a boundary would take in the next character too.
    const std::size_t end = rangeOfComposedCharacterSequenceAtIndex(s, range.end() - 1).end();
    return {start, end - start};
}

bool isValidUTF8(std::string_view bytes) {
    bool ok = true;
    // decodeNext clears `ok` at the first malformed sequence, which ends the loop.
    for (std::size_t i = 0; i < bytes.size() && ok;) {
        // Runs of ASCII, most of most texts, are checked eight bytes at a time.
        std::uint64_t word;
        // A byte outside ASCII has its top bit set, so a zero mask result clears eight bytes at
        // once. memcpy is used because the address need not be aligned for a 64-bit read.
        while (bytes.size() - i >= 8 && (std::memcpy(&word, bytes.data() + i, 8), (word & 0x8080808080808080ull) == 0))
            i += 8;
        if (i < bytes.size()) decodeNext(bytes, i, &ok);
    }
    return ok;
}

// Unlike decodeNext, this puts one U+FFFD for a whole broken sequence, not one for each byte: E2
// 82 41 becomes U+FFFD and A, where decodeNext would give two U+FFFD before the A.
RepairedUTF8 repairUTF8(std::string_view bytes) {
    RepairedUTF8 out;
    out.text.reserve(bytes.size());
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    for (std::size_t i = 0; i < bytes.size();) {
        const unsigned char b0 = byte(i);
        if (b0 < 0x80) {
            out.text += static_cast<char>(b0);
            ++i;
            continue;
        }
        std::size_t need = 0;
        unsigned char low = 0x80, high = 0xBF;  // the second byte's range, narrowed against overlong
                                                // forms, surrogates and values past U+10FFFF
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            need = 1;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            need = 2;
            if (b0 == 0xE0) low = 0xA0;
            if (b0 == 0xED) high = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            need = 3;
            if (b0 == 0xF0) low = 0x90;
            if (b0 == 0xF4) high = 0x8F;
        }
        std::size_t taken = 1;
        // `taken` counts the lead byte and the continuation bytes that fit. The loop stops before
        // the first byte that does not fit, which is then read as the start of something new.
        while (taken <= need && i + taken < bytes.size()) {
            const unsigned char b = byte(i + taken);
            if (taken == 1 ? (b < low || b > high) : (b & 0xC0) != 0x80) break;
            ++taken;
        }
        if (need > 0 && taken == need + 1) {
            out.text.append(bytes.substr(i, taken));
            ++out.multiByteCharacters;
        } else {
            appendUTF8(out.text, kReplacement);
            ++out.badSequences;
            // Every byte up to the end fitted but more were needed, as when a buffer is cut inside
            // a character: E2 82 as the last two bytes sets this.
            if (need > 0 && i + taken == bytes.size()) out.unfinishedAtEnd = true;
        }
        i += taken;
    }
    return out;
}

std::optional<std::string> mostlyUTF8Text(std::string_view bytes, std::size_t* badSequences) {
    // Set to zero first, so the count is also defined when the bytes are valid or when nothing is
    // returned.
    if (badSequences) *badSequences = 0;
    if (isValidUTF8(bytes)) return std::string(bytes);
    // The repair runs only after the strict check fails, so valid text costs one scan and one
    // copy.
    RepairedUTF8 repaired = repairUTF8(bytes);
    if (!repaired.isMostlyUTF8()) return std::nullopt;
    if (badSequences) *badSequences = repaired.badSequences;
    return std::move(repaired.text);
}

std::string textFromUTF8OrLatin1(std::string_view bytes, std::size_t* badSequences) {
    if (std::optional<std::string> text = mostlyUTF8Text(bytes, badSequences)) return std::move(*text);
    std::string text;
    text.reserve(bytes.size() + bytes.size() / 4);
    // In Latin-1 a byte's value is its code point, so this cannot fail: E9 becomes U+00E9, stored
    // as C3 A9. `badSequences` stays 0 on this path.
    for (unsigned char c : bytes) appendUTF8(text, c);
    return text;
}

std::optional<std::string> stringFromUTF8Bytes(std::string_view bytes) {
    if (!isValidUTF8(bytes)) return std::nullopt;
    return std::string(bytes);
}

bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) {
    // ASCII folding never changes a byte count, so different sizes cannot match. Bytes outside
    // ASCII must be identical: an accented capital does not equal its small letter here.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string lowercaseString(std::string_view s) {
    icu::UnicodeString u = icuString(s);
    u.toLower(icu::Locale::getRoot());
    return fromICU(u);
}

std::string uppercaseString(std::string_view s) {
    icu::UnicodeString u = icuString(s);
    u.toUpper(icu::Locale::getRoot());
    return fromICU(u);
}

std::string capitalizedString(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        // Copy delimiters unchanged, then title-case one word as a whole.
        std::size_t next = i;
        const char32_t c = decodeNext(s, next);
        // Only blanks and newlines part words, so "don't STOP" gives "Don't Stop", with no capital
        // after the apostrophe.
        if (isWhitespace(c) || isNewline(c)) {
            out.append(s.substr(i, next - i));
            i = next;
            continue;
        }
        std::size_t wordEnd = next;
        while (wordEnd < s.size()) {
            std::size_t k = wordEnd;
            const char32_t w = decodeNext(s, k);
            if (isWhitespace(w) || isNewline(w)) break;
            wordEnd = k;
        }
        icu::UnicodeString word = icuString(s.substr(i, wordEnd - i));
        // The options treat the slice as one word and title-case its very first character, without
        // looking ahead for a letter: "(abc" keeps its small a. The rest is lowercased.
        word.toTitle(nullptr, icu::Locale::getRoot(), U_TITLECASE_WHOLE_STRING | U_TITLECASE_NO_BREAK_ADJUSTMENT);
        out += fromICU(word);
        i = wordEnd;
    }
    return out;
}

ComparisonResult caseInsensitiveCompare(std::string_view a, std::string_view b) {
    const std::u16string ua = toUTF16(a);
    const std::u16string ub = toUTF16(b);
    UErrorCode err = U_ZERO_ERROR;
    // Compares by full case folding, so "Straße" and "STRASSE" are the same. The order is that of
    // the folded code units, not a language's alphabetical order.
    const int32_t r = u_strCaseCompare(ua.data(), static_cast<int32_t>(ua.size()), ub.data(),
                                       static_cast<int32_t>(ub.size()), U_FOLD_CASE_DEFAULT, &err);
    if (r < 0) return ComparisonResult::Ascending;
    if (r > 0) return ComparisonResult::Descending;
    return ComparisonResult::Same;
}

Range rangeOfString(std::string_view s, std::string_view target, bool caseInsensitive) {
    if (target.empty() || s.empty()) return {};
    if (!caseInsensitive) {
        // The search runs on bytes, so the byte offset is turned into UTF-16 units by measuring
        // the text before the match.
        const std::size_t at = s.find(target);
        if (at == std::string_view::npos) return {};
        return {utf16Length(s.substr(0, at)), utf16Length(target)};
    }
    // Case folding can change lengths (German sharp s), so compare folded prefixes at each
    // character boundary of the receiver.
    icu::UnicodeString hay = icuString(s);
    icu::UnicodeString needle = icuString(target);
    needle.foldCase(U_FOLD_CASE_DEFAULT);
    const int32_t n = hay.length();
    // moveIndex32 steps by whole code points, so neither end of a candidate falls inside a
    // surrogate pair.
    for (int32_t start = 0; start < n; start = hay.moveIndex32(start, 1)) {
        icu::UnicodeString folded;
        for (int32_t end = start; end < n;) {
            end = hay.moveIndex32(end, 1);
            folded = hay.tempSubStringBetween(start, end);
            folded.foldCase(U_FOLD_CASE_DEFAULT);
            // The range returned counts the receiver's own units, not folded ones: "ss" found in
            // "Straße" gives {4, 1}. A lone "s" does not match the ß, whose folded form "ss" is
            // already longer and not equal.
            if (folded.length() >= needle.length()) {
                if (folded == needle) return {static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)};
                break;
            }
            // Gives up on this start as soon as the folded text departs from the target, which
            // keeps most starts to a single step.
            if (!needle.startsWith(folded)) break;
        }
    }
    return {};
}

std::string replaceOccurrences(std::string_view s, std::string_view target, std::string_view replacement) {
    // An empty target would be found at the same position forever, since `pos` would never
    // advance.
    if (target.empty()) return std::string(s);
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    // Matches are taken from left to right without overlap, and inserted text is not searched
    // again: replacing "aa" with "b" in "aaa" gives "ba".
    for (std::size_t at; (at = s.find(target, pos)) != std::string_view::npos; pos = at + target.size()) {
        out.append(s.substr(pos, at - pos));
        out.append(replacement);
    }
    out.append(s.substr(pos));
    return out;
}

std::vector<std::string> componentsSeparatedByString(std::string_view s, std::string_view separator) {
    std::vector<std::string> parts;
    // An empty separator would also loop without end; the whole string is returned as the one
    // part.
    if (separator.empty()) {
        parts.emplace_back(s);
        return parts;
    }
    std::size_t pos = 0;
    for (std::size_t at; (at = s.find(separator, pos)) != std::string_view::npos; pos = at + separator.size()) {
        parts.emplace_back(s.substr(pos, at - pos));
    }
    // The remainder is added even when empty, so there is always one part more than there are
    // separators: "a,,b," gives "a", "", "b" and "", and an empty string gives one empty part.
    parts.emplace_back(s.substr(pos));
    return parts;
}

bool isWhitespace(char32_t c) {
    // Tab is a control character in Unicode and needs its own test. The space separator class also
    // takes in the no-break space U+00A0 and the ideographic space U+3000, but no line breaks.
    return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

bool isNewline(char32_t c) {
    // The range covers line feed, vertical tab, form feed and carriage return; the others are next
    // line and the Unicode line and paragraph separators.
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

std::string trimWhitespace(std::string_view s) {
    // Newlines are not blanks here, so trimming stops at one: a space, a newline and "a" lose only
    // the space.
    return trimIf(s, [](char32_t c) { return isWhitespace(c); });
}

std::string trimWhitespaceAndNewlines(std::string_view s) {
    return trimIf(s, [](char32_t c) { return isWhitespace(c) || isNewline(c); });
}

}  // namespace plat
