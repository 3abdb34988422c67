#include "platform/foundation/MainThreadWait.h"

#include <cstdio>
#include <mutex>

#include "platform/foundation/Thread.h"
#include "platform/runtime/Lock.h"

namespace plat {

const char* describeWaitKind(WaitKind kind) {
    switch (kind) {
        case WaitKind::SynchronousRequest: return "a synchronous request";
        case WaitKind::AnotherThread: return "another thread's answer";
        case WaitKind::SocketRead: return "a blocking read of a socket";
        case WaitKind::AnotherProcess: return "another process's lock";
        case WaitKind::Descriptor: return "a descriptor another thread or process writes";
        case WaitKind::Pause: return "a pause";
    }
    return "a wait";
}

namespace {

// Never destroyed: a wait may be noted while the process exits.
Mutex& reporterLock() {
    static auto* lock = new Mutex;
    return *lock;
}

WaitReporter& reporter() {
    static auto* r = new WaitReporter;
    return *r;
}

#ifndef NDEBUG
thread_local int declared = 0;
#endif

}  // namespace

#ifndef NDEBUG

bool waitIsReported() { return declared == 0 && Thread::isMainThread(); }

void noteWait(WaitKind kind, const char* what) {
    if (waitIsReported()) wait_detail::report(kind, what);
}

void wait_detail::report(WaitKind kind, const std::string& what) {
    // This function and the note that called it are left out: the report starts at the call
    // that is about to wait.
    std::string report = std::string(kWaitReportStart) + describeWaitKind(kind) + ": " + what + "\n" +
                         describeCallers(2, 14) + "\n";
    // The report's own locks (the reporter's, and a test's failure records) are not themselves
    // reported: a report made while one was held elsewhere would report again, for ever.
    DeclaredWait reporting("a wait's report");
    WaitReporter deliver;
    {
        std::lock_guard guard(reporterLock());
        deliver = reporter();
    }
    // Delivered with no lock held: a test's reporter records a failure, which may log.
    if (deliver) {
        deliver(report);
        return;
    }
    std::fwrite(report.data(), 1, report.size(), stderr);
    std::fflush(stderr);
}

DeclaredWait::DeclaredWait(const char*) { ++declared; }
DeclaredWait::~DeclaredWait() { --declared; }

#endif

WaitReporter setWaitReporter(WaitReporter r) {
    std::lock_guard guard(reporterLock());
    std::swap(reporter(), r);
    return r;
}

}  // namespace plat
