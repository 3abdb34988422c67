#pragma once
// The platform's input byte stream: reads from in-memory bytes or from a file.
//
// Life: made not open; open() moves it to Open (or to Error, when a file cannot be opened);
// read() returns the number of bytes copied (at most `maxLength`), 0 at the end (status
// AtEnd), or -1 on an error (status Error, error() says why); close() ends it for good.
// Reading a stream that is not open returns -1 and leaves the status alone.
//
// The interface is abstract so that a wrapper (a throttling body stream, for one) can stand
// wherever an InputStream is taken and forward to the stream it wraps. One thread uses a
// stream at a time; status() and error() may be read from any thread.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/Stream.h"
#include "platform/runtime/Value.h"

namespace kx {
class Error;
}

namespace plat {

class InputStream {
public:
    // A stream over the bytes (shared, not copied).
    static std::shared_ptr<InputStream> withData(kx::Data data);
    // A stream over the file; a file that cannot be opened shows at open(): status Error with
    // the system's error in "NSPOSIXErrorDomain".
    static std::shared_ptr<InputStream> withFileAtPath(std::string path);

    virtual ~InputStream() = default;
    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;

    virtual void open() = 0;
    virtual void close() = 0;
    // Bytes copied into `buffer`; 0 at the end; -1 on an error or when not open.
    virtual std::int64_t read(std::uint8_t* buffer, std::size_t maxLength) = 0;
    // True while the stream is open and not at its end (a read may still find the end).
    virtual bool hasBytesAvailable() const = 0;
    virtual StreamStatus status() const = 0;
    // Why the stream is in status Error; null otherwise.
    virtual kx::Ref<kx::Error> error() const = 0;

protected:
    InputStream() = default;
};

}  // namespace plat
