#include "platform/foundation/Thread.h"

#include <atomic>
#include <system_error>
#include <thread>

#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

namespace plat {

namespace {

thread_local std::string tlsName;

std::atomic<long>& mainId() {
    static std::atomic<long> id{static_cast<long>(::getpid())};
    return id;
}

// The OS limit is 15 bytes plus the terminator; cut on a character boundary so the OS name
// stays valid UTF-8.
std::string osName(const std::string& name) {
    if (name.size() <= 15) return name;
    std::size_t cut = 15;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut);
}

}  // namespace

bool Thread::detach(std::string name, std::function<void()> fn) {
    try {
        std::thread t([name = std::move(name), fn = std::move(fn)]() mutable {
            setCurrentName(std::move(name));
            fn();
        });
        t.detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

std::string Thread::currentName() { return tlsName; }

void Thread::setCurrentName(std::string name) {
    tlsName = std::move(name);
    ::pthread_setname_np(::pthread_self(), osName(tlsName).c_str());
}

bool Thread::isMainThread() { return currentId() == mainThreadId(); }

void Thread::declareMainThread() { mainId().store(currentId()); }

namespace {
// The kernel's id of this thread, asked once per thread. A forked child's only thread asks
// again: it keeps the forking thread's cache but has an id of its own.
thread_local long tlsId = 0;
}  // namespace

long Thread::currentId() {
    if (tlsId == 0) {
        static const bool forkHandled = ::pthread_atfork(nullptr, nullptr, [] { tlsId = 0; }) == 0;
        (void)forkHandled;
        tlsId = static_cast<long>(::gettid());
    }
    return tlsId;
}

long Thread::mainThreadId() { return mainId().load(); }

}  // namespace plat
