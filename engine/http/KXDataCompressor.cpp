/*
 * Feeds bytes through zlib's deflate on a stream that is set up, used for one or more compress
 * calls and then closed. Each call returns just the output zlib released during it, so pieces must
 * be joined in call order, and the final call has to pass shouldFinish to get the gzip trailer.
 * The file operation hands these same steps as callbacks to zlibcoding::codeFileToFile.
 * streamReady_ records whether zlib holds state that must be released.
 */
#include "engine/http/KXDataCompressor.h"

#include <zlib.h>

#include <vector>

#include "engine/http/KXZlibFileCoding.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Error.h"

namespace kx {

KX_CLASS(KXDataCompressor, Object) { c.getter("streamReady", &KXDataCompressor::streamReady); }

namespace {

Ref<Error> zlibError(int status) { return zlibcoding::statusError("Compression", status); }

}  // namespace

// Defined here so that the header needs a forward declaration alone and does not pull in zlib.h.
struct KXDataCompressor::Stream {
    z_stream z{};
};

// A setup error is not returned here. It shows as streamReady() being false, and the first
// compress call with input then reports Z_STREAM_ERROR.
Ref<KXDataCompressor> KXDataCompressor::compressor() {
    auto c = std::make_shared<KXDataCompressor>();
    c->setupStream();
    return c;
}

KXDataCompressor::KXDataCompressor() : stream_(std::make_unique<Stream>()) {}

KXDataCompressor::~KXDataCompressor() {
    if (streamReady_) closeStream();
}

Ref<Error> KXDataCompressor::setupStream() {
    if (streamReady_) return nullptr;
    z_stream& z = stream_->z;
    z = z_stream{};  // no custom allocator, no input yet
    // Window bits 15 + 16: a gzip header and trailer.
    const int status = deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    if (status != Z_OK) return zlibError(status);
    streamReady_ = true;
    return nullptr;
}

Ref<Error> KXDataCompressor::closeStream() {
    if (!streamReady_) return nullptr;
    // Cleared before deflateEnd, so a failing end is not tried again by the destructor. deflateEnd
    // reports a data error when the stream is closed before its output was finished.
    streamReady_ = false;
    const int status = deflateEnd(&stream_->z);
    if (status != Z_OK) return zlibError(status);
    return nullptr;
}

std::optional<Data> KXDataCompressor::compressBytesLengthErrorShouldFinish(const std::uint8_t* bytes,
                                                                           std::size_t length, Ref<Error>* error,
                                                                           bool shouldFinish) {
    if (length == 0 || !bytes) return std::nullopt;
    if (!streamReady_) {
        if (error) *error = zlibError(Z_STREAM_ERROR);
        return std::nullopt;
    }
    z_stream& z = stream_->z;
    // The buffer starts at this size and grows by it: 1000 input bytes give steps of 500, 10 bytes
    // give the minimum of 64.
    const std::size_t step = std::max<std::size_t>(length / 2, 64);
    std::vector<std::uint8_t> out(step);
    z.next_in = const_cast<Bytef*>(bytes);
    z.avail_in = static_cast<uInt>(length);
    // total_out counts over the whole stream, so this call's share is the difference from here.
    const uLong startTotal = z.total_out;
    int status = Z_OK;
    do {
        std::size_t produced = z.total_out - startTotal;
        if (produced >= out.size()) out.resize(out.size() + step);
        // Set again each round because the resize above may have moved the buffer.
        z.next_out = out.data() + produced;
        z.avail_out = static_cast<uInt>(out.size() - produced);
        status = deflate(&z, shouldFinish ? Z_FINISH : Z_NO_FLUSH);
        if (status == Z_STREAM_END) break;
        // No room to progress is not an error: the loop gives more room or ends.
        if (status == Z_BUF_ERROR && z.avail_in == 0 && z.avail_out != 0) break;
        if (status != Z_OK && status != Z_BUF_ERROR) {
            if (error) *error = zlibError(status);
            return std::nullopt;
        }
    } while (z.avail_out == 0);
    // Without shouldFinish zlib may hold everything back, and the result is then empty but
    // present.
    out.resize(z.total_out - startTotal);
    return Data(std::move(out));
}

std::optional<Data> KXDataCompressor::compressDataError(const Data& data, Ref<Error>* error) {
    auto c = compressor();
    // A local error lets a failure be noticed even when the caller passed no place for one.
    Ref<Error> e;
    auto out = c->compressBytesLengthErrorShouldFinish(data.bytes(), data.size(), &e, true);
    if (e) {
        if (error) *error = e;
        return std::nullopt;
    }
    return out;
}

bool KXDataCompressor::compressDataFromFileToFileError(const std::string& sourcePath,
                                                       const std::string& destinationPath, Ref<Error>* error) {
    auto c = compressor();
    return zlibcoding::codeFileToFile(
        {"Compression", kFileChunkSize, [&] { return c->streamReady(); }, [&] { return c->setupStream(); },
         [&](const std::uint8_t* bytes, std::size_t length, bool last, Ref<Error>* e) {
             return c->compressBytesLengthErrorShouldFinish(bytes, length, e, last);
         },
         [&] { return c->closeStream(); }},
        sourcePath, destinationPath, error);
}

}  // namespace kx
