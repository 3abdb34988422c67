/*
 * Keeps the record of one listed object and turns it into requests. The listing parser makes it
 * with its bucket and fills the other fields through the setters; callers may then copy it,
 * describe it, or ask for a GET, PUT or DELETE on the same bucket and key. One lock per record
 * guards the fields, and the request builders read through the accessors instead of holding it.
 */
#include "engine/http/KXStorageBucketObject.h"

#include "engine/http/KXStorageObjectRequest.h"
#include "platform/runtime/Class.h"

namespace kx {

KX_CLASS(KXStorageBucketObject, Object) {}

Ref<KXStorageBucketObject> KXStorageBucketObject::objectWithBucket(const std::string& bucket) {
    auto o = std::make_shared<KXStorageBucketObject>();
    o->setBucket(bucket);
    return o;
}

Ref<KXStorageBucketObject> KXStorageBucketObject::copy() const {
    auto o = std::make_shared<KXStorageBucketObject>();
    // Only the source is locked: no other thread can see the new object yet, so its fields are
    // written directly.
    std::lock_guard l(lock_);
    o->bucket_ = bucket_;
    o->key_ = key_;
    o->lastModified_ = lastModified_;
    o->ETag_ = ETag_;
    o->size_ = size_;
    o->ownerID_ = ownerID_;
    o->ownerName_ = ownerName_;
    return o;
}

#define KX_FIELD(Type, get, set, member)       \
    Type KXStorageBucketObject::get() const {  \
        std::lock_guard l(lock_);              \
        return member;                         \
    }                                          \
    void KXStorageBucketObject::set(Type v) {  \
        std::lock_guard l(lock_);              \
        member = std::move(v);                 \
    }
KX_FIELD(std::string, bucket, setBucket, bucket_)
KX_FIELD(std::string, key, setKey, key_)
KX_FIELD(Value, lastModified, setLastModified, lastModified_)
KX_FIELD(std::string, ETag, setETag, ETag_)
KX_FIELD(std::uint64_t, size, setSize, size_)
KX_FIELD(std::string, ownerID, setOwnerID, ownerID_)
KX_FIELD(std::string, ownerName, setOwnerName, ownerName_)
#undef KX_FIELD

Ref<KXStorageObjectRequest> KXStorageBucketObject::GETRequest() const {
    // Each accessor takes and releases the lock by itself, so it is not held while the request is
    // made.
    return KXStorageObjectRequest::requestWithBucketKey(bucket(), key());
}

Ref<KXStorageObjectRequest> KXStorageBucketObject::PUTRequestWithFile(const std::string& path) const {
    return KXStorageObjectRequest::PUTRequestForFileWithBucketKey(path, bucket(), key());
}

Ref<KXStorageObjectRequest> KXStorageBucketObject::DELETERequest() const {
    return KXStorageObjectRequest::DELETERequestWithBucketKey(bucket(), key());
}

std::string KXStorageBucketObject::descriptionText() const {
    // Held to the end so that the text is of one moment; calling the accessors here would take the
    // lock a second time.
    std::lock_guard l(lock_);
    std::string modified = lastModified_.isPresent() ? lastModified_.description() : "(null)";
    return "Key: " + key_ + " lastModified: " + modified + " ETag: " + ETag_ + " size: " + std::to_string(size_) +
           " ownerID: " + ownerID_ + " ownerName: " + ownerName_;
}

}  // namespace kx
