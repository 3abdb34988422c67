#pragma once
// How large a body a peer may send, by what the body is for. The bound holds where the bytes
// arrive, whatever they are written to (memory or a file), on the wire and once inflated, and
// again when a body written to a file is read back: a server (or a file) that never ends, one
// that declares gigabytes, and a small compressed body that inflates to gigabytes all stop at it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/Value.h"

namespace plat {
class Image;
}

namespace kx {

class Data;
class Error;

enum class KXBodyPurpose : std::uint8_t {
    Resource,       // a resource by id or URL with no narrower use (the default)
    DataSource,     // a data source's feed
    Configuration,  // a configuration, its registry or its update
    Image,          // an image
    Script,         // a script a page or a screen runs
    ProxyScript,    // a proxy auto-configuration script
    SyncUpload,     // what a peer uploads to the sync screen
    PushPayload,    // a notification's payload and the push registration's answer
    KeptDownload,   // a download the configuration keeps on disk: bounded by the disk's free space
};

namespace KXBodyBounds {

// The table's bound for the purpose; for KeptDownload the free space of `folder`'s disk (less a
// reserve left for everything else). A body bound for a file is also held to that free space,
// whatever its purpose.
std::uint64_t limitFor(KXBodyPurpose purpose, const std::string& folder = {});
// The bound for reading such a body whole into memory: the table's, and never more than the
// most any body kept in memory may hold.
std::uint64_t readLimitFor(KXBodyPurpose purpose);
// The most a body of the purpose may make once decoded (an image's bitmap), 0 where the table
// sets none: a few hundred bytes may declare a picture of gigabytes.
std::uint64_t decodedLimitFor(KXBodyPurpose purpose);
// An image decoded from `data` within the image's decoded bound; a picture whose declared bitmap
// passes it is refused before a pixel is decoded, with a line naming `source` and the bound.
// `tooLarge` (when given) tells whether it was refused for that.
Ref<plat::Image> imageFromData(const Data& data, const std::string& source, double scale = 1,
                               bool* tooLarge = nullptr);
// Whether a file read failed for passing its limit.
bool isTooLarge(const Ref<Error>& error);
// What the body is for, in words ("a data source").
std::string_view nameOf(KXBodyPurpose purpose);
// Free bytes of the disk holding `folder` (its nearest existing ancestor).
std::uint64_t freeSpace(const std::string& folder);
// What a body may take of them: all but the reserve, or half of them on a disk with less than
// twice the reserve free.
std::uint64_t usableFreeSpace(const std::string& folder);
constexpr std::uint64_t kDiskReserve = std::uint64_t{64} << 20;
// Tests' free space in place of every disk's; nothing for the disks' own.
void setFreeSpaceForTesting(std::optional<std::uint64_t> bytes);

// Logs the line that names the source and the bound, and gives the request's error:
// `declared` when a declared length passed the bound (refused before a byte was read), else a
// body that passed it and was cut there.
// The error's code is `code`: a compressed body that inflates past the bound is a compression error.
// A body bound for a file in `folder` whose bound the disk set says the disk's free space.
Ref<Error> refuse(KXBodyPurpose purpose, std::uint64_t limit, const std::string& source, bool declared,
                  std::uint64_t length, int code, const std::string& folder = {});

// The same for a file read back within the bound: the line names the file.
Ref<Error> refuseFile(KXBodyPurpose purpose, std::uint64_t limit, const std::string& path);

}  // namespace KXBodyBounds

}  // namespace kx
