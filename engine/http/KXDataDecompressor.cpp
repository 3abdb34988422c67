/*
 * Runs zlib's inflate over input that may arrive in pieces and may hold several gzip members one
 * after another. The flags ended_ and sawInput_ carry the state between calls, so that closeStream
 * can tell a finished body from one cut short, and produced_ adds up output across calls for the
 * limit check. Whole-buffer and file operations create their own object, set the limit before any
 * input, and rely on closeStream for the final verdict.
 */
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

// As the setup error is dropped here, callers find it through streamReady() or through the error
// of the first inflating call.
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
    // Per-stream state starts afresh, so an object closed and set up again does not inherit the
    // end mark or byte count of its previous stream.
    ended_ = false;
    sawInput_ = false;
    produced_ = 0;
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
    // More data after the end starts another member.
    if (ended_) {
        // The reset keeps the window setting, so the next member's header is detected in the same
        // way as the first.
        inflateReset(&z);
        ended_ = false;
    }
    const std::size_t step = std::max<std::size_t>(length / 2, 64);
    // A first guess at the inflated size: 1000 input bytes give room for 1564, and the loop adds
    // 500 at a time if that is not enough.
    std::vector<std::uint8_t> out(length + length / 2 + 64);
    z.next_in = const_cast<Bytef*>(bytes);
    z.avail_in = static_cast<uInt>(length);
    std::size_t have = 0;  // bytes of `out` filled (zlib's own count restarts with each member)
    // Runs while input remains and also while the output space was used up, so that output
    // zlib still holds back is delivered now rather than lost.
    while (!ended_ && (z.avail_in > 0 || z.avail_out == 0)) {
        if (have >= out.size()) out.resize(out.size() + step);
        z.next_out = out.data() + have;
        z.avail_out = static_cast<uInt>(out.size() - have);
        const int status = inflate(&z, Z_NO_FLUSH);
        have = static_cast<std::size_t>(z.next_out - out.data());
        // Checked after each inflate step and before its status, so an oversized result fails even
        // if the stream ended in that step. With a limit of 100 and 80 bytes from earlier calls,
        // 20 more pass and 21 fail. The output of the failing call is dropped.
        if (outputLimit_ && produced_ + have > outputLimit_) {
            passedLimit_ = true;
            if (error)
                *error = zlibcoding::codingError("Decompression of data failed: the inflated data is larger than " +
                                                 std::to_string(outputLimit_) + " bytes");
            return std::nullopt;
        }
        if (status == Z_STREAM_END) {
            if (z.avail_in > 0) {
                // Another member follows (gzip writes concatenated members as one stream).
                inflateReset(&z);
                continue;
            }
            // Input is used up exactly at a member's end. This counts as complete, yet a later
            // call may still bring another member, which the reset at the top handles.
            ended_ = true;
            break;
        }
        if (status == Z_BUF_ERROR && z.avail_in == 0) break;  // needs more input
        if (status != Z_OK) {
            if (error) *error = zlibError(status);
            return std::nullopt;
        }
    }
    out.resize(have);
    // Added only once the call succeeded; during the loop the limit check uses this total plus the
    // bytes of the current call.
    produced_ += have;
    return Data(std::move(out));
}

std::optional<Data> KXDataDecompressor::uncompressDataError(const Data& data, Ref<Error>* error,
                                                            std::uint64_t outputLimit) {
    auto d = decompressor();
    d->setOutputLimit(outputLimit);
    Ref<Error> e;
    auto out = d->uncompressBytesLengthError(data.bytes(), data.size(), &e);
    // Inflating a truncated buffer gives no error by itself, as more input could follow. Closing
    // here turns that case into an error, and the partial output is then discarded.
    if (!e && !data.empty()) e = d->closeStream();
    if (e) {
        if (error) *error = e;
        return std::nullopt;
    }
    return out;
}

bool KXDataDecompressor::uncompressDataFromFileToFileError(const std::string& sourcePath,
                                                           const std::string& destinationPath, Ref<Error>* error,
                                                           std::uint64_t outputLimit, bool* passedLimit) {
    auto d = decompressor();
    d->setOutputLimit(outputLimit);
    // Writes the limit flag when the function is left, after the file coding has finished,
    // whichever way it ends. It is declared after d, so it is destroyed first and its reference is
    // still valid.
    struct Tell {
        const Ref<KXDataDecompressor>& d;
        bool* out;
        ~Tell() {
            if (out) *out = d->passedOutputLimit();
        }
    } tell{d, passedLimit};
    return zlibcoding::codeFileToFile(
        {"Decompression", kFileChunkSize, [&] { return d->streamReady(); }, [&] { return d->setupStream(); },
         [&](const std::uint8_t* bytes, std::size_t length, bool, Ref<Error>* e) {
             return d->uncompressBytesLengthError(bytes, length, e);
         },
         [&] { return d->closeStream(); }},
        sourcePath, destinationPath, error);
}

}  // namespace kx
