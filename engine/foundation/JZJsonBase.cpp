/*
 * Links each new error to the one before it, so the last in the trace leads back to the first.
 * Adding, clearing and replacing errors notify the observer once the trace has its new contents.
 * The nesting bound and the UTF-8 check used while scanning are worked out here too.
 */
#include "engine/foundation/JZJsonBase.h"

#include "platform/runtime/Array.h"
#include "platform/runtime/Error.h"

namespace kx {

Ref<Array> JZJsonBase::errorTrace() const {
    std::vector<Value> items(trace_.begin(), trace_.end());
    return Array::make(std::move(items), false);
}

std::string JZJsonBase::errorTraceDescription() const {
    std::vector<Value> flat;
    flat.reserve(trace_.size());
    for (const auto& e : trace_) flat.emplace_back(Error::make(e->domain(), e->code(), e->localizedDescription()));
    return Array::make(std::move(flat), false)->descriptionText();
}

void JZJsonBase::addError(int code, std::string description) {
    Ref<Error> underlying = trace_.empty() ? nullptr : trace_.back();
    trace_.push_back(Error::make(kJZJsonErrorDomain, code, std::move(description), std::move(underlying)));
    if (observer_) observer_();
}

JZJsonBase::~JZJsonBase() { releaseTrace(); }

// Outermost first: each error then frees only itself, never the whole chain in one cascade.
void JZJsonBase::releaseTrace() {
    while (!trace_.empty()) trace_.pop_back();
}

void JZJsonBase::clearErrorTrace() {
    releaseTrace();
    if (observer_) observer_();
}

void JZJsonBase::setErrorTrace(std::vector<Ref<Error>> trace) {
    // Emptied from the back first, since the assignment alone could free the old errors in an
    // order that sets off the cascade.
    releaseTrace();
    trace_ = std::move(trace);
    if (observer_) observer_();
}

std::uint32_t JZJsonBase::depthLimit() const {
    std::uint32_t limit = maxDepth();
    // 0 and 5000 both give 1024, while 512 stays 512.
    return limit == 0 || limit > kHardDepthLimit ? kHardDepthLimit : limit;
}

// Needs `p` before `end`, as the first byte is read unchecked. An ASCII byte gives 0 too.
std::size_t JZJsonBase::utf8SequenceLength(const unsigned char* p, const unsigned char* end) {
    auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
    const std::size_t avail = static_cast<std::size_t>(end - p);
    const unsigned char b0 = p[0];
    // C0 and C1 are left out because they could only begin overlong forms of ASCII.
    if (b0 >= 0xC2 && b0 <= 0xDF) return avail >= 2 && cont(p[1]) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (avail < 3 || !cont(p[2])) return 0;
        // E0 must not be overlong; ED must not reach the surrogates.
        const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80, hi = b0 == 0xED ? 0x9F : 0xBF;
        return p[1] >= lo && p[1] <= hi ? 3 : 0;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (avail < 4 || !cont(p[2]) || !cont(p[3])) return 0;
        // F0 80 would be overlong, and F4 90 would begin at U+110000, so the second byte's range
        // narrows for both.
        const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80, hi = b0 == 0xF4 ? 0x8F : 0xBF;
        return p[1] >= lo && p[1] <= hi ? 4 : 0;
    }
    return 0;
}

}  // namespace kx
