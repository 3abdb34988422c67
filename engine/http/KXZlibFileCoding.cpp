/*
 * Codes one file into another chunk by chunk and builds the errors that both directions report.
 * The loop opens the two streams and drives the coder through its callbacks: a ready check, setup
 * when needed, one call for each chunk, then close. A failure after setup closes the coder's
 * stream before the error is handed back.
 */
#include "engine/http/KXZlibFileCoding.h"

#include <vector>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/InputStream.h"
#include "platform/foundation/OutputStream.h"
#include "platform/runtime/Error.h"

namespace kx::zlibcoding {

namespace {

constexpr const char* kErrorDomain = "KXHTTPRequestErrorDomain";
constexpr std::int64_t kCompressionErrorCode = 11;

}  // namespace

Ref<Error> codingError(std::string text, Ref<Error> underlying) {
    return Error::make(kErrorDomain, kCompressionErrorCode, std::move(text), std::move(underlying));
}

Ref<Error> statusError(std::string_view operation, int status) {
    return codingError(std::string(operation) + " of data failed with code " + std::to_string(status));
}

bool codeFileToFile(const FileCoder& coder, const std::string& sourcePath, const std::string& destinationPath,
                    Ref<Error>* error) {
    const std::string prefix = std::string(coder.operation) + " of " + sourcePath;
    auto fail = [error](Ref<Error> e) {
        if (error) *error = std::move(e);
        return false;
    };
    // This empties the destination before the source is looked at, so the two paths must differ,
    // and a missing source still leaves an empty destination behind.
    if (!plat::FileManager::writeData(Data(), destinationPath, false)) {
        return fail(codingError(prefix + " failed because we were to create a file at " + destinationPath));
    }
    if (!plat::FileManager::fileExistsAtPath(sourcePath)) {
        return fail(codingError(prefix + " failed the file does not exist"));
    }
    auto input = plat::InputStream::withFileAtPath(sourcePath);
    auto output = plat::OutputStream::toFileAtPath(destinationPath, false);
    input->open();
    output->open();

    // Shrinks the buffer to the bytes read, so an empty buffer means the end. A stream in its
    // error state gives -1 whatever read returned.
    auto readChunk = [&](std::vector<std::uint8_t>& buf) -> std::int64_t {
        buf.resize(coder.chunkSize);
        const std::int64_t n = input->read(buf.data(), buf.size());
        buf.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return input->status() == plat::StreamStatus::Error ? -1 : n;
    };
    auto failClosing = [&](Ref<Error> e) {
        coder.closeStream();
        return fail(std::move(e));
    };
    auto readFailed = [&] {
        return failClosing(
            codingError(prefix + " failed because we were unable to read from the source data file", input->error()));
    };

    // A stream zlib could not set up would code nothing and look like an empty success.
    if (!coder.streamReady()) {
        if (auto e = coder.setupStream()) return fail(std::move(e));
    }

    // The next chunk is read before the current one is coded, so the coder knows the last
    // chunk even when the file's size is a whole number of chunks.
    std::vector<std::uint8_t> current, next;
    // An empty source skips the loop and leaves the destination empty. With chunks of 4, an 8-byte
    // file is coded as 4 bytes, then 4 bytes marked last.
    if (readChunk(current) < 0) return readFailed();
    // The loop also stops once the coder is no longer ready, even with source bytes left.
    while (coder.streamReady() && !current.empty()) {
        if (readChunk(next) < 0) return readFailed();
        Ref<Error> e;
        auto out = coder.codeChunk(current.data(), current.size(), next.empty(), &e);
        if (e) return failClosing(e);
        // A chunk may give no output yet, which counts as written.
        const bool written = !out || out->empty() || output->write(out->bytes(), out->size()) >= 0;
        if (!written || output->status() == plat::StreamStatus::Error) {
            return failClosing(codingError(
                prefix + " failed because we were unable to write to the destination data file at " + destinationPath,
                output->error()));
        }
        // The chunk read ahead becomes the current one, and the old buffer is reused.
        current.swap(next);
    }
    input->close();
    output->close();
    if (auto e = coder.closeStream()) return fail(e);
    return true;
}

}  // namespace kx::zlibcoding
