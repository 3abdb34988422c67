#pragma once
// What a notification centre delivers: a name, the object that posted it (or null) and its
// user information (or null).
#include <string>
#include <utility>

#include "platform/runtime/Value.h"

namespace plat {

class Notification {
public:
    explicit Notification(std::string name, kx::Ref<kx::Object> object = nullptr,
                          kx::Ref<kx::Dictionary> userInfo = nullptr)
        : name_(std::move(name)), object_(std::move(object)), userInfo_(std::move(userInfo)) {}

    const std::string& name() const { return name_; }
    const kx::Ref<kx::Object>& object() const { return object_; }
    const kx::Ref<kx::Dictionary>& userInfo() const { return userInfo_; }

private:
    std::string name_;
    kx::Ref<kx::Object> object_;
    kx::Ref<kx::Dictionary> userInfo_;
};

}  // namespace plat
