#pragma once
// State shared by the JSON parser, writer and facade: the nesting limit, the current depth and
// the trace of errors left by the last operation.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/runtime/Value.h"

namespace kx {

class Error;

inline constexpr const char* kJZJsonErrorDomain = "org.kx.JSON.ErrorDomain";

enum JZJsonErrorCode : int {
    kJZJsonErrorUnsupported = 1,
    kJZJsonErrorNumber = 2,
    kJZJsonErrorSyntax = 3,
    kJZJsonErrorFragment = 4,
    kJZJsonErrorControlCharacter = 5,
    kJZJsonErrorUnicode = 6,
    kJZJsonErrorDepth = 7,
    kJZJsonErrorEscape = 8,
    kJZJsonErrorTrailingComma = 9,
    kJZJsonErrorTrailingGarbage = 10,
    kJZJsonErrorEndOfInput = 11,
    kJZJsonErrorInput = 12,
    kJZJsonErrorMadeBound = 13,
};

class JZJsonBase {
public:
    static constexpr std::uint32_t kDefaultMaxDepth = 512;
    // Nesting is never allowed past this, whatever maxDepth says: values nested deeper (and the
    // error chain a failure leaves, one error per level) cannot be destroyed, compared or
    // written without risking the thread's stack.
    static constexpr std::uint32_t kHardDepthLimit = 1024;

    JZJsonBase() = default;
    virtual ~JZJsonBase();
    JZJsonBase(const JZJsonBase&) = delete;
    JZJsonBase& operator=(const JZJsonBase&) = delete;

    // 0 means no limit of the caller's own (the hard limit still holds).
    virtual std::uint32_t maxDepth() const { return maxDepth_; }
    virtual void setMaxDepth(std::uint32_t depth) { maxDepth_ = depth; }
    std::uint32_t depth() const { return depth_; }

    // An immutable copy of the errors of the last operation, innermost first; each error holds
    // the one before it as its underlying error.
    Ref<Array> errorTrace() const;
    // The trace as the console shows it: each error once, innermost first. Describing the
    // chained errors themselves repeats every underlying error inside the next one, which grows
    // with the square of the nesting that failed.
    std::string errorTraceDescription() const;
    // Called whenever the trace is cleared or grows.
    void setErrorTraceObserver(std::function<void()> observer) { observer_ = std::move(observer); }

protected:
    void addError(int code, std::string description);
    void clearErrorTrace();
    void setErrorTrace(std::vector<Ref<Error>> trace);
    const std::vector<Ref<Error>>& errors() const { return trace_; }
    // The depth at which nesting fails: maxDepth, bounded by the hard limit.
    std::uint32_t depthLimit() const;
    // Length of the well-formed UTF-8 sequence of two to four bytes at `p` (no overlong forms,
    // no surrogates, nothing past U+10FFFF), or 0 when the bytes there are not one.
    static std::size_t utf8SequenceLength(const unsigned char* p, const unsigned char* end);

    std::uint32_t depth_ = 0;

private:
    void releaseTrace();

    std::uint32_t maxDepth_ = kDefaultMaxDepth;
    std::vector<Ref<Error>> trace_;
    std::function<void()> observer_;
};

}  // namespace kx
