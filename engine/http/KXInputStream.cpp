#include "engine/http/KXInputStream.h"

#include <algorithm>
#include <mutex>

#include "engine/http/KXHTTPRequest.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/Lock.h"

namespace kx {

namespace {
// Serialises the throttled part of every body read across all requests.
plat::Mutex& readLock() {
    static plat::Mutex m;
    return m;
}
}  // namespace

std::shared_ptr<KXInputStream> KXInputStream::inputStreamWithFileAtPath(const std::string& path,
                                                                        const Ref<KXHTTPRequest>& request) {
    return std::make_shared<KXInputStream>(plat::InputStream::withFileAtPath(path), request);
}

std::shared_ptr<KXInputStream> KXInputStream::inputStreamWithData(const Data& data, const Ref<KXHTTPRequest>& request) {
    return std::make_shared<KXInputStream>(plat::InputStream::withData(data), request);
}

KXInputStream::KXInputStream(std::shared_ptr<plat::InputStream> stream, const Ref<KXHTTPRequest>& request)
    : stream_(std::move(stream)), request_(request) {}

std::int64_t KXInputStream::read(std::uint8_t* buffer, std::size_t maxLength) {
    bool throttled = false;
    {
        std::lock_guard l(readLock());
        if (KXHTTPRequest::isBandwidthThrottled()) {
            std::size_t share = KXHTTPRequest::maxUploadReadLength();
            maxLength = std::max<std::size_t>(1, std::min(maxLength, share));
            throttled = true;
        }
    }
    // Holding the request's stream back (or putting it back) takes the request's, the
    // connections' and the stream's locks and its loop's: done with the read lock let go, so that
    // no other request's body read waits for them.
    if (throttled) {
        if (auto r = request_.lock()) r->performThrottling();
    }
    std::int64_t n = stream_->read(buffer, maxLength);
    if (n > 0) KXHTTPRequest::incrementBandwidthUsedInLastSecond(static_cast<unsigned long>(n));
    return n;
}

void KXInputStream::open() { stream_->open(); }
void KXInputStream::close() { stream_->close(); }
bool KXInputStream::hasBytesAvailable() const { return stream_->hasBytesAvailable(); }
plat::StreamStatus KXInputStream::status() const { return stream_->status(); }
Ref<Error> KXInputStream::error() const { return stream_->error(); }

}  // namespace kx
