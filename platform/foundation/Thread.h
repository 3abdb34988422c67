#pragma once
// Named threads. The full name is kept for logs; the operating system sees at most its first
// 15 bytes. The main thread is the one that owns the main run loop: the process's first
// thread unless another declares itself.
//
// Every thread started here is owned: the application's end (endAll) cancels what they run
// through the end hooks their owners registered, wakes what they wait on, and joins them within
// a bound; a thread still running then is named, and the process leaves without tearing its
// libraries and static objects down under it (exitProcess).
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace plat {

class Thread {
public:
    // How long an owned thread is meant to live: with the application (ended by every endAll),
    // or with the process, serving one application life after another (ended only for good).
    enum class Lifetime { Application, Process };
    // Starts an owned thread named `name` running `fn`; false when no thread could be made,
    // or while the threads are being ended.
    static bool detach(std::string name, std::function<void()> fn, Lifetime lifetime = Lifetime::Application);

    // The calling thread's name ("" when it was never named).
    static std::string currentName();
    static void setCurrentName(std::string name);

    static bool isMainThread();
    // Makes the calling thread the main thread; the main run loop becomes this thread's.
    static void declareMainThread();
    // Kernel thread ids, for run loops that must know their owner.
    static long currentId();
    static long mainThreadId();

    // True while the threads are being ended (and for good once the process leaves): long work
    // gives up, and a wait on the main thread is released without its call running.
    static bool ending();
    // True once the threads are being ended for good (the process leaves).
    static bool endingForGood();
    // Requested when the ending begins, so a wait can end with it
    // (std::condition_variable_any::wait(lock, token, pred)).
    static std::stop_token endToken();
    // Waits `seconds`, or less when the ending begins: false then (the caller gives up).
    static bool pause(double seconds);
    // `hook` runs on the ending thread when an ending begins: it cancels what its owner's
    // threads run and wakes what they wait on. It must not block.
    static std::uint64_t addEndHook(std::function<void()> hook);
    static void removeEndHook(std::uint64_t id);

    // Ends every owned thread: starts are refused meanwhile, the end hooks run, waits on the
    // main loop are released, and the threads are joined as they return, for at most `seconds`.
    // Answers the names of those still running (each is logged). Unless `forGood`, threads of
    // the process's lifetime are left running, and starts are allowed again afterwards (a new
    // application life in the same process).
    static std::vector<std::string> endAll(double seconds, bool forGood = false);
    // Leaves the process with `status` once its threads are ended for good: with exit() when all
    // were joined, otherwise, with the output flushed, without running the static destructors
    // under the threads still running.
    [[noreturn]] static void exitProcess(int status, double seconds = kEndSeconds);
    // Runs `fn` when the process leaves through exit(), before the owned threads are ended and
    // joined there, however early it was asked for: for an owner that ends its threads itself.
    static void atExit(void (*fn)());

    // How long the application's end waits for its threads.
    static constexpr double kEndSeconds = 2.0;
};

}  // namespace plat
