// The debug builds' check of the locks: a thread asking again for a lock it holds is told
// where it took it, instead of hanging.
#include <gtest/gtest.h>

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

}  // namespace
