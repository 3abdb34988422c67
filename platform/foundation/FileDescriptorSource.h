#pragma once
// An input source on a file descriptor (socket, pipe, eventfd): its callback runs on its run
// loop's thread while the descriptor is readable or writable and the source is interested in
// that. Interest is level-triggered: a writer that has nothing to send turns writable interest
// off. A hang-up or error is reported as every event the source is interested in, so that the
// owner's next read or write meets it. The source does not own the descriptor; invalidate it
// (or take it off its run loop) before closing the descriptor.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/runtime/Lock.h"

namespace plat {

class RunLoop;

class FileDescriptorSource {
public:
    enum Event : unsigned { Readable = 1u, Writable = 2u };
    using Callback = std::function<void(FileDescriptorSource& source, unsigned events)>;

    FileDescriptorSource(int fd, unsigned interest, Callback callback);
    FileDescriptorSource(const FileDescriptorSource&) = delete;
    FileDescriptorSource& operator=(const FileDescriptorSource&) = delete;

    int fd() const { return fd_; }
    unsigned interest() const;
    // Changes which events call back; safe from any thread.
    void setInterest(unsigned events);

    void invalidate();
    bool isValid() const;

private:
    friend class RunLoop;

    bool attach(const std::shared_ptr<RunLoop>& loop);

    const int fd_;
    mutable plat::Mutex mutex_;
    // Read without the lock by the loop before every wait; changed under it.
    std::atomic<unsigned> interest_;
    std::atomic<bool> valid_{true};
    std::shared_ptr<const Callback> callback_;
    std::weak_ptr<RunLoop> loop_;
};

}  // namespace plat
