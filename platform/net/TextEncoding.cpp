/*
 * Maps character-set names to numbers and decodes bytes in a numbered set to UTF-8, using the ICU
 * converters. Names are compared by ICU's canonical name, so aliases of one set meet at one
 * number. The fixed table supplies the platform's numbers; a set outside it is given the next free
 * number in a process-wide registry, guarded by its lock. decode() turns the number back into a
 * name and opens converters of its own for each call, so no converter is shared between threads.
 */
#include "platform/net/TextEncoding.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <memory>
#include <mutex>
#include <vector>

#include "platform/runtime/Lock.h"

namespace plat {

namespace {

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

Converter openConverter(const std::string& name) {
    UErrorCode status = U_ZERO_ERROR;
    Converter c(ucnv_open(name.c_str(), &status));
    // U_FAILURE is false for ICU's warnings, so a name that is merely ambiguous still opens.
    if (U_FAILURE(status)) return nullptr;
    return c;
}

// The converter library's own name for a set, which every alias of it shares.
std::optional<std::string> canonicalName(const std::string& name) {
    if (name.empty()) return std::nullopt;
    Converter c = openConverter(name);
    if (!c) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    const char* canonical = ucnv_getName(c.get(), &status);
    if (U_FAILURE(status) || !canonical) return std::nullopt;
    // Copied because the string belongs to the converter, which is closed on return.
    return std::string(canonical);
}

struct Known {
    unsigned number;
    const char* name;
};

// The platform's numbered sets, by a name the converter library knows.
constexpr Known kKnown[] = {
    {TextEncoding::kASCII, "US-ASCII"},
    {TextEncoding::kJapaneseEUC, "EUC-JP"},
    {TextEncoding::kUTF8, "UTF-8"},
    {TextEncoding::kISOLatin1, "ISO-8859-1"},
    {TextEncoding::kShiftJIS, "Shift_JIS"},
    {TextEncoding::kISOLatin2, "ISO-8859-2"},
    {TextEncoding::kUTF16, "UTF-16"},
    {TextEncoding::kWindowsCP1251, "windows-1251"},
    {TextEncoding::kWindowsCP1252, "windows-1252"},
    {TextEncoding::kWindowsCP1253, "windows-1253"},
    {TextEncoding::kWindowsCP1254, "windows-1254"},
    {TextEncoding::kWindowsCP1250, "windows-1250"},
    {TextEncoding::kISO2022JP, "ISO-2022-JP"},
    {TextEncoding::kMacOSRoman, "macintosh"},
    {TextEncoding::kUTF16BigEndian, "UTF-16BE"},
    {TextEncoding::kUTF16LittleEndian, "UTF-16LE"},
    {TextEncoding::kUTF32, "UTF-32"},
    {TextEncoding::kUTF32BigEndian, "UTF-32BE"},
    {TextEncoding::kUTF32LittleEndian, "UTF-32LE"},
};

// Numbers given to the other sets, from a range the platform's numbers do not use.
constexpr unsigned kFirstGivenNumber = 0xA0000000;

// The lock guards all the members. Numbers handed out depend on positions in the given list, so it
// may only grow at its end.
struct Registry {
    plat::Mutex lock;
    std::vector<std::pair<unsigned, std::string>> known;  // number, canonical name
    std::vector<std::string> given;                       // canonical names, by number - first
    bool filled = false;

