#pragma once
// Files and folders. Failures come back as errors in "NSCocoaErrorDomain" (the platform's
// file codes) wrapping the system's "NSPOSIXErrorDomain" error; nothing here throws.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/Value.h"

namespace kx {
class Error;
}

namespace plat {

struct FileAttributes {
    std::uint64_t size = 0;
    kx::Date modificationDate;
    kx::Date accessDate;
    bool isDirectory = false;
};

class FileManager {
public:
    // Codes of "NSCocoaErrorDomain" used here.
    static constexpr std::int64_t kNoSuchFileError = 4;
    static constexpr std::int64_t kReadUnknownError = 256;
    static constexpr std::int64_t kReadNoPermissionError = 257;
    static constexpr std::int64_t kReadNoSuchFileError = 260;
    static constexpr std::int64_t kReadTooLargeError = 263;
    static constexpr std::int64_t kWriteUnknownError = 512;
    static constexpr std::int64_t kWriteNoPermissionError = 513;
    static constexpr std::int64_t kWriteFileExistsError = 516;
    static constexpr std::int64_t kWriteOutOfSpaceError = 640;
    static constexpr std::int64_t kWriteVolumeReadOnlyError = 642;

    // Symbolic links are followed.
    static bool fileExistsAtPath(const std::string& path, bool* isDirectory = nullptr);
    static std::optional<FileAttributes> attributesOfItemAtPath(const std::string& path,
                                                                kx::Ref<kx::Error>* error = nullptr);

    // With intermediates, an existing folder is success; without, it is an error.
    [[nodiscard]] static bool createDirectoryAtPath(const std::string& path, bool withIntermediateDirectories,
                                                    kx::Ref<kx::Error>* error = nullptr);
    // Files, links and whole folder trees. A missing item is an error.
    [[nodiscard]] static bool removeItemAtPath(const std::string& path, kx::Ref<kx::Error>* error = nullptr);
    // Refuse an existing destination. A move across file systems copies, then removes.
    [[nodiscard]] static bool moveItemAtPath(const std::string& from, const std::string& to,
                                             kx::Ref<kx::Error>* error = nullptr);
    // Puts the file `from` in the place of `to` in one step, replacing what is there: a reader
    // sees the old file or the new one. Across file systems it is copied beside `to` first. On
    // failure whatever was at `to` stays as it was.
    [[nodiscard]] static bool replaceItemAtPath(const std::string& from, const std::string& to,
                                                kx::Ref<kx::Error>* error = nullptr);
    [[nodiscard]] static bool copyItemAtPath(const std::string& from, const std::string& to,
                                             kx::Ref<kx::Error>* error = nullptr);
    // Names (no "." or ".."), sorted.
    static std::optional<std::vector<std::string>> contentsOfDirectoryAtPath(
        const std::string& path, kx::Ref<kx::Error>* error = nullptr);

    static std::optional<kx::Data> contentsAtPath(const std::string& path, kx::Ref<kx::Error>* error = nullptr);
    // The same, also giving the attributes the file had when it was opened (no extra call).
    // With `keepAccessDate` the read leaves the file's access date alone where the system
    // allows (a file of this user's): for callers that keep that date themselves, whose own
    // mark would otherwise make the system write it again at the next read.
    // `admit`, when given, sees the file's path as opened, every link followed, before a byte
    // is read; a file it refuses is not read (a permission error). Checking the file opened
    // rather than its name leaves no moment for a link to be swapped in between.
    static std::optional<kx::Data> contentsAtPath(const std::string& path, kx::Ref<kx::Error>* error,
                                                  FileAttributes& attributes, bool keepAccessDate = false,
                                                  bool (*admit)(const std::string& opened) = nullptr,
                                                  std::uint64_t limit = UINT64_MAX);
    // At most `limit` bytes: a longer file, or one without end (a device, a pipe), is read no
    // further than that and gives the file-too-large error (kReadTooLargeError).
    static std::optional<kx::Data> contentsAtPathWithin(const std::string& path, std::uint64_t limit,
                                                        kx::Ref<kx::Error>* error = nullptr);

    // Atomically: the bytes go to a temporary file in the target's folder, are flushed to disk
    // and renamed over the target, so a reader sees the old file or the new one, never a part.
    // `mode` is the new file's permission bits.
    // Every write here answers whether it happened: a caller that drops the answer tells its
    // own caller of a save that may not be there.
    [[nodiscard]] static bool writeData(const kx::Data& data, const std::string& path, bool atomically,
                                        kx::Ref<kx::Error>* error = nullptr, unsigned mode = 0644);

    // The platform's file error for an errno value.
    static kx::Ref<kx::Error> errorFor(int err, bool writing, const std::string& path);

    // Removes what an atomic write or copy cut short by the end of its process left: the
    // temporary siblings under the folder, at any depth, made before this process started
    // (a write of this process is never touched). Returns how many went.
    static std::size_t removeStaleTemporarySiblings(const std::string& folder);

    // Told of every file put in place (its path): written by writeData, moved or copied to,
    // or named by a writer of its own that says so through noteWrite (a database, say). It is
    // called on the writing thread; null stops the reports. Whoever watches a run (the runner's
    // trace) sets it before the application starts.
    using WriteObserver = void (*)(const std::string& path);
    static void setWriteObserver(WriteObserver observer);
    static void noteWrite(const std::string& path);

    // Writes that fail on demand, for tests of what a full disk does: the writes to a path
    // starting with `prefix` fail with the system's error `err` (ENOSPC, say), the next `times`
    // of them, or every one while `times` is negative, until cleared. A write here is
    // writeData, a folder made, a removal, the destination of a move, copy or replacement, the
    // opening of and every write to a file output stream, and whatever writer of its own asks
    // writeFailureFor before it writes (a database). The file already at the path is left as
    // it was.
    static void failWritesUnder(std::string prefix, int err, int times = -1);
    static void clearWriteFailures();
    // The system's error a write to `path` is to fail with now (it counts as one of the
    // failures asked for), or 0 to go ahead.
    static int writeFailureFor(const std::string& path);
};

}  // namespace plat
