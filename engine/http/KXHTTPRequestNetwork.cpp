// The class-wide network services: the shared queue and each host's share of it, the network
// thread every request runs on, and the network activity indicator.
#include "engine/http/KXHTTPRequest.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>

#include "engine/http/KXHTTPRequestShared.h"
#include "engine/resources/KXLeftoverFiles.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/EndedProcessFiles.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/RunLoopSource.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Condition.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/Timer.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/Lock.h"

namespace kx {

using http::Shared;

double KXHTTPRequest::defaultTimeOutSeconds() { return Shared::get().defaultTimeOutSeconds.load(); }
double KXHTTPRequest::maximumQueueWaitSeconds() { return Shared::get().maximumQueueWaitSeconds.load(); }
void KXHTTPRequest::setMaximumQueueWaitSeconds(double seconds) { Shared::get().maximumQueueWaitSeconds.store(seconds); }

std::string KXHTTPRequest::shareKey() const {
    Ref<plat::URL> theURL = url();
    if (!theURL) return {};
    std::string key = http::asciiLowercase(theURL->scheme().value_or("")) + "://" +
                      http::asciiLowercase(theURL->host().value_or(""));
    if (auto port = theURL->port()) key += ":" + std::to_string(*port);
    return key;
}
bool KXHTTPRequest::wasAnswered() const {
    return !isCancelled() && responseStatusCode() != 0 && !didUseCachedResponse();
}
void KXHTTPRequest::setDefaultTimeOutSeconds(double seconds) { Shared::get().defaultTimeOutSeconds.store(seconds); }

Ref<plat::OperationQueue> KXHTTPRequest::sharedQueue() { return Shared::get().sharedQueue; }

std::size_t removeRequestFilesOfEndedProcesses() {
    return plat::removeFilesOfEndedProcesses(plat::ApplicationHome::temporaryDirectory(), "kxhttp-", "");
}

namespace {

// One run of the network thread. It serves one application life after another, and its loop
// keeps running through an application's end, so that the requests that end cancels report
// their end and leave the shared queue. The process's end stops its loop, lets it return and
// joins it. A process that exits without that end (a test binary) stops it at exit before the
// statics it reads (the clock, the run-loop registry) are destroyed under it, and the thread
// then waits, parked, for the process to end: a thread that returned would run its
// thread-local cleanup against the same dying statics.
struct NetworkThread {
    plat::Mutex m;
    plat::Condition cv{"the network thread's loop"};
    Ref<plat::RunLoop> loop;
    bool stopping = false;
    bool atExit = false;  // park rather than return
    bool parked = false;
    bool returned = false;

