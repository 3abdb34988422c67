#pragma once
// A resource the resource manager can load: where its bytes come from, its kind, how it is
// cached and when the cached copy expires, and what connectivity it needs.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/config/KXSerializeInfo.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Lock.h"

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

    // What the last look at the copy found. One definition is shared by every thread that
    // loads its id, so the state is read and written as a whole, under the definition's lock.
    struct CacheState {
        bool cached = false;
        std::optional<std::string> name;  // the name the copy is kept under
        std::optional<Date> date;
        std::optional<std::uint64_t> size;
        std::optional<std::string> path;
    };

    Value uid() const { return uid_ ? Value(*uid_) : Value(); }
    // The URL string of the data URL, "" without one.
    std::string urlString() const;

    // The URL names a file ("file://").
    bool isLocal() const;
    // Looks whether a copy exists (the file itself for a local resource, else the cache file),
    // records what it found and returns it.
    CacheState checkCache();
    bool isCached() { return checkCache().cached; }
    // The state recorded by the last look (nothing cached before the first).
    CacheState cacheState() const;
    void resetCacheCheck();
    bool originalHasChangedSince(const Date& date);
    // By cache policy: 0 always; 1, 5 and others never while cached; 2 when the original
    // changed since it was cached; 3 when the copy is older than the expiry; 4 either. A
    // resource without a copy is always expired.
    bool isExpired();

    const std::vector<std::string>& serializableProperties() const override;
    bool isEqual(const Object& other) const override { return KXRecordIsEqual(*this, other); }
    std::size_t hash() const override { return KXRecordHash(*this); }
    std::string descriptionText() const override { return KXRecordDescription(*this); }

private:
    mutable plat::Mutex cacheLock_;
    CacheState cache_;
    bool cacheChecked_ = false;
    // The cache path last worked out, and what it was worked out from (name, policy and the
    // home's root): a copy is looked for on every load, the path rarely changes.
    struct PathMemo {
        std::string name;
        std::int32_t policy = 0;
        unsigned long rootGeneration = 0;
        std::string path;
        bool valid = false;
    };
    PathMemo pathMemo_;
};

}  // namespace kx
