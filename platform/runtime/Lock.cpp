#include "platform/runtime/Lock.h"

#ifndef NDEBUG
#include <dlfcn.h>
#include <pthread.h>
#include <time.h>

#include <cerrno>

#include "platform/foundation/MainThreadWait.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#include <sanitizer/common_interface_defs.h>
#define KX_LOCK_SYMBOLIZER 1
#endif
#endif

namespace plat {

namespace {

// A number of its own for each thread (the address of a thread-local), never 0.
std::uintptr_t threadMark() {
    static thread_local char mark;
    return reinterpret_cast<std::uintptr_t>(&mark);
}

}  // namespace

void RecursiveMutex::lock() {
    const std::uintptr_t me = threadMark();
    if (holder_.load(std::memory_order_relaxed) != me) {
        mutex_.lock();
        holder_.store(me, std::memory_order_relaxed);
    }
    ++holds_;
}

bool RecursiveMutex::try_lock() {
    const std::uintptr_t me = threadMark();
    if (holder_.load(std::memory_order_relaxed) != me) {
        if (!mutex_.try_lock()) return false;
        holder_.store(me, std::memory_order_relaxed);
    }
    ++holds_;
    return true;
}

void RecursiveMutex::unlock() {
    if (--holds_ > 0) return;
    holder_.store(0, std::memory_order_relaxed);
    mutex_.unlock();
}

#ifndef NDEBUG

namespace {

// The calling thread's stack, whose top bounds the walk of its frames.
struct StackRange {
    std::uintptr_t high = 0;
    StackRange() {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
        void* base = nullptr;
        std::size_t size = 0;
        if (pthread_attr_getstack(&attr, &base, &size) == 0) high = reinterpret_cast<std::uintptr_t>(base) + size;
        pthread_attr_destroy(&attr);
    }
};

// The return addresses of the calling frames, the `skip` innermost left out, by the frame
// pointers the debug builds keep (cheap enough for every lock taken). The walk stays below the
// top of the thread's stack and stops at a frame that does not lead outwards.
__attribute__((noinline)) void captureFrames(void** out, int count, int skip) {
    static thread_local StackRange stack;
    for (int i = 0; i < count; ++i) out[i] = nullptr;
    auto* frame = static_cast<void**>(__builtin_frame_address(0));
    int at = -skip;
    while (at < count) {
        auto address = reinterpret_cast<std::uintptr_t>(frame);
        // Only its top bounds the walk, which goes from here outwards: the low end the system
        // gives for the first thread is where its stack ended when first asked, not its limit.
        if (address + 2 * sizeof(void*) > stack.high || address % sizeof(void*)) break;
        if (at >= 0) out[at] = frame[1];
        ++at;
        auto* next = static_cast<void**>(frame[0]);
        if (next <= frame) break;
        frame = next;
    }
}

std::string describeFrames(void* const* frames, int count) {
    std::string out;
    for (int i = 0; i < count && frames[i]; ++i) {
        // The return address is after the call: one byte back is the call's own line.
        void* pc = static_cast<char*>(frames[i]) - 1;
        char line[512] = {};
#ifdef KX_LOCK_SYMBOLIZER
        __sanitizer_symbolize_pc(pc, "%F %L", line, sizeof line);
#else
        Dl_info info{};
        if (dladdr(pc, &info) && info.dli_sname) {
            std::snprintf(line, sizeof line, "in %s", info.dli_sname);
        } else {
            std::snprintf(line, sizeof line, "at %p", pc);
        }
#endif
        out += "    #" + std::to_string(i) + " " + line + "\n";
    }
    return out;
}

[[noreturn]] __attribute__((noinline)) void reportAskedAgain(void* const* taken, int count) {
    void* again[16];
    captureFrames(again, 16, 2);  // this report and the lock
    char name[64] = "";
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::string report = "lock: thread \"" + std::string(name) +
                         "\" asks for a lock it already holds, and would wait for ever.\n  It took the lock:\n" +
                         describeFrames(taken, count) + "  It asks for it again:\n" + describeFrames(again, 16);
    std::fwrite(report.data(), 1, report.size(), stderr);
    std::fflush(stderr);
    std::abort();
}

}  // namespace

std::string describeCallers(int skip, int count) {
    void* frames[32];
    count = std::min(count, 32);
    captureFrames(frames, count, skip + 1);  // and this function
    return describeFrames(frames, count);
}

void Mutex::noteTaken() {
    owner_.store(threadMark(), std::memory_order_relaxed);
    captureFrames(taken_, kFrames, 2);  // this note and the lock
}

// The main thread asking for a lock another thread holds waits on that thread. A lock is held
// only for a few steps, so a wait shorter than this is the lock doing its work; one past it is
// another thread holding the lock across slow work, and the main thread waiting for that work.
constexpr long kLockWaitNotedNanoseconds = 200'000'000;

void Mutex::lock() {
    if (owner_.load(std::memory_order_relaxed) == threadMark()) reportAskedAgain(taken_, kFrames);
    if (!mutex_.try_lock()) {
        if (waitIsReported()) {
            timespec until{};
            ::clock_gettime(CLOCK_REALTIME, &until);
            until.tv_nsec += kLockWaitNotedNanoseconds;
            if (until.tv_nsec >= 1'000'000'000) {
                until.tv_sec += 1;
                until.tv_nsec -= 1'000'000'000;
            }
            int taken;
            while ((taken = ::pthread_mutex_timedlock(mutex_.native_handle(), &until)) == EINTR) {
            }
            if (taken != 0) {
                noteWait(WaitKind::AnotherThread, "a lock another thread holds");
                mutex_.lock();
            }
        } else {
            mutex_.lock();
        }
    }
    noteTaken();
}

bool Mutex::try_lock() {
    if (!mutex_.try_lock()) return false;
    noteTaken();
    return true;
}

void Mutex::unlock() {
    owner_.store(0, std::memory_order_relaxed);
    mutex_.unlock();
}

bool Mutex::heldByCurrentThread() const { return owner_.load(std::memory_order_relaxed) == threadMark(); }

#else

void Mutex::lock() { mutex_.lock(); }
bool Mutex::try_lock() { return mutex_.try_lock(); }
void Mutex::unlock() { mutex_.unlock(); }
bool Mutex::heldByCurrentThread() const { return false; }
std::string describeCallers(int, int) { return {}; }

#endif

}  // namespace plat