    void stop(bool exiting) {
        std::unique_lock g(m);
        if (!loop || parked || stopping) return;
        stopping = true;
        atExit = exiting;
        auto l = loop;
        g.unlock();
        // A queued call stops the run even when it has not begun yet.
        l->perform([l] { l->stop(); });
    }
};

// The run now going; never freed, so the exit handler can reach it whatever has been destroyed.
plat::Mutex& networkThreadLock() {
    static auto* m = new plat::Mutex;
    return *m;
}
std::shared_ptr<NetworkThread>& currentNetworkThread() {
    static auto* t = new std::shared_ptr<NetworkThread>;
    return *t;
}

void stopNetworkThreadAtExit() {
    std::shared_ptr<NetworkThread> t;
    {
        std::lock_guard g(networkThreadLock());
        t = currentNetworkThread();
    }
    if (!t) return;
    t->stop(true);
    std::unique_lock g(t->m);
    plat::DeclaredWait declared("the process's exit lets the network thread park, within a bound");
    // A thread held up in a long call is left to it rather than holding the exit up.
    t->cv.wait_for(g, std::chrono::seconds(2), [&] { return t->parked || t->returned; });
}

void runNetworkThread(const std::shared_ptr<NetworkThread>& t) {
    auto current = plat::RunLoop::current();
    // A source that is never signalled keeps the loop from running out of work; it runs until
    // it is stopped.
    auto keepAlive = std::make_shared<plat::RunLoopSource>();
    current->addSource(keepAlive, plat::RunLoop::kDefaultMode);
    {
        std::lock_guard g(t->m);
        t->loop = current;
        t->cv.notify_all();
    }
    for (;;) {
        {
            std::lock_guard g(t->m);
            if (t->stopping) break;
        }
        current->runMode(plat::RunLoop::kDefaultMode, plat::RunLoop::kDistantFuture, false);
    }
    std::unique_lock g(t->m);
    if (t->atExit) {
        t->parked = true;
        t->cv.notify_all();
        t->cv.wait(g, [] { return false; });
    }
    current->removeSource(keepAlive, plat::RunLoop::kDefaultMode);
    t->returned = true;
    t->cv.notify_all();
}

}  // namespace

Ref<plat::RunLoop> KXHTTPRequest::threadForRequest(const KXHTTPRequest*) {
    auto& s = Shared::get();
    // Held while a new network thread makes its loop, on purpose: one thread is made for all the
    // requests, and the new thread takes no lock of ours but its own record's before its loop is
    // there.
    std::unique_lock lock(s.classLock);
    std::shared_ptr<NetworkThread> running;
    {
        std::lock_guard g(networkThreadLock());
        running = currentNetworkThread();
    }
    if (running) {
        std::lock_guard g(running->m);
        if (!running->stopping) return s.networkLoop;
    }
    // The clock is made before the exit handler is registered, so it outlives the handler.
    plat::Clock::now();
    auto t = std::make_shared<NetworkThread>();
    if (!plat::Thread::detach("KXHTTPRequest network thread", [t] { runNetworkThread(t); },
                              plat::Thread::Lifetime::Process)) {
        // The application is ending: what is handed to the stopped loop is dropped with it.
        if (s.networkLoop) return s.networkLoop;
        return plat::RunLoop::main();
    }
    std::unique_lock g(t->m);
    // The new thread makes its loop first, before it takes anything else or meets any peer.
    plat::DeclaredWait declared("the network thread's start, which makes its loop at once");
    t->cv.wait(g, [&] { return t->loop != nullptr; });
    Ref<plat::RunLoop> loop = t->loop;
    g.unlock();
    {
        std::lock_guard gl(networkThreadLock());
        currentNetworkThread() = t;
    }
    // Registered once the first run has made the statics it uses, so that they outlive it.
    static const bool hooked = [] {
        plat::Thread::atExit(stopNetworkThreadAtExit);
        plat::Thread::addEndHook([] {
            if (!plat::Thread::endingForGood()) return;
            std::shared_ptr<NetworkThread> running;
            {
                std::lock_guard g(networkThreadLock());
                running = currentNetworkThread();
            }
            if (running) running->stop(false);
        });
        return true;
    }();
    (void)hooked;
    s.networkLoop = loop;
    return loop;
}

bool KXHTTPRequest::isNetworkInUse() {
    auto& s = Shared::get();
    std::lock_guard l(s.connectionsLock);
    return s.runningRequestCount > 0;
}

void KXHTTPRequest::setShouldUpdateNetworkActivityIndicator(bool update) {
    auto& s = Shared::get();
    std::lock_guard l(s.connectionsLock);
    s.shouldUpdateNetworkActivityIndicator = update;
}

// The stand-in has no status bar; the indicator is a flag the runner and tests can read.
void KXHTTPRequest::showNetworkActivityIndicator() {
    auto& s = Shared::get();
    std::lock_guard l(s.connectionsLock);
    s.indicatorVisible = true;
}

void KXHTTPRequest::hideNetworkActivityIndicator() {
    auto& s = Shared::get();
    std::lock_guard l(s.connectionsLock);
    s.indicatorVisible = false;
}

bool KXHTTPRequest::networkActivityIndicatorVisible() {
    auto& s = Shared::get();
    std::lock_guard l(s.connectionsLock);
    return s.indicatorVisible;
}

namespace {

// The moments, in order, at which the indicator may go out (main thread only). One timer,
// set for the first of them, stands for them all: a timer per moment would leave the main
// loop looking through thousands of them while requests follow each other.
// The indicator state is never destroyed: requests on threads the application detached may update
// it while static objects are torn down at exit.
std::deque<double>& indicatorMoments() {
    static auto& moments = *new std::deque<double>();
    return moments;
}
kx::Weak<plat::Timer>& indicatorTimer() {
    static auto& timer = *new kx::Weak<plat::Timer>();
    return timer;
}

void armIndicatorTimer();

void indicatorTimerFired() {
    indicatorTimer().reset();
    const double now = plat::Clock::now();
    auto& moments = indicatorMoments();
    bool reached = false;
    while (!moments.empty() && moments.front() <= now + 1e-9) {
        moments.pop_front();
        reached = true;
    }
    if (reached) KXHTTPRequest::hideNetworkActivityIndicatorIfNeeeded();
    armIndicatorTimer();
}

void armIndicatorTimer() {
    if (auto t = indicatorTimer().lock(); t && t->isValid()) return;
    if (indicatorMoments().empty()) return;
    indicatorTimer() =
        plat::performAfterDelay(indicatorTimerFired, std::max(0.0, indicatorMoments().front() - plat::Clock::now()));
}

}  // namespace

void KXHTTPRequest::hideNetworkActivityIndicatorAfterDelay() {
    // Runs on the main thread; back-to-back requests keep the indicator from flickering.
    const double moment = plat::Clock::now() + 0.5;
    auto& moments = indicatorMoments();
    // Later moments can only come from a clock since replaced (a test's manual clock).
    if (!moments.empty() && moments.back() > moment) {
        while (!moments.empty() && moments.back() > moment) moments.pop_back();
        if (auto t = indicatorTimer().lock()) t->invalidate();
        indicatorTimer().reset();
    }
    moments.push_back(moment);
    armIndicatorTimer();
}

void KXHTTPRequest::hideNetworkActivityIndicatorIfNeeeded() {
    auto& s = Shared::get();
    std::lock_guard l(s.connectionsLock);
    if (s.runningRequestCount == 0) s.indicatorVisible = false;
}

bool KXHTTPRequest::isMultitaskingSupported() { return true; }

}  // namespace kx
