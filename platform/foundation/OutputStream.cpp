#include "platform/foundation/OutputStream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/runtime/Error.h"

namespace plat {

namespace {

kx::Ref<kx::Error> posixError(int err) {
    return kx::Error::make("NSPOSIXErrorDomain", err, std::string(std::strerror(err)));
}

class BasicOutputStream : public OutputStream {
public:
    StreamStatus status() const override {
        std::lock_guard lock(mutex_);
        return status_;
    }
    kx::Ref<kx::Error> error() const override {
        std::lock_guard lock(mutex_);
        return error_;
    }
    bool hasSpaceAvailable() const override { return isWritable(); }

protected:
    void setStatus(StreamStatus s) {
        std::lock_guard lock(mutex_);
        status_ = s;
    }
    void fail(kx::Ref<kx::Error> e) {
        std::lock_guard lock(mutex_);
        status_ = StreamStatus::Error;
        error_ = std::move(e);
    }
    bool isWritable() const {
        std::lock_guard lock(mutex_);
        return status_ == StreamStatus::Open || status_ == StreamStatus::Writing;
    }

    mutable std::mutex mutex_;

private:
    StreamStatus status_ = StreamStatus::NotOpen;
    kx::Ref<kx::Error> error_;
};

class MemoryOutputStream final : public BasicOutputStream {
public:
    void open() override {
        if (status() == StreamStatus::NotOpen) setStatus(StreamStatus::Open);
    }
    void close() override {
        if (status() != StreamStatus::Error) setStatus(StreamStatus::Closed);
    }
    std::int64_t write(const std::uint8_t* buffer, std::size_t length) override {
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
        const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append_ ? O_APPEND : O_TRUNC);
        fd_ = ::open(path_.c_str(), flags, 0644);
        if (fd_ < 0) {
            fail(posixError(errno));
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
        if (status() != StreamStatus::Error) setStatus(StreamStatus::Closed);
    }
    std::int64_t write(const std::uint8_t* buffer, std::size_t length) override {
        if (!isWritable() || (!buffer && length > 0)) return -1;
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
