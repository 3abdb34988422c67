#pragma once
// A resource the resource manager can load: where its bytes come from, its kind, how it is
// cached and when the cached copy expires, and what connectivity it needs.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/config/KXSerializeInfo.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Dictionary.h"

namespace kx {

class KXURL;

class KXResourceDefinition : public Object, public KXSerializeInfo {
    KX_DECLARE_CLASS(KXResourceDefinition)

public:
    std::optional<std::string> uid_;
    Ref<KXURL> dataUrl_;
    std::uint32_t resourceType_ = 0;
    Ref<Dictionary> properties_ = Dictionary::make();
    std::int32_t loadPolicy_ = 0;
    std::int32_t cachePolicy_ = 1;
    std::uint32_t connectivityRequired_ = 1;
    std::optional<Date> lastModified_;
    double expiry_ = 0;

    // Run-time state, not stored.
    bool standard = false;
    bool cached = false;
    bool cacheChecked = false;
    std::optional<std::string> cacheName;
    std::optional<Date> cacheDate;
    std::optional<std::uint64_t> cacheSize;
    std::optional<std::string> cachePath;

    Value uid() const { return uid_ ? Value(*uid_) : Value(); }
    // The URL string of the data URL, "" without one.
    std::string urlString() const;

    // The URL names a file ("file://").
    bool isLocal() const;
    // Whether a copy exists (the file itself for a local resource, else the cache file); fills
    // the cache fields.
    bool isCached();
    void resetCacheCheck() { cacheChecked = false; }
    bool originalHasChangedSince(const Date& date);
    // By cache policy: 0 always; 1, 5 and others never while cached; 2 when the original
    // changed since it was cached; 3 when the copy is older than the expiry; 4 either. A
    // resource without a copy is always expired.
    bool isExpired();

    const std::vector<std::string>& serializableProperties() const override;
    bool isEqual(const Object& other) const override { return KXRecordIsEqual(*this, other); }
    std::size_t hash() const override { return KXRecordHash(*this); }
    std::string descriptionText() const override { return KXRecordDescription(*this); }
};

}  // namespace kx
