#pragma once
// A poll of descriptors that another thread or process writes to (a pipe, a socket, a process's
// end): the one way the engine and the platform wait on them outside the run loop. A wait that
// may last (any but a look with no time) is noted as a wait of its kind (MainThreadWait.h), so
// that in debug builds the main thread starting one is reported at once.
#include <poll.h>

#include "platform/foundation/MainThreadWait.h"

namespace plat {

// ::poll(fds, count, timeoutMs), noted first as a wait of `kind` for `what` unless timeoutMs is
// 0. Answers what ::poll answers (errno set the same way).
int pollFor(pollfd* fds, nfds_t count, int timeoutMs, WaitKind kind, const char* what);

}  // namespace plat
