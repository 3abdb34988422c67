#pragma once
// A lock across processes on a file that each of them reads whole and writes whole (the
// keychain, the preferences): an flock on a lock file of its own beside it, shared to read,
// exclusive to read, change and write back. Every hold opens the lock file anew, and holds
// through different opens exclude one another whether they are in this process or in another,
// so threads need no lock of their own for it. A lock another process holds is waited for only
// within the bound of ProcessLockWait.h.
//
// Reading never needs write access: a shared hold opens the lock file for reading, and where
// the lock file is not there and cannot be made (a read-only home) the read goes ahead without
// it, which is safe because every writer puts the whole file in place in one step.
#include <string>

namespace plat {

class FileLock {
public:
    enum class Kind { Shared, Exclusive };

    // `what` names the lock in a wait's report: a literal, or text that outlives the hold.
    FileLock(const std::string& lockPath, Kind kind, const char* what);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Whether the caller may go on: the lock is held, or, for a shared hold, not needed.
    bool held() const { return held_; }
    // Not held because another process held it past the bound.
    bool busy() const { return !held_ && error_ == 0; }
    // Not held because the system refused the lock file: its error (errno), else 0.
    int error() const { return error_; }
    // Why it is not held, in words: the system's reason ("Read-only file system") with the lock
    // file's path, or that another process holds it.
    std::string reason() const;

private:
    std::string path_;
    int fd_ = -1;
    bool held_ = false;
    int error_ = 0;
};

}  // namespace plat
