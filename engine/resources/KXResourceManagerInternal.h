#pragma once
// What the resource manager's files share: the cache folders, where downloads wait, the
// connection's state and the texts of errors.
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "platform/runtime/Error.h"
#include "platform/runtime/Value.h"

namespace kx::resourcemanager {

inline constexpr const char* kCacheFolder = "kxcache";
inline constexpr const char* kPermanentCacheFolder = "kxcache_perm";

int internetStatus();

// The home's folders by name: asking the home for each folder would create it on every call,
// and these are asked for on every load. The cache folders are made where files are written.
std::string cacheFolderPath(const char* folder);

// Where a download is written until it is known to be good; never a cached copy's path.
std::string downloadsFolder();

// What a cached file takes of the disk, which is what the cache's bound holds: its blocks, and
// its entry in the folder, so that thousands of small files count for the disk they fill, not
// for the few bytes they hold.
inline constexpr std::int64_t kFileEntryBytes = 512;
inline std::int64_t diskFootprint(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_blocks) * 512 + kFileEntryBytes;
}

std::string describeError(const Ref<Error>& error);
Value failureReason(const Ref<Error>& error);

// The images downloaded in the background for the main thread are forgotten: the ids they were
// asked by may name other resources now.
void forgetArrivedImages();

// What servers said of copies is forgotten, so that the next question about one asks again (a
// host living one application's life after another in one process).
void forgetChangeAnswers();

}  // namespace kx::resourcemanager
