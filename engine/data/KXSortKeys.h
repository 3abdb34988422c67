#pragma once
// The sort manager's per-pass state: every item's sort keys, computed once, and the total
// order over them. Private to the sort manager's sources.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/data/KXSortManager.h"
#include "platform/foundation/Collator.h"

namespace kx {

// One value reduced to what ordering needs: its kind's rank and either a number (numbers,
// booleans, dates) or a span of bytes in the pass's pool (collation keys of texts, data).
struct KXSortKey {
    enum Rank : std::uint8_t { Number = 0, Text = 1, DateTime = 2, Bytes = 3, Other = 4, Nil = 5 };
    Rank rank = Nil;
    double number = 0;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
};

struct KXSortManager::Pass {
    explicit Pass(const std::vector<Value>& all) : items(all) {}

    const std::vector<Value>& items;
    plat::Collator collator;
    std::string pool;
    std::vector<KXSortDescriptor> descriptors;
    std::vector<KXSortKey> keys;        // item i, descriptor d at i * descriptors.size() + d
    // Each item's primary value (absent when none); kept only for category sections.
    std::vector<Value> primaryValues;
    // With category sections: each item's group value (its primary value, or the "other" text).
    std::vector<Value> groupValues;

    KXSortKey makeKey(const Value& v) {
        KXSortKey k;
        if (v.isNil()) return k;
        if (v.isNumber()) {
            k.rank = KXSortKey::Number;
            k.number = v.doubleValue();
        } else if (const std::string* s = v.string()) {
            k.rank = KXSortKey::Text;
            k.offset = static_cast<std::uint32_t>(pool.size());
            collator.appendSortKey(*s, pool);
            k.length = static_cast<std::uint32_t>(pool.size() - k.offset);
        } else if (const Date* d = v.date()) {
            k.rank = KXSortKey::DateTime;
            k.number = d->sinceReferenceDate;
        } else if (const Data* data = v.data()) {
            k.rank = KXSortKey::Bytes;
            k.offset = static_cast<std::uint32_t>(pool.size());
            pool.append(data->view());
            k.length = static_cast<std::uint32_t>(data->size());
        } else {
            k.rank = KXSortKey::Other;
        }
        return k;
    }

    // <0, 0, >0 in the natural (ascending) order, nil not handled here.
    int compareAscending(const KXSortKey& a, const KXSortKey& b) const {
        if (a.rank != b.rank) return a.rank < b.rank ? -1 : 1;
        switch (a.rank) {
        case KXSortKey::Number:
        case KXSortKey::DateTime: {
            // NaN sorts before every number so that the order stays total.
            bool an = std::isnan(a.number), bn = std::isnan(b.number);
            if (an || bn) return an == bn ? 0 : an ? -1 : 1;
            return a.number < b.number ? -1 : a.number > b.number ? 1 : 0;
        }
        case KXSortKey::Text:
        case KXSortKey::Bytes: {
            std::size_t n = std::min(a.length, b.length);
            int c = n ? std::memcmp(pool.data() + a.offset, pool.data() + b.offset, n) : 0;
            if (c) return c < 0 ? -1 : 1;
            return a.length < b.length ? -1 : a.length > b.length ? 1 : 0;
        }
        default:
            return 0;
        }
    }

    // Ordering under a direction: nil last either way.
    int compare(const KXSortKey& a, const KXSortKey& b, bool ascending) const {
        bool an = a.rank == KXSortKey::Nil, bn = b.rank == KXSortKey::Nil;
        if (an || bn) return an == bn ? 0 : an ? 1 : -1;
        int c = compareAscending(a, b);
        return ascending ? c : -c;
    }
};

}  // namespace kx
