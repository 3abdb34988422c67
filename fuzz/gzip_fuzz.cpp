// Gzip and zlib streams: whole or in chunks, the same answer, and never past the output limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/http/KXDataDecompressor.h"
#include "platform/runtime/Error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::uint64_t kLimit = 1 << 20;
    kx::Ref<kx::Error> error;
    const auto whole = kx::KXDataDecompressor::uncompressDataError(kx::Data(data, size), &error, kLimit);
    if (whole && whole->size() > kLimit) std::abort();
    if (size == 0) return 0;
    // Chunks of a size taken from the first byte.
    const std::size_t chunk = 1 + data[0] % 64;
    auto d = kx::KXDataDecompressor::decompressor();
    d->setOutputLimit(kLimit);
    std::string out;
    bool failed = false;
    for (std::size_t at = 0; at < size && !failed; at += chunk) {
        kx::Ref<kx::Error> e;
        auto part = d->uncompressBytesLengthError(data + at, std::min(chunk, size - at), &e);
        if (e) failed = true;
        else if (part) out.append(part->view());
    }
    if (!failed && d->closeStream()) failed = true;
    if (failed != !whole) std::abort();
    if (whole && out != whole->view()) std::abort();
    return 0;
}
