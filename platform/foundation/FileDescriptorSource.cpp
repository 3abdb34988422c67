#include "platform/foundation/FileDescriptorSource.h"

#include "platform/foundation/RunLoop.h"

namespace plat {

FileDescriptorSource::FileDescriptorSource(int fd, unsigned interest, Callback callback)
    : fd_(fd), interest_(interest), callback_(std::make_shared<const Callback>(std::move(callback))) {}

unsigned FileDescriptorSource::interest() const { return interest_.load(); }

void FileDescriptorSource::setInterest(unsigned events) {
    std::shared_ptr<RunLoop> loop;
    {
        std::lock_guard lock(mutex_);
        if (interest_.load() == events) return;
        interest_.store(events);
        loop = loop_.lock();
    }
    // A loop asleep in epoll_wait must pick up the new interest; on its own thread the loop
    // brings its watches up to date before it next waits.
    if (loop && !loop->isCurrent()) loop->wakeUp();
}

bool FileDescriptorSource::isValid() const { return valid_.load(); }

bool FileDescriptorSource::attach(const std::shared_ptr<RunLoop>& loop) {
    std::lock_guard lock(mutex_);
    auto current = loop_.lock();
    if (current && current != loop) return false;
    loop_ = loop;
    return true;
}

void FileDescriptorSource::invalidate() {
    std::shared_ptr<RunLoop> loop;
    std::shared_ptr<const Callback> callback;
    {
        std::lock_guard lock(mutex_);
        if (!valid_) return;
        valid_ = false;
        callback.swap(callback_);
        loop = loop_.lock();
    }
    // The loop may hold the last reference to this source: touch nothing after this call.
    if (loop) loop->forgetFileSource(this);
}

}  // namespace plat
