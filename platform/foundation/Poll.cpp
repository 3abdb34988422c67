/*
 * Notes a wait that may last before making it, then polls unchanged.
 */
#include "platform/foundation/Poll.h"

namespace plat {

int pollFor(pollfd* fds, nfds_t count, int timeoutMs, WaitKind kind, const char* what) {
    if (timeoutMs != 0) noteWait(kind, what);
    return ::poll(fds, count, timeoutMs);
}

}  // namespace plat
