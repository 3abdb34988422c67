// The debug builds' check of the locks: a thread asking again for a lock it holds is told
// where it took it, instead of hanging; and the recursive lock's holds.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/runtime/Lock.h"

namespace {

#ifndef NDEBUG

void takeAgain(plat::Mutex& lock) { lock.lock(); }

TEST(LockSelfDeadlock, ATakerAskingAgainIsToldBothPlacesInsteadOfHanging) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            plat::Mutex lock;
            std::lock_guard guard(lock);
            takeAgain(lock);
        },
        "asks for a lock it already holds(.|\n)*It took the lock:(.|\n)*LockTest.cpp(.|\n)*"
        "It asks for it again:(.|\n)*takeAgain");
    // Taking it again after letting it go, or from another thread while it is held, is no
    // mistake.
    plat::Mutex lock;
    lock.lock();
    EXPECT_TRUE(lock.heldByCurrentThread());
    std::thread([&] { EXPECT_FALSE(lock.try_lock()); }).join();
    lock.unlock();
    EXPECT_FALSE(lock.heldByCurrentThread());
    std::lock_guard again(lock);
}

#endif

// The holder takes a recursive lock again without waiting on itself, and another thread gets it
// only once every take has been let go.
TEST(RecursiveLock, TheHolderTakesItAgainAndOthersWaitForItsLastLetGo) {
    plat::RecursiveMutex lock;
    auto takenElsewhere = [&] {
        bool taken = false;
        std::thread([&] {
            taken = lock.try_lock();
            if (taken) lock.unlock();
        }).join();
        return taken;
    };
    lock.lock();
    EXPECT_TRUE(lock.try_lock());
    lock.lock();
    EXPECT_FALSE(takenElsewhere());
    lock.unlock();
    lock.unlock();
    EXPECT_FALSE(takenElsewhere());
    lock.unlock();
    EXPECT_TRUE(takenElsewhere());
    // Another thread's hold is not the caller's, however often the caller held it before.
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        std::lock_guard guard(lock);
        held = true;
        while (!release) std::this_thread::yield();
    });
    while (!held) std::this_thread::yield();
    EXPECT_FALSE(lock.try_lock());
    release = true;
    holder.join();
}

}  // namespace
