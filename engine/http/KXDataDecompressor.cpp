#include "engine/http/KXDataDecompressor.h"

#include <zlib.h>

#include <vector>

#include "engine/http/KXZlibFileCoding.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Error.h"

namespace kx {

KX_CLASS(KXDataDecompressor, Object) { c.getter("streamReady", &KXDataDecompressor::streamReady); }

namespace {

Ref<Error> zlibError(int status) { return zlibcoding::statusError("Decompression", status); }

}  // namespace

struct KXDataDecompressor::Stream {
    z_stream z{};
};

Ref<KXDataDecompressor> KXDataDecompressor::decompressor() {
    auto d = std::make_shared<KXDataDecompressor>();
    d->setupStream();
    return d;
}

KXDataDecompressor::KXDataDecompressor() : stream_(std::make_unique<Stream>()) {}

KXDataDecompressor::~KXDataDecompressor() {
    if (streamReady_) closeStream();
}

Ref<Error> KXDataDecompressor::setupStream() {
    if (streamReady_) return nullptr;
    z_stream& z = stream_->z;
    z = z_stream{};  // no custom allocator, no input yet
    // Window bits 15 + 32: gzip or zlib, told apart by the header.
    const int status = inflateInit2(&z, 15 + 32);
    if (status != Z_OK) return zlibError(status);
    streamReady_ = true;
    ended_ = false;
    sawInput_ = false;
    return nullptr;
}

Ref<Error> KXDataDecompressor::closeStream() {
    if (!streamReady_) return nullptr;
    streamReady_ = false;
    const int status = inflateEnd(&stream_->z);
    if (status != Z_OK) return zlibError(status);
    // inflateEnd does not mind a stream cut short; a body that stops early is not whole.
    if (sawInput_ && !ended_) return zlibError(Z_BUF_ERROR);
    return nullptr;
}

std::optional<Data> KXDataDecompressor::uncompressBytesLengthError(const std::uint8_t* bytes, std::size_t length,
                                                                   Ref<Error>* error) {
    if (length == 0 || !bytes) return std::nullopt;
    if (!streamReady_) {
        if (error) *error = zlibError(Z_STREAM_ERROR);
        return std::nullopt;
    }
    sawInput_ = true;
    z_stream& z = stream_->z;
    const std::size_t step = std::max<std::size_t>(length / 2, 64);
    std::vector<std::uint8_t> out(length + length / 2 + 64);
    z.next_in = const_cast<Bytef*>(bytes);
    z.avail_in = static_cast<uInt>(length);
    const uLong startTotal = z.total_out;
    // Runs while input remains and also while the output space was used up, so that output
    // zlib still holds back is delivered now rather than lost.
    while (!ended_ && (z.avail_in > 0 || z.avail_out == 0)) {
        std::size_t produced = z.total_out - startTotal;
        if (produced >= out.size()) out.resize(out.size() + step);
        z.next_out = out.data() + produced;
        z.avail_out = static_cast<uInt>(out.size() - produced);
        const int status = inflate(&z, Z_NO_FLUSH);
        if (status == Z_STREAM_END) {
            ended_ = true;
            break;
        }
        if (status == Z_BUF_ERROR && z.avail_in == 0) break;  // needs more input
        if (status != Z_OK) {
            if (error) *error = zlibError(status);
            return std::nullopt;
        }
    }
    out.resize(z.total_out - startTotal);
    return Data(std::move(out));
}

std::optional<Data> KXDataDecompressor::uncompressDataError(const Data& data, Ref<Error>* error) {
    auto d = decompressor();
    Ref<Error> e;
    auto out = d->uncompressBytesLengthError(data.bytes(), data.size(), &e);
    if (!e && !data.empty()) e = d->closeStream();
    if (e) {
        if (error) *error = e;
        return std::nullopt;
    }
    return out;
}

bool KXDataDecompressor::uncompressDataFromFileToFileError(const std::string& sourcePath,
                                                           const std::string& destinationPath, Ref<Error>* error) {
    auto d = decompressor();
    return zlibcoding::codeFileToFile(
        {"Decompression", kFileChunkSize, [&] { return d->streamReady(); }, [&] { return d->setupStream(); },
         [&](const std::uint8_t* bytes, std::size_t length, bool, Ref<Error>* e) {
             return d->uncompressBytesLengthError(bytes, length, e);
         },
         [&] { return d->closeStream(); }},
        sourcePath, destinationPath, error);
}

}  // namespace kx
