#include "platform/foundation/InputStream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/runtime/Error.h"

namespace plat {

namespace {

kx::Ref<kx::Error> posixError(int err) {
    return kx::Error::make("NSPOSIXErrorDomain", err, std::string(std::strerror(err)));
}

// Status and error shared by both kinds; a mutex because other threads may look at them.
class BasicInputStream : public InputStream {
public:
    StreamStatus status() const override {
        std::lock_guard lock(mutex_);
        return status_;
    }
    kx::Ref<kx::Error> error() const override {
        std::lock_guard lock(mutex_);
        return error_;
    }
    bool hasBytesAvailable() const override {
        std::lock_guard lock(mutex_);
        return status_ == StreamStatus::Open || status_ == StreamStatus::Reading;
    }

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
    bool isReadable() const {
        std::lock_guard lock(mutex_);
        return status_ == StreamStatus::Open || status_ == StreamStatus::Reading;
    }
    bool isEnded() const {
        std::lock_guard lock(mutex_);
        return status_ == StreamStatus::AtEnd;
    }

private:
    mutable std::mutex mutex_;
    StreamStatus status_ = StreamStatus::NotOpen;
    kx::Ref<kx::Error> error_;
};

class DataInputStream final : public BasicInputStream {
public:
    explicit DataInputStream(kx::Data data) : data_(std::move(data)) {}

    void open() override {
        if (status() == StreamStatus::NotOpen) setStatus(StreamStatus::Open);
    }
    void close() override {
        if (status() != StreamStatus::Error) setStatus(StreamStatus::Closed);
    }
    std::int64_t read(std::uint8_t* buffer, std::size_t maxLength) override {
        if (isEnded()) return 0;
        if (!isReadable() || !buffer) return -1;
        const std::size_t n = std::min(maxLength, data_.size() - offset_);
        if (n > 0) std::memcpy(buffer, data_.bytes() + offset_, n);
        offset_ += n;
        if (n == 0 && maxLength > 0) setStatus(StreamStatus::AtEnd);
        return static_cast<std::int64_t>(n);
    }

private:
    kx::Data data_;
    std::size_t offset_ = 0;
};

class FileInputStream final : public BasicInputStream {
public:
    explicit FileInputStream(std::string path) : path_(std::move(path)) {}
    ~FileInputStream() override {
        if (fd_ >= 0) ::close(fd_);
    }

    void open() override {
        if (status() != StreamStatus::NotOpen) return;
        fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            fail(posixError(errno));
            return;
        }
        setStatus(StreamStatus::Open);
    }
    void close() override {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        if (status() != StreamStatus::Error) setStatus(StreamStatus::Closed);
    }
    std::int64_t read(std::uint8_t* buffer, std::size_t maxLength) override {
        if (isEnded()) return 0;
        if (!isReadable() || !buffer) return -1;
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, maxLength);
            if (n < 0) {
                if (errno == EINTR) continue;
                fail(posixError(errno));
                return -1;
            }
            if (n == 0 && maxLength > 0) setStatus(StreamStatus::AtEnd);
            return n;
        }
    }

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace

std::shared_ptr<InputStream> InputStream::withData(kx::Data data) {
    return std::make_shared<DataInputStream>(std::move(data));
}

std::shared_ptr<InputStream> InputStream::withFileAtPath(std::string path) {
    return std::make_shared<FileInputStream>(std::move(path));
}

}  // namespace plat
