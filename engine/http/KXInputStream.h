#pragma once
// The body stream of every request with a body: a wrapper around the real stream over a file
// or in-memory bytes that shortens each read to the upload share left in the current
// bandwidth window and counts what it read into that window.
#include <memory>
#include <string>

#include "platform/foundation/InputStream.h"
#include "platform/runtime/Value.h"

namespace kx {

class KXHTTPRequest;

class KXInputStream : public plat::InputStream {
public:
    static std::shared_ptr<KXInputStream> inputStreamWithFileAtPath(const std::string& path,
                                                                    const Ref<KXHTTPRequest>& request);
    static std::shared_ptr<KXInputStream> inputStreamWithData(const Data& data, const Ref<KXHTTPRequest>& request);

    KXInputStream(std::shared_ptr<plat::InputStream> stream, const Ref<KXHTTPRequest>& request);

    std::int64_t read(std::uint8_t* buffer, std::size_t maxLength) override;
    // Everything else goes to the wrapped stream.
    void open() override;
    void close() override;
    bool hasBytesAvailable() const override;
    plat::StreamStatus status() const override;
    Ref<Error> error() const override;

    const std::shared_ptr<plat::InputStream>& stream() const { return stream_; }

private:
    std::shared_ptr<plat::InputStream> stream_;
    Weak<KXHTTPRequest> request_;  // the owning request; not kept alive by its body
};

}  // namespace kx
