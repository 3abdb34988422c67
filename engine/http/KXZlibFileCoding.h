#pragma once
// What the compressor and the decompressor share (not a public header): their errors and the
// file-to-file loop. Both differ only in the zlib call that codes a chunk and in the word
// ("Compression" or "Decompression") that starts their messages.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/Object.h"

namespace kx {

class Error;

namespace zlibcoding {

// An error in "KXHTTPRequestErrorDomain" with code 11.
Ref<Error> codingError(std::string text, Ref<Error> underlying = nullptr);
// "<operation> of data failed with code <status>".
Ref<Error> statusError(std::string_view operation, int status);

struct FileCoder {
    std::string_view operation;  // "Compression" or "Decompression"
    std::size_t chunkSize;
    std::function<bool()> streamReady;
    // Sets the stream up when it is not ready; the zlib error when that fails.
    std::function<Ref<Error>()> setupStream;
    // Codes one chunk of the source; `last` when no data follows it.
    std::function<std::optional<Data>(const std::uint8_t*, std::size_t, bool last, Ref<Error>*)> codeChunk;
    std::function<Ref<Error>()> closeStream;
};

// Codes the source file into the destination file (created or emptied), closing the coder's
// stream at the end or on failure. On failure the partly written destination stays.
bool codeFileToFile(const FileCoder& coder, const std::string& sourcePath, const std::string& destinationPath,
                    Ref<Error>* error);

}  // namespace zlibcoding
}  // namespace kx
