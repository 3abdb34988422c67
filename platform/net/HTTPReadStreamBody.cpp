// The bodies: the response's bytes taken in, held back once the reader falls behind, and the
// request's body read ahead from its stream for the connection.
#include "platform/net/HTTPReadStreamInternal.h"

#include <algorithm>
#include <cstring>

namespace plat {

std::size_t HTTPReadStream::Impl::onWrite(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    const std::size_t n = size * count;
    std::lock_guard lock(self->mutex);
    if (self->unread() >= kReceiveLimit) {
        self->receivePaused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    // Bytes already read are dropped before the buffer grows: a reader that keeps up but
    // never empties it at the moment of a read would otherwise keep the whole body.
    if (self->receivedOffset > 0 && self->receivedOffset >= self->unread()) {
        self->received.erase(self->received.begin(),
                             self->received.begin() + static_cast<std::ptrdiff_t>(self->receivedOffset));
        self->receivedOffset = 0;
    }
    self->received.insert(self->received.end(), reinterpret_cast<std::uint8_t*>(data),
                          reinterpret_cast<std::uint8_t*>(data) + n);
    self->touch();
    return n;
}

std::size_t HTTPReadStream::Impl::onRead(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    const std::size_t room = size * count;
    std::lock_guard lock(self->mutex);
    const std::size_t waiting = self->sending.size() - self->sendingOffset;
    if (waiting > 0) {
        const std::size_t n = std::min(room, waiting);
        std::memcpy(buffer, self->sending.data() + self->sendingOffset, n);
        self->sendingOffset += n;
        if (self->sendingOffset == self->sending.size()) {
            self->sending.clear();
            self->sendingOffset = 0;
        }
        self->bytesWritten += n;
        if (self->bodyStream && self->eventSource) self->eventSource->signal();  // read ahead again
        return n;
    }
    if (self->bodyError) return CURL_READFUNC_ABORT;
    if (self->bodyEnded || !self->bodyStream) return 0;
    self->sendPaused = true;
    if (self->eventSource) self->eventSource->signal();
    return CURL_READFUNC_PAUSE;
}

void HTTPReadStream::Impl::pumpBody() {
    // Whether there is a body at all is settled when the stream is made.
    if (!hasBody) return;
    std::shared_ptr<InputStream> body;
    std::size_t room = 0;
    {
        std::lock_guard lock(mutex);
        if (!bodyStream || bodyEnded || bodyError || closed || transferDone) return;
        const std::size_t waiting = sending.size() - sendingOffset;
        if (waiting >= kSendAhead) return;
        room = kSendAhead - waiting;
        body = bodyStream;
        pumping = true;
    }
    std::vector<std::uint8_t> chunk(room);
    const std::int64_t n = body->read(chunk.data(), chunk.size());
    Locks locks = lockAll();
    pumping = false;
    if (closed) {
        // close() came from another thread during the read and left the closing to us.
        body->close();
        return;
    }
    if (n < 0) {
        bodyError = body->error();
        if (!bodyError) {
            bodyError = makeError(kNetworkErrorDomain, static_cast<int>(NetworkError::Unknown),
                                  "The request body could not be read");
        }
    } else if (n == 0) {
        bodyEnded = true;
    } else {
        sending.insert(sending.end(), chunk.begin(), chunk.begin() + n);
    }
    if (sendPaused) {
        sendPaused = false;
        applyPause();
    }
}

}  // namespace plat
