#include "engine/http/KXBodyBounds.h"
#include "engine/http/KXMadeBounds.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "engine/foundation/KXLog.h"
#include "engine/http/KXHTTPRequest.h"
#include "engine/http/KXHTTPRequestShared.h"
#include "platform/foundation/FileManager.h"
#include "platform/graphics/Image.h"
#include "platform/runtime/Error.h"

namespace kx::KXBodyBounds {

namespace {

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

struct Row {
    KXBodyPurpose purpose;
    std::string_view name;
    std::uint64_t limit;        // 0: the disk's free space alone
    std::uint64_t decoded = 0;  // what the body may make once decoded; 0: no decoded bound
    std::uint64_t madeItems = 0;  // values a reader may make of it; 0: no bound on values
};

// Each bound leaves room for the largest body of its kind an application is seen to use, and
// keeps what a hostile peer can make the process hold (a feed is parsed whole, an image decoded
// whole) well inside a phone's memory.
constexpr Row kTable[] = {
    {KXBodyPurpose::Resource, "a resource", KXHTTPRequest::kMaximumBodySizeInMemory},
    // A document is read whole into values: a list of 100,000 records of twenty fields is two
    // million values and some hundred megabytes, where twenty million empty objects in 60 MB of
    // text made more than two gigabytes.
    {KXBodyPurpose::DataSource, "a data source", 64 * MiB, 512 * MiB, 8 * MiB},
    // A configuration is read whole into values too, and a downloaded one is anyone's on the way.
    {KXBodyPurpose::Configuration, "a configuration", 16 * MiB, 256 * MiB, 4 * MiB},
    // A picture is decoded whole into 4 bytes a pixel: 128 MiB is 8192 x 4096 pixels.
    {KXBodyPurpose::Image, "an image", 32 * MiB, 128 * MiB},
    {KXBodyPurpose::Script, "a script", 8 * MiB},
    {KXBodyPurpose::ProxyScript, "a proxy script", 1 * MiB},
    {KXBodyPurpose::SyncUpload, "a sync upload", 64 * MiB},
    // A notification is one command and its parameters, a few dozen values; a megabyte of empty
    // lists makes a third of a million of them.
    {KXBodyPurpose::PushPayload, "a push payload", 1 * MiB, 16 * MiB, 64 * 1024},
    {KXBodyPurpose::KeptDownload, "a download kept on disk", 0},
};

const Row& rowOf(KXBodyPurpose purpose) {
    for (const Row& row : kTable)
        if (row.purpose == purpose) return row;
    return kTable[0];
}

}  // namespace

std::string_view nameOf(KXBodyPurpose purpose) { return rowOf(purpose).name; }

namespace {
// Tests' free space in place of the disk's; all ones for none.
std::atomic<std::uint64_t> freeSpaceForTesting{UINT64_MAX};
}  // namespace

void setFreeSpaceForTesting(std::optional<std::uint64_t> bytes) { freeSpaceForTesting = bytes.value_or(UINT64_MAX); }

std::uint64_t freeSpace(const std::string& folder) {
    if (const std::uint64_t given = freeSpaceForTesting.load(); given != UINT64_MAX) return given;
    std::string path = folder.empty() ? std::string("/") : folder;
    struct statvfs st {};
    // The folder may not exist yet (a destination's folder is made when the first byte comes):
    // its nearest existing ancestor is on the same disk.
    while (::statvfs(path.c_str(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) return 0;
        auto slash = path.find_last_of('/');
        if (slash == std::string::npos || path == "/") return 0;
        path = slash == 0 ? std::string("/") : path.substr(0, slash);
    }
    return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

std::uint64_t usableFreeSpace(const std::string& folder) {
    // A body leaves the reserve free for everything else, or, on a disk with less than twice the
    // reserve free (a phone with 40 MB free is common), half of what is free: a small body still
    // loads there, and no body of unknown size fills the disk.
    const std::uint64_t free = freeSpace(folder);
    return free - std::min(kDiskReserve, free / 2);
}

std::uint64_t limitFor(KXBodyPurpose purpose, const std::string& folder) {
    const std::uint64_t table = rowOf(purpose).limit;
    if (folder.empty()) return table ? table : usableFreeSpace(folder);
    const std::uint64_t disk = usableFreeSpace(folder);
    return table ? std::min(table, disk) : disk;
}

std::uint64_t readLimitFor(KXBodyPurpose purpose) {
    return std::min(limitFor(purpose), KXHTTPRequest::kMaximumBodySizeInMemory);
}

std::uint64_t decodedLimitFor(KXBodyPurpose purpose) { return rowOf(purpose).decoded; }

namespace {
// Tests' bounds in place of the table's, by purpose; 0 items for none.
constexpr std::size_t kPurposes = 16;
std::atomic<std::uint64_t> madeItemsForTesting[kPurposes];
std::atomic<std::uint64_t> madeBytesForTesting[kPurposes];
}  // namespace

plat::MadeBound madeBoundFor(KXBodyPurpose purpose) {
    const Row& row = rowOf(purpose);
    const auto at = static_cast<std::size_t>(purpose) % kPurposes;
    if (const std::uint64_t items = madeItemsForTesting[at].load()) {
        return plat::MadeBound(items, madeBytesForTesting[at].load());
    }
    return plat::MadeBound(row.madeItems ? row.madeItems : UINT64_MAX, row.decoded ? row.decoded : UINT64_MAX);
}

void setMadeBoundForTesting(KXBodyPurpose purpose, std::uint64_t items, std::uint64_t bytes) {
    const auto at = static_cast<std::size_t>(purpose) % kPurposes;
    madeBytesForTesting[at] = bytes;
    madeItemsForTesting[at] = items;
}

std::string madeRefusal(KXBodyPurpose purpose, const plat::MadeBound& bound) {
    return "it makes " + bound.passedText() + ", the most for " + std::string(nameOf(purpose));
}

Ref<plat::Image> imageFromData(const Data& data, const std::string& source, double scale, bool* tooLarge) {
    const std::uint64_t limit = decodedLimitFor(KXBodyPurpose::Image);
    std::uint64_t declared = 0;
    Ref<plat::Image> image = plat::Image::fromData(data, scale, limit, &declared);
    if (tooLarge) *tooLarge = !image && declared;
    if (!image && declared) {
        _KXLogVerbose(kKXLogWarning, "Image refused: %@\nReason: its bitmap (%@ bytes) is larger than %@ bytes, the most for %@",
                      Value(source), Value(static_cast<std::int64_t>(std::min<std::uint64_t>(declared, INT64_MAX))),
                      Value(static_cast<std::int64_t>(limit)), Value(std::string("a decoded image")));
    }
    return image;
}

bool isTooLarge(const Ref<Error>& error) {
    return error && error->domain() == "NSCocoaErrorDomain" && error->code() == plat::FileManager::kReadTooLargeError;
}

Ref<Error> refuseFile(KXBodyPurpose purpose, std::uint64_t limit, const std::string& path) {
    const std::string bound = std::to_string(limit) + " bytes, the most for " + std::string(nameOf(purpose));
    _KXLogVerbose(kKXLogWarning, "File not read: %@\nReason: it is larger than %@", Value(path), Value(bound));
    return Error::make("NSCocoaErrorDomain", plat::FileManager::kReadTooLargeError,
                       "The file is larger than " + bound + " (" + path + ")");
}

Ref<Error> refuse(KXBodyPurpose purpose, std::uint64_t limit, const std::string& source, bool declared,
                  std::uint64_t length, int code, const std::string& folder) {
    const std::uint64_t table = rowOf(purpose).limit;
    if (!folder.empty() && (table == 0 || limit < table)) {
        // The disk decided, not the kind of body: the line says how much the disk has.
        const std::string room = std::to_string(freeSpace(folder)) + " bytes are free on the disk, of which a body may take " +
                                 std::to_string(limit);
        if (declared) {
            _KXLogVerbose(kKXLogWarning, "Response refused: %@\nReason: its declared length (%@ bytes) does not fit: %@",
                          Value(source), Value(static_cast<std::int64_t>(std::min<std::uint64_t>(length, INT64_MAX))),
                          Value(room));
            return http::makeError(code, "The response body is declared larger than the disk can take (" + room + "; " +
                                             source + ")");
        }
        _KXLogVerbose(kKXLogWarning, "Response cut: %@\nReason: its body does not fit: %@", Value(source), Value(room));
        return http::makeError(code, "The response body is larger than the disk can take (" + room + "; " + source + ")");
    }
    const std::string bound = std::to_string(limit) + " bytes, the most for " + std::string(nameOf(purpose));
    if (declared) {
        _KXLogVerbose(kKXLogWarning, "Response refused: %@\nReason: its declared length (%@ bytes) is larger than %@",
                      Value(source), Value(static_cast<std::int64_t>(std::min<std::uint64_t>(length, INT64_MAX))),
                      Value(bound));
        return http::makeError(code, "The response body is declared larger than " + bound + " (" + source + ")");
    }
    _KXLogVerbose(kKXLogWarning, "Response cut: %@\nReason: its body is larger than %@", Value(source), Value(bound));
    return http::makeError(code, "The response body is larger than " + bound + " (" + source + ")");
}

}  // namespace kx::KXBodyBounds
