#pragma once
// Named threads. The full name is kept for logs; the operating system sees at most its first
// 15 bytes. The main thread is the one that owns the main run loop: the process's first
// thread unless another declares itself.
#include <functional>
#include <string>

namespace plat {

class Thread {
public:
    // Starts a detached thread named `name` running `fn`; false when no thread could be made.
    static bool detach(std::string name, std::function<void()> fn);

    // The calling thread's name ("" when it was never named).
    static std::string currentName();
    static void setCurrentName(std::string name);

    static bool isMainThread();
    // Makes the calling thread the main thread; the main run loop becomes this thread's.
    static void declareMainThread();
    // Kernel thread ids, for run loops that must know their owner.
    static long currentId();
    static long mainThreadId();
};

}  // namespace plat
