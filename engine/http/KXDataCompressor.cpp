#include "engine/http/KXDataCompressor.h"

#include <zlib.h>

#include <vector>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/InputStream.h"
#include "platform/foundation/OutputStream.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Error.h"

namespace kx {

KX_CLASS(KXDataCompressor, Object) { c.getter("streamReady", &KXDataCompressor::streamReady); }

namespace {

constexpr const char* kErrorDomain = "KXHTTPRequestErrorDomain";
constexpr std::int64_t kCompressionErrorCode = 11;

Ref<Error> compressionError(std::string text, Ref<Error> underlying = nullptr) {
    return Error::make(kErrorDomain, kCompressionErrorCode, std::move(text), std::move(underlying));
}

Ref<Error> zlibError(int status) {
    return compressionError("Compression of data failed with code " + std::to_string(status));
}

}  // namespace

struct KXDataCompressor::Stream {
    z_stream z{};
};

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
    z = z_stream{};
    z.zalloc = Z_NULL;
    z.zfree = Z_NULL;
    z.opaque = Z_NULL;
    z.avail_in = 0;
    z.next_in = Z_NULL;
    // Window bits 15 + 16: a gzip header and trailer.
    const int status = deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    if (status != Z_OK) return zlibError(status);
    streamReady_ = true;
    return nullptr;
}

Ref<Error> KXDataCompressor::closeStream() {
    if (!streamReady_) return nullptr;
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
    const std::size_t step = std::max<std::size_t>(length / 2, 64);
    std::vector<std::uint8_t> out(step);
    z.next_in = const_cast<Bytef*>(bytes);
    z.avail_in = static_cast<uInt>(length);
    const uLong startTotal = z.total_out;
    int status = Z_OK;
    do {
        std::size_t produced = z.total_out - startTotal;
        if (produced >= out.size()) out.resize(out.size() + step);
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
    out.resize(z.total_out - startTotal);
    return Data(std::move(out));
}

std::optional<Data> KXDataCompressor::compressDataError(const Data& data, Ref<Error>* error) {
    auto c = compressor();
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
    auto fail = [error](Ref<Error> e) {
        if (error) *error = std::move(e);
        return false;
    };
    if (!plat::FileManager::writeData(Data(), destinationPath, false)) {
        return fail(compressionError("Compression of " + sourcePath + " failed because we were to create a file at " +
                                     destinationPath));
    }
    if (!plat::FileManager::fileExistsAtPath(sourcePath)) {
        return fail(compressionError("Compression of " + sourcePath + " failed the file does not exist"));
    }
    auto input = plat::InputStream::withFileAtPath(sourcePath);
    auto output = plat::OutputStream::toFileAtPath(destinationPath, false);
    input->open();
    output->open();
    auto c = compressor();

    auto readChunk = [&](std::vector<std::uint8_t>& buf) -> std::int64_t {
        buf.resize(kFileChunkSize);
        const std::int64_t n = input->read(buf.data(), buf.size());
        buf.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return input->status() == plat::StreamStatus::Error ? -1 : n;
    };
    auto readFailed = [&] {
        c->closeStream();
        return fail(compressionError(
            "Compression of " + sourcePath + " failed because we were unable to read from the source data file",
            input->error()));
    };

    // The next chunk is read before the current one is compressed, so the last chunk finishes
    // the gzip member even when the file's size is a whole number of chunks.
    std::vector<std::uint8_t> current, next;
    if (readChunk(current) < 0) return readFailed();
    while (c->streamReady() && !current.empty()) {
        if (readChunk(next) < 0) return readFailed();
        Ref<Error> e;
        auto out = c->compressBytesLengthErrorShouldFinish(current.data(), current.size(), &e, next.empty());
        if (e) {
            c->closeStream();
            return fail(e);
        }
        if (out && !out->empty()) output->write(out->bytes(), out->size());
        if (output->status() == plat::StreamStatus::Error) {
            c->closeStream();
            return fail(compressionError("Compression of " + sourcePath +
                                             " failed because we were unable to write to the destination data file at " +
                                             destinationPath,
                                         output->error()));
        }
        current.swap(next);
    }
    input->close();
    output->close();
    if (auto e = c->closeStream()) return fail(e);
    return true;
}

}  // namespace kx
