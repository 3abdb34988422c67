#pragma once
// One bucket of a service listing. Fields are read and written under a lock.
#include <mutex>
#include <string>

#include "platform/runtime/Class.h"
#include "platform/runtime/Lock.h"
#include "platform/runtime/Value.h"

namespace kx {

class KXStorageBucket : public Object {
    KX_DECLARE_CLASS(KXStorageBucket)
public:
    std::string name() const;
    void setName(std::string v);
    Value creationDate() const;  // a date, or absent
    void setCreationDate(Value v);
    std::string ownerID() const;
    void setOwnerID(std::string v);
    std::string ownerName() const;
    void setOwnerName(std::string v);

    std::string descriptionText() const override;

private:
    mutable plat::Mutex lock_;
    std::string name_, ownerID_, ownerName_;
    Value creationDate_;
};

}  // namespace kx
