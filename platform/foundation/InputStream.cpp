/*
 * Two byte sources behind InputStream's factories: bytes held in memory and a file descriptor of
 * the system. Both take their status and error handling from BasicStream, and both reads go
 * through the same order of tests: the end answers 0, then a stream that is not readable or a null
 * buffer answers -1, and only then are bytes copied. A file is opened in open(), so a bad path
 * shows there and not in the factory.
 */
#include "platform/foundation/InputStream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/foundation/BasicStream.h"

namespace plat {

namespace {

class BasicInputStream : public BasicStream<InputStream> {
public:
    bool hasBytesAvailable() const override { return isReadable(); }

protected:
    bool isReadable() const { return isOpenOr(StreamStatus::Reading); }
    bool isEnded() const { return status() == StreamStatus::AtEnd; }
};

class DataInputStream final : public BasicInputStream {
public:
    explicit DataInputStream(kx::Data data) : data_(std::move(data)) {}

    void open() override { markOpen(); }
    void close() override { markClosed(); }
    std::int64_t read(std::uint8_t* buffer, std::size_t maxLength) override {
        if (isEnded()) return 0;
        if (!isReadable() || !buffer) return -1;
        // Never more than what is left, so offset_ cannot pass the size. With 5 bytes and a
        // maxLength of 4 the reads give 4, 1 and then 0.
        const std::size_t n = std::min(maxLength, data_.size() - offset_);
        if (n > 0) std::memcpy(buffer, data_.bytes() + offset_, n);
        offset_ += n;
        // The end is marked by the read that finds nothing, not by the one that takes the last
        // byte. A request for 0 bytes also copies nothing but says nothing about the end, hence
        // the second test.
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
        // A second open would overwrite fd_ and leak the descriptor it held.
        if (status() != StreamStatus::NotOpen) return;
        // A NUL would cut the path short at the system call: such a path names no file.
        fd_ = path_.find('\0') != std::string::npos ? (errno = EINVAL, -1) : ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            fail(posixError(errno));
            return;
        }
        setStatus(StreamStatus::Open);
    }
    void close() override {
        if (fd_ >= 0) {
            ::close(fd_);
            // Keeps the destructor, or a second close, from closing a number the system may have
            // given to another file by then.
            fd_ = -1;
        }
        markClosed();
    }
    std::int64_t read(std::uint8_t* buffer, std::size_t maxLength) override {
        if (isEnded()) return 0;
        if (!isReadable() || !buffer) return -1;
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, maxLength);
            if (n < 0) {
                // A signal came before any byte was read; the call is simply made again.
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
