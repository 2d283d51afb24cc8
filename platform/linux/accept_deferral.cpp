/*
 * Leaves the waiting to the kernel through a socket option; a refusal comes back as false.
 */
#include "platform/accept_deferral.h"

#include <climits>
#include <netinet/tcp.h>

namespace platform {

bool deferAcceptUntilData(SOCKET listening, int seconds) {
    // A larger value would not survive the cast to int.
    if (listening > static_cast<SOCKET>(INT_MAX)) {
        return false;
    }
    return ::setsockopt(static_cast<int>(listening), IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds,
                        sizeof seconds) == 0;
}

} // namespace platform
