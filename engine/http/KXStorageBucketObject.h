/*
 * Carries the details of one listed object from the parser that fills them to callers that read
 * them or start a request from them. Getters lock for one field at a time, so several calls in a
 * row may span another thread's change; copy() takes all the fields at one moment.
 */
#pragma once
// One object of a bucket listing. Fields are read and written under a lock.
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/runtime/Class.h"
#include "platform/runtime/Lock.h"
#include "platform/runtime/Value.h"

namespace kx {

class KXStorageObjectRequest;

class KXStorageBucketObject : public Object {
    KX_DECLARE_CLASS(KXStorageBucketObject)
public:
    static Ref<KXStorageBucketObject> objectWithBucket(const std::string& bucket);
    Ref<KXStorageBucketObject> copy() const;

    std::string bucket() const;
    void setBucket(std::string v);
    std::string key() const;
    void setKey(std::string v);
    Value lastModified() const;  // a date, or absent
    void setLastModified(Value v);
    std::string ETag() const;
    void setETag(std::string v);
    std::uint64_t size() const;
    void setSize(std::uint64_t v);
    std::string ownerID() const;
    void setOwnerID(std::string v);
    std::string ownerName() const;
    void setOwnerName(std::string v);

    // Makes a new request on each call, with its own bucket and key: later setters here do not
    // reach it.
    Ref<KXStorageObjectRequest> GETRequest() const;
    Ref<KXStorageObjectRequest> PUTRequestWithFile(const std::string& path) const;
    Ref<KXStorageObjectRequest> DELETERequest() const;

    std::string descriptionText() const override;

private:
    // Mutable because the const readers lock it too.
    mutable plat::Mutex lock_;
    std::string bucket_, key_, ETag_, ownerID_, ownerName_;
    Value lastModified_;
    std::uint64_t size_ = 0;
};

}  // namespace kx
