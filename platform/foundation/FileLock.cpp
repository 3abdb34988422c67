#include "platform/foundation/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/ProcessLockWait.h"

namespace plat {

namespace {

int openLockFile(const std::string& path, FileLock::Kind kind) {
    if (kind == FileLock::Kind::Shared) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0 || errno != ENOENT) return fd;
    }
    // Opening it to write (making it) is a write, which a test may have fail as a full or
    // read-only disk would.
    if (const int failure = FileManager::writeFailureFor(path)) {
        errno = failure;
        return -1;
    }
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

// What keeps a reader from a lock file it could read the guarded file without: it is not
// there and cannot be made, or may not be opened, on a home this process cannot write to.
bool readableWithout(int err) { return err == EROFS || err == EACCES || err == EPERM || err == ENOENT; }

}  // namespace

FileLock::FileLock(const std::string& lockPath, Kind kind, const char* what) : path_(lockPath) {
    fd_ = openLockFile(path_, kind);
    if (fd_ < 0) {
        error_ = errno;
        if (kind == Kind::Shared && readableWithout(error_)) {
            error_ = 0;
            held_ = true;
        }
        return;
    }
    int failure = 0;
    auto attempt = [&] {
        while (::flock(fd_, (kind == Kind::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK) failure = errno;
            return false;
        }
        return true;
    };
    held_ = attempt();
    if (!held_ && failure == 0) {
        // Another process holds it: waited for within the bound. A lock the system refuses is
        // not one worth waiting for.
        ProcessLockWait wait(what);
        while (!held_ && failure == 0 && wait.again()) held_ = attempt();
    }
    if (held_) return;
    error_ = failure;
    ::close(fd_);
    fd_ = -1;
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the flock
}

std::string FileLock::reason() const {
    if (held_) return {};
    if (error_ == 0) return "another process holds " + path_;
    return std::string(std::strerror(error_)) + " (" + path_ + ")";
}

}  // namespace plat
