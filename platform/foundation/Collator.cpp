/*
 * Orders text with an ICU collator and folds text for accent-blind searches. Comparison and sort
 * keys use the same configured collator, so sorting on keys gives the order that direct comparison
 * does. Key building also writes to a scratch buffer kept beside the collator, so even const calls
 * on one object must not overlap. Folding stands apart and uses none of that state.
 */
#include "platform/foundation/Collator.h"

#include <unicode/coll.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <vector>

#include "platform/foundation/IcuBridge.h"

namespace plat {

struct Collator::Engine {
    std::unique_ptr<icu::Collator> collator;
    // Mutable because appendSortKey is const yet writes here. It grows to the longest key met and
    // keeps that room for later calls.
    mutable std::vector<uint8_t> buffer = std::vector<uint8_t>(256);
};

Collator::Collator() : Collator(Locale::current()) {}

Collator::Collator(const Locale& locale) : engine_(std::make_unique<Engine>()) {
    UErrorCode status = U_ZERO_ERROR;
    engine_->collator.reset(icu::Collator::createInstance(icu_bridge::toIcu(locale), status));
    if (U_FAILURE(status) || !engine_->collator) {
        // ICU calls return at once when handed a failed status, so it is cleared before the root
        // locale's order is tried.
        status = U_ZERO_ERROR;
        engine_->collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    }
    // Secondary strength: letters and accents count, case does not.
    engine_->collator->setStrength(icu::Collator::SECONDARY);
}

Collator::~Collator() = default;

ComparisonResult Collator::compare(std::string_view a, std::string_view b) const {
    UErrorCode status = U_ZERO_ERROR;
    UCollationResult r = engine_->collator->compareUTF8(
        icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
        icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    // When ICU fails, plain byte order still gives the caller an ordering.
    if (U_FAILURE(status)) return static_cast<ComparisonResult>(a < b ? -1 : a == b ? 0 : 1);
    return r == UCOL_LESS ? ComparisonResult::Ascending
           : r == UCOL_EQUAL ? ComparisonResult::Same
                             : ComparisonResult::Descending;
}

void Collator::appendSortKey(std::string_view text, std::string& out) const {
    icu::UnicodeString u = icu_bridge::toUnicode(text);
    auto& buf = engine_->buffer;
    int32_t n = engine_->collator->getSortKey(u, buf.data(), static_cast<int32_t>(buf.size()));
    // ICU returns the size the key needs even when it does not fit: a 300-byte key against 256
    // bytes grows the buffer to 300 and is made again.
    if (n > static_cast<int32_t>(buf.size())) {
        buf.resize(static_cast<std::size_t>(n));
        n = engine_->collator->getSortKey(u, buf.data(), n);
    }
    // The key ends with a zero byte; leave it out so that keys can be concatenated or compared
    // as plain strings.
    if (n > 0) out.append(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(n - 1));
}

std::string foldForSearch(std::string_view text) {
    // Plain ASCII has no marks to drop: lower-case it directly.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    icu::UnicodeString u = icu_bridge::toUnicode(text);
    icu::UnicodeString decomposed = U_SUCCESS(status) ? nfd->normalize(u, status) : u;
    if (U_FAILURE(status)) decomposed = u;
    icu::UnicodeString kept;
    for (int32_t i = 0; i < decomposed.length();) {
        UChar32 c = decomposed.char32At(i);
        // A decomposed "É" is "E" followed by a combining acute accent; the accent is skipped here
        // and foldCase later turns "E" into "e".
        if (u_charType(c) != U_NON_SPACING_MARK) kept.append(c);
        // A character outside the basic plane takes two UTF-16 units, so the step is two there and
        // one elsewhere.
        i += U16_LENGTH(c);
    }
    kept.foldCase();
    return icu_bridge::toUtf8(kept);
}

}  // namespace plat
