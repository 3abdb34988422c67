/*
 * Builds and reads errors whose description, failure reason and wrapped error all live in one
 * user-information dictionary rather than in fields of their own. The make() that takes a
 * description fills such a dictionary and hands it to the constructor, which keeps an immutable
 * copy; the readers then look their keys up in that copy. KX_CLASS_NAMED puts the same readers on
 * the runtime class NSError.
 */
#include "platform/runtime/Error.h"

#include "platform/runtime/Class.h"
#include "platform/runtime/Dictionary.h"

namespace kx {

KX_CLASS_NAMED(Error, "NSError", Object) {
    c.getter("domain", &Error::domain);
    c.getter("code", &Error::code);
    c.getter("userInfo", &Error::userInfo);
    c.getter("localizedDescription", &Error::localizedDescription);
    c.getter("localizedFailureReason", &Error::localizedFailureReason);
    c.getter("underlyingError", &Error::underlyingError);
}

// The copy keeps later changes to the caller's dictionary out of the error. When none is given an
// empty immutable one stands in, so the readers need no null check here.
Error::Error(std::string domain, std::int64_t code, Ref<Dictionary> userInfo)
    : domain_(std::move(domain)), code_(code), userInfo_(userInfo ? userInfo->copy() : Dictionary::make(false)) {}

Ref<Error> Error::make(std::string domain, std::int64_t code, std::string description, Ref<Error> underlying) {
    auto info = Dictionary::make();
    info->setObjectForKey(Value(std::move(description)), Value(kNSLocalizedDescriptionKey));
    if (underlying) info->setObjectForKey(Value(underlying), Value(kNSUnderlyingErrorKey));
    return make(std::move(domain), code, info);
}

std::string Error::localizedDescription() const {
    Value d = userInfo_->objectForKey(kNSLocalizedDescriptionKey);
    if (d.isString()) return d.str();
    // Domain "net" with code 7 gives "(net error 7.)" at the end. The escaped bytes are the UTF-8
    // form of the curly apostrophe.
    return "The operation couldn\xE2\x80\x99t be completed. (" + domain_ + " error " + std::to_string(code_) + ".)";
}

Value Error::localizedFailureReason() const { return userInfo_->objectForKey(kNSLocalizedFailureReasonErrorKey); }

Ref<Error> Error::underlyingError() const { return userInfo_->objectForKey(kNSUnderlyingErrorKey).as<Error>(); }

bool Error::isEqual(const Object& other) const {
    if (this == &other) return true;
    auto* e = dynamic_cast<const Error*>(&other);
    return e && e->domain_ == domain_ && e->code_ == code_ && e->userInfo_->isEqual(*userInfo_);
}

// Equal errors share domain and code, so they hash alike; errors that differ only in user
// information collide, and isEqual() tells them apart.
std::size_t Error::hash() const { return std::hash<std::string>{}(domain_) ^ static_cast<std::size_t>(code_); }

std::string Error::descriptionText() const {
    std::string out = "Error Domain=" + domain_ + " Code=" + std::to_string(code_);
    Value d = userInfo_->objectForKey(kNSLocalizedDescriptionKey);
    if (d.isString()) out += " \"" + d.str() + "\"";
    if (userInfo_->count() > 0) out += " UserInfo=" + userInfo_->descriptionText();
    return out;
}

}  // namespace kx
