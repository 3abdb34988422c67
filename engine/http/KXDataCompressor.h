#pragma once
// Deflates bytes into the gzip format: chunk by chunk on one stream, a whole buffer at once,
// or from one file into another in 256 KiB chunks. Errors are in "KXHTTPRequestErrorDomain"
// with code 11. One thread uses an object at a time.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/runtime/Object.h"

namespace kx {

class Error;

class KXDataCompressor : public Object {
public:
    static const Class& staticClass();
    const Class& classInfo() const override { return staticClass(); }

    static constexpr std::size_t kFileChunkSize = 262144;

    // A new compressor with its stream set up.
    static Ref<KXDataCompressor> compressor();

    KXDataCompressor();
    ~KXDataCompressor() override;

    bool streamReady() const { return streamReady_; }
    // Null on success (and when already set up).
    Ref<Error> setupStream();
    // Null on success (and when not set up).
    Ref<Error> closeStream();

    // The compressed bytes this call produced; absent for no input (without error) and on an
    // error (stored in `error` when given). `shouldFinish` ends the gzip member.
    std::optional<Data> compressBytesLengthErrorShouldFinish(const std::uint8_t* bytes, std::size_t length,
                                                             Ref<Error>* error, bool shouldFinish);
    // The whole buffer as one gzip member; absent for an empty buffer or on an error.
    static std::optional<Data> compressDataError(const Data& data, Ref<Error>* error);
    // Compresses the source file into the destination file (created or emptied). On failure
    // the partly written destination stays.
    static bool compressDataFromFileToFileError(const std::string& sourcePath, const std::string& destinationPath,
                                                Ref<Error>* error);

    struct Stream;

private:
    bool streamReady_ = false;
    std::unique_ptr<Stream> stream_;
};

}  // namespace kx
