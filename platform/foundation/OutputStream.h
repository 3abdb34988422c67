#pragma once
// The platform's output byte stream: writes into memory or into a file.
//
// Life: made not open; open() moves it to Open (a file is created, or truncated, or opened
// for appending; when that fails the status is Error); write() takes every byte it is given
// and returns that count (it never stops half way while the target accepts bytes), or -1 on
// an error (status Error, error() says why) or when not open; close() ends it for good.
// One thread uses a stream at a time; status() and error() may be read from any thread.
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

class OutputStream {
public:
    // Collects the bytes written; data() hands them back.
    static std::shared_ptr<OutputStream> toMemory();
    // Writes the file at `path` (mode 0644 when created): from its start, dropping what was
    // there, or after its end with `append`. Failures show at open() as status Error with the
    // system's error in "NSPOSIXErrorDomain".
    static std::shared_ptr<OutputStream> toFileAtPath(std::string path, bool append);

    virtual ~OutputStream() = default;
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    virtual void open() = 0;
    virtual void close() = 0;
    // Bytes written (all of them), or -1 (the reason in error()). Not virtual itself: the
    // compiler holds a caller to the answer only on a call it sees the function of.
    [[nodiscard]] std::int64_t write(const std::uint8_t* buffer, std::size_t length) { return writeBytes(buffer, length); }
    virtual bool hasSpaceAvailable() const = 0;
    virtual StreamStatus status() const = 0;
    virtual kx::Ref<kx::Error> error() const = 0;
    // What a memory stream holds so far; empty for a file stream.
    virtual kx::Data data() const = 0;

protected:
    OutputStream() = default;
    virtual std::int64_t writeBytes(const std::uint8_t* buffer, std::size_t length) = 0;
};

}  // namespace plat
