/*
 * Implements the getters, setters and text description of a bucket record, each under the record's
 * one lock, so that a reader on another thread never sees a half-written field.
 */
#include "engine/http/KXStorageBucket.h"

#include "platform/runtime/Class.h"

namespace kx {

KX_CLASS(KXStorageBucket, Object) {}

#define KX_FIELD(Type, get, set, member) \
    Type KXStorageBucket::get() const {  \
        std::lock_guard l(lock_);        \
        return member;                   \
    }                                    \
    void KXStorageBucket::set(Type v) {  \
        std::lock_guard l(lock_);        \
        member = std::move(v);           \
    }
KX_FIELD(std::string, name, setName, name_)
KX_FIELD(Value, creationDate, setCreationDate, creationDate_)
KX_FIELD(std::string, ownerID, setOwnerID, ownerID_)
KX_FIELD(std::string, ownerName, setOwnerName, ownerName_)
#undef KX_FIELD

std::string KXStorageBucket::descriptionText() const {
    // One hold covers the whole text, so all four fields are of the same moment. They are read
    // directly because the accessors would take this lock again.
    std::lock_guard l(lock_);
    std::string created = creationDate_.isPresent() ? creationDate_.description() : "(null)";
    return "Name: " + name_ + " creationDate: " + created + " ownerID: " + ownerID_ + " ownerName: " + ownerName_;
}

}  // namespace kx
