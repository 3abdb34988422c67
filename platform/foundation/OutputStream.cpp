#include "platform/foundation/OutputStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "platform/foundation/BasicStream.h"
#include "platform/foundation/FileManager.h"
#include "platform/runtime/Lock.h"

namespace plat {

namespace {

class BasicOutputStream : public BasicStream<OutputStream> {
public:
    bool hasSpaceAvailable() const override { return isWritable(); }

protected:
    bool isWritable() const { return isOpenOr(StreamStatus::Writing); }
};

class MemoryOutputStream final : public BasicOutputStream {
public:
    void open() override { markOpen(); }
    void close() override { markClosed(); }
    std::int64_t writeBytes(const std::uint8_t* buffer, std::size_t length) override {
        if (!isWritable() || (!buffer && length > 0)) return -1;
        std::lock_guard lock(mutex_);
        bytes_.insert(bytes_.end(), buffer, buffer + length);
        return static_cast<std::int64_t>(length);
    }
    kx::Data data() const override {
        std::lock_guard lock(mutex_);
        return kx::Data(bytes_);
    }

private:
    mutable plat::Mutex mutex_;  // like the status, the bytes may be looked at from another thread
    std::vector<std::uint8_t> bytes_;
};

class FileOutputStream final : public BasicOutputStream {
public:
    FileOutputStream(std::string path, bool append) : path_(std::move(path)), append_(append) {}
    ~FileOutputStream() override {
        if (fd_ >= 0) ::close(fd_);
    }

    void open() override {
        if (status() != StreamStatus::NotOpen) return;
        // What was there is cut only where there is something to cut. A truncation marks the file
        // as one being replaced, even an empty one (a temporary file made beforehand, as every
        // download's is), and ext4 then writes all of it out to the disk as it is closed: the
        // close of a 1 GiB download waited a third of a second and more for it.
        const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append_ ? O_APPEND : 0);
        // A NUL would cut the path short at the system call: such a path names no file.
        if (const int failure = FileManager::writeFailureFor(path_)) {
            fail(posixError(failure));
            return;
        }
        fd_ = path_.find('\0') != std::string::npos ? (errno = EINVAL, -1) : ::open(path_.c_str(), flags, 0644);
        if (fd_ < 0) {
            fail(posixError(errno));
            return;
        }
        struct stat st {};
        if (!append_ && (::fstat(fd_, &st) != 0 || (S_ISREG(st.st_mode) && st.st_size > 0 && ::ftruncate(fd_, 0) != 0))) {
            const int failure = errno;
            ::close(fd_);
            fd_ = -1;
            fail(posixError(failure));
            return;
        }
        setStatus(StreamStatus::Open);
    }
    void close() override {
        if (fd_ >= 0) {
            if (::close(fd_) != 0 && status() != StreamStatus::Error) {
                fd_ = -1;
                fail(posixError(errno));
                return;
            }
            fd_ = -1;
        }
        markClosed();
    }
    std::int64_t writeBytes(const std::uint8_t* buffer, std::size_t length) override {
        if (!isWritable() || (!buffer && length > 0)) return -1;
        if (const int failure = FileManager::writeFailureFor(path_)) {
            fail(posixError(failure));
            return -1;
        }
        std::size_t done = 0;
        while (done < length) {
            const ssize_t n = ::write(fd_, buffer + done, length - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                fail(posixError(errno));
                return -1;
            }
            done += static_cast<std::size_t>(n);
        }
        return static_cast<std::int64_t>(done);
    }
    kx::Data data() const override { return {}; }

private:
    std::string path_;
    bool append_;
    int fd_ = -1;
};

}  // namespace

std::shared_ptr<OutputStream> OutputStream::toMemory() { return std::make_shared<MemoryOutputStream>(); }

std::shared_ptr<OutputStream> OutputStream::toFileAtPath(std::string path, bool append) {
    return std::make_shared<FileOutputStream>(std::move(path), append);
}

}  // namespace plat
