#pragma once
// What the launch sweeps: files a killed process left in the application's folders, and cached
// copies nothing looks for any more. Each returns how many files went.
#include <cstddef>

namespace kx {

// The body files of requests ("tmp/kxhttp-<pid>-<stamp>-<n>") of a process that is gone.
std::size_t removeRequestFilesOfEndedProcesses();
// The unfinished downloads ("tmp/kxdownloads/<pid>-<n>.part") of a process that is gone.
std::size_t removeDownloadsOfEndedProcesses();
// Once for a home: the permanent copies kept under the names used before every name carried its
// digest. Nothing looks for them, and the permanent folder is never trimmed.
std::size_t removePermanentCopiesUnderOldNames();
// Once for a home: the copies whose names held their URL's query (a token, a key), from before
// names left it out. Nothing looks for them.
std::size_t removeCopiesNamedWithTheirQuery();
// At a clean quit: the partial files of startup downloads still under way, which would otherwise
// wait on the disk for the next launch's sweep.
std::size_t removeStartupDownloadsInProgress();

}  // namespace kx
