#pragma once
// Locale-aware text ordering and matching, as the platform's localized comparisons do it.
// A collator compares case-insensitively (accents still count) and turns a text into a byte
// key whose plain byte order is that same ordering, so a list can be sorted on keys computed
// once. Not safe to share between threads: make one per thread or per pass.
#include <memory>
#include <string>
#include <string_view>

#include "platform/foundation/Locale.h"
#include "platform/foundation/Text.h"

namespace plat {

class Collator {
public:
    // The current locale.
    Collator();
    explicit Collator(const Locale& locale);
    ~Collator();
    Collator(const Collator&) = delete;
    Collator& operator=(const Collator&) = delete;

    // The localized case-insensitive comparison.
    ComparisonResult compare(std::string_view a, std::string_view b) const;
    // Appends the key of the text; keys compare with memcmp / std::string's order.
    void appendSortKey(std::string_view text, std::string& out) const;
    std::string sortKey(std::string_view text) const {
        std::string k;
        appendSortKey(text, k);
        return k;
    }

private:
    struct Engine;
    std::unique_ptr<Engine> engine_;
};

// The text folded for searches that ignore case and accents ("Élan" -> "elan"): decomposed,
// combining marks dropped, case folded. A folded needle found in a folded text is a match.
std::string foldForSearch(std::string_view text);

}  // namespace plat