    // Call with the lock held. The table's names are turned into canonical ones, as those are what
    // lookups compare; a set this ICU lacks is left out.
    void fill() {
        if (filled) return;
        filled = true;
        for (const Known& k : kKnown) {
            if (auto c = canonicalName(k.name)) known.emplace_back(k.number, *c);
        }
    }
};

Registry& registry() {
    static auto* r = new Registry;  // outlives static destruction: workers may decode at exit
    return *r;
}

std::optional<std::string> nameForNumber(unsigned encoding) {
    // The table is constant, so the platform's numbers are found without the lock or a filled
    // registry.
    for (const Known& k : kKnown) {
        if (k.number == encoding) return std::string(k.name);
    }
    // Keeps the subtraction below from wrapping round for smaller numbers.
    if (encoding < kFirstGivenNumber) return std::nullopt;
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    const std::size_t index = encoding - kFirstGivenNumber;
    if (index >= r.given.size()) return std::nullopt;
    return r.given[index];
}

std::string cleaned(std::string_view name) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!name.empty() && blank(name.front())) name.remove_prefix(1);
    while (!name.empty() && blank(name.back())) name.remove_suffix(1);
    // Two characters at least, so that a lone quote is not taken for both ends of a pair. Only one
    // matching pair is removed: "utf-8" in quotes becomes utf-8, while mismatched quotes stay.
    if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') && name.back() == name.front()) {
        name = name.substr(1, name.size() - 2);
    }
    return std::string(name);
}

}  // namespace

std::optional<unsigned> TextEncoding::encodingForIANACharsetName(std::string_view name) {
    // Done before the lock is taken, so an unknown name returns without touching the registry.
    auto canonical = canonicalName(cleaned(name));
    if (!canonical) return std::nullopt;
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    r.fill();
    // The platform's sets are searched first, so their own numbers win over given ones.
    for (const auto& [number, knownName] : r.known) {
        if (knownName == *canonical) return number;
    }
    for (std::size_t i = 0; i < r.given.size(); ++i) {
        if (r.given[i] == *canonical) return kFirstGivenNumber + static_cast<unsigned>(i);
    }
    // The first set outside the table gets 0xA0000000 and the next 0xA0000001. A later alias of
    // either has the same canonical name and is found by the loop above.
    r.given.push_back(*canonical);
    return kFirstGivenNumber + static_cast<unsigned>(r.given.size() - 1);
}

std::optional<std::string> TextEncoding::decode(std::string_view bytes, unsigned encoding) {
    auto name = nameForNumber(encoding);
    if (!name) return std::nullopt;
    Converter c = openConverter(*name);
    if (!c) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    // Bytes that are not valid in the set fail the whole text rather than turning into
    // substitutes.
    ucnv_setToUCallBack(c.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) return std::nullopt;
    Converter utf8 = openConverter("UTF-8");
    if (!utf8) return std::nullopt;
    std::string out;
    // A first guess at the room, with 16 bytes even for empty input; the loop below doubles it
    // when it is too small.
    out.resize(bytes.size() * 4 + 16);
    char* target = out.data();
    const char* source = bytes.data();
    // ICU converts through UTF-16, and this buffer holds the units between the two converters.
    std::vector<UChar> pivot(1024);
    UChar* pivotSource = pivot.data();
    UChar* pivotTarget = pivot.data();
    // Only the first pass resets. After an overflow the converters and the pivot may still hold
    // text already taken from the source, which a reset would lose. The flush argument is true
    // because all the input is present, so a character cut off at the end is an error.
    for (bool reset = true;; reset = false) {
        // ICU functions do nothing when entered with a failure status, so the overflow must be
        // cleared before the retry.
        status = U_ZERO_ERROR;
        ucnv_convertEx(utf8.get(), c.get(), &target, out.data() + out.size(), &source, bytes.data() + bytes.size(),
                       pivot.data(), &pivotSource, &pivotTarget, pivot.data() + pivot.size(), reset, true, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            // The position is kept as an offset because resizing may move the buffer and leave the
            // old pointer dangling.
            const std::size_t used = static_cast<std::size_t>(target - out.data());
            out.resize(out.size() * 2);
            target = out.data() + used;
            continue;
        }
        break;
    }
    if (U_FAILURE(status)) return std::nullopt;
    // The target stands just past the last byte written, so this cuts off the spare room.
    out.resize(static_cast<std::size_t>(target - out.data()));
    return out;
}

}  // namespace plat
