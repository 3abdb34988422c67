/*
 * Defines the exception that carries a platform exception's name and reason, the names in use, and
 * the one function that throws by name.
 */
#pragma once
// The platform exceptions that engine code catches at its edges.
#include <exception>
#include <string>

namespace kx {

inline constexpr const char* kNSUndefinedKeyException = "NSUndefinedKeyException";
inline constexpr const char* kNSInvalidArgumentException = "NSInvalidArgumentException";
inline constexpr const char* kNSRangeException = "NSRangeException";
inline constexpr const char* kNSInternalInconsistencyException = "NSInternalInconsistencyException";
inline constexpr const char* kNSGenericException = "NSGenericException";

class Exception : public std::exception {
public:
    Exception(std::string name, std::string reason) : name_(std::move(name)), reason_(std::move(reason)) {}
    const std::string& name() const noexcept { return name_; }
    const std::string& reason() const noexcept { return reason_; }
    // Only the reason shows here, so a handler that must tell kinds apart reads name(). The
    // pointer lasts as long as the exception.
    const char* what() const noexcept override { return reason_.c_str(); }

private:
    std::string name_;
    std::string reason_;
};

// Being noreturn, it may end a function that has a result without a return after it.
[[noreturn]] void throwException(const char* name, std::string reason);

}  // namespace kx
