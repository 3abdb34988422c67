#pragma once
// A lock under which nothing may call out, and that keeps its holder's call-outs until it is let
// go (a request's, KXRequestLock), answers here: while `holds` is true on a thread, a line that
// thread logs (outside a KXLogAfterLock, which holds its own) is handed to `keep` as the call that
// logs it, and is logged in turn with the other calls kept there, in the order they were made.
#include <functional>

namespace kx {

struct KXLineKeeper {
    bool (*holds)() = nullptr;
    void (*keep)(std::function<void()> logTheLine) = nullptr;
};
void KXLogSetLineKeeper(KXLineKeeper keeper);

}  // namespace kx
