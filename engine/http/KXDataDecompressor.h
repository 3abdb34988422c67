#pragma once
// Inflates gzip or zlib data (the header is detected): chunk by chunk on one stream, a whole
// buffer at once, or from one file into another in 256 KiB chunks. A stream that stops
// before its end is an error, not a complete body: closeStream() reports it, as do the
// whole-buffer and file operations. Data that follows a gzip member is read as the next member,
// as gzip does; anything else after the end is an error. An output limit bounds what a small
// hostile input may expand to. Errors are in "KXHTTPRequestErrorDomain" with code 11.
// One thread uses an object at a time.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/runtime/Object.h"

namespace kx {

class Error;

class KXDataDecompressor : public Object {
public:
    static const Class& staticClass();
    const Class& classInfo() const override { return staticClass(); }

    static constexpr std::size_t kFileChunkSize = 262144;

    // A new decompressor with its stream set up.
    static Ref<KXDataDecompressor> decompressor();

    KXDataDecompressor();
    ~KXDataDecompressor() override;

    bool streamReady() const { return streamReady_; }
    // Null on success (and when already set up).
    Ref<Error> setupStream();
    // Null on success (and when not set up). A stream that was given input but has not
    // reached the end of its data gives "Decompression of data failed with code -5" (zlib's
    // buffer error: the input ended early).
    Ref<Error> closeStream();
    // True once the compressed data's end has been inflated.
    bool reachedStreamEnd() const { return ended_; }

    // The most bytes the stream may produce in all (0, the default: no limit). Past it,
    // inflating fails with "Decompression of data failed: the inflated data is larger than N bytes".
    void setOutputLimit(std::uint64_t bytes) { outputLimit_ = bytes; }
    // Whether inflating failed because the output limit was passed.
    bool passedOutputLimit() const { return passedLimit_; }

    // The inflated bytes this call produced (every byte the input yields, however much it
    // expands); absent for no input (without error) and on an error (stored in `error` when
    // given).
    std::optional<Data> uncompressBytesLengthError(const std::uint8_t* bytes, std::size_t length, Ref<Error>* error);
    // The whole buffer inflated; absent for an empty buffer or on an error, a buffer that
    // stops early included.
    static std::optional<Data> uncompressDataError(const Data& data, Ref<Error>* error, std::uint64_t outputLimit = 0);
    // Inflates the source file into the destination file (created or emptied), producing at
    // most `outputLimit` bytes (0: no limit). On failure the partly written destination stays.
    // `passedLimit`, when given, tells whether a failure was the limit's.
    static bool uncompressDataFromFileToFileError(const std::string& sourcePath, const std::string& destinationPath,
                                                  Ref<Error>* error, std::uint64_t outputLimit = 0,
                                                  bool* passedLimit = nullptr);

    struct Stream;

private:
    bool streamReady_ = false;
    bool ended_ = false;
    bool sawInput_ = false;
    std::uint64_t outputLimit_ = 0;
    bool passedLimit_ = false;
    std::uint64_t produced_ = 0;
    std::unique_ptr<Stream> stream_;
};

}  // namespace kx
