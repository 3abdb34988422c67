#pragma once
// The platform's error object: a domain, a code and a user-information dictionary holding the
// localized description, failure reason and the underlying error.
#include <cstdint>
#include <string>

#include "platform/runtime/Object.h"

namespace kx {

inline constexpr const char* kNSLocalizedDescriptionKey = "NSLocalizedDescription";
inline constexpr const char* kNSLocalizedFailureReasonErrorKey = "NSLocalizedFailureReason";
inline constexpr const char* kNSUnderlyingErrorKey = "NSUnderlyingError";

class Error : public Object {
public:
    static const Class& staticClass();
    const Class& classInfo() const override { return staticClass(); }

    Error() = default;
    Error(std::string domain, std::int64_t code, Ref<Dictionary> userInfo = nullptr);
    static Ref<Error> make(std::string domain, std::int64_t code, Ref<Dictionary> userInfo = nullptr) {
        return std::make_shared<Error>(std::move(domain), code, std::move(userInfo));
    }
    // An error with a localized description and, optionally, the error it wraps.
    static Ref<Error> make(std::string domain, std::int64_t code, std::string description,
                           Ref<Error> underlying = nullptr);

    const std::string& domain() const { return domain_; }
    std::int64_t code() const { return code_; }
    // Never null; empty when none was given.
    const Ref<Dictionary>& userInfo() const { return userInfo_; }
    // The description from the user information, or the platform's generic text
    // "The operation couldn't be completed. (<domain> error <code>.)".
    std::string localizedDescription() const;
    // Absent when there is none.
    Value localizedFailureReason() const;
    Ref<Error> underlyingError() const;

    bool isEqual(const Object& other) const override;
    std::size_t hash() const override;
    // "Error Domain=<domain> Code=<code> \"<description>\" UserInfo=..." as the platform prints it.
    std::string descriptionText() const override;

private:
    std::string domain_;
    std::int64_t code_ = 0;
    Ref<Dictionary> userInfo_;
};

}  // namespace kx
