/*
 * Measures elapsed time on the system's tick counter and subtracts it from a limit that can only
 * shrink.
 */
#include "server/time_allowance.h"

#include "platform/socket_api.h"
#include "sockets/tcp_listener.h"

#include <algorithm>

TimeAllowance::TimeAllowance(std::uint32_t aloneMs, std::uint32_t crowdedMs,
                             const TcpListener* backlog)
    : startedAt(platform::GetTickCount()), allowed(aloneMs), crowded(crowdedMs), listener(backlog) {
}

std::uint32_t TimeAllowance::leftLookingAtBacklog() {
    if (!othersSeen && listener != nullptr && listener->connectionWaiting()) {
        othersSeen = true;
        allowed = std::min(allowed, crowded);
    }
    return left();
}

std::uint32_t TimeAllowance::left() const {
    // Unsigned subtraction survives the counter's wrap: a start of 0xFFFFFFF0 and a reading of
    // 0x10 give 32 ms spent.
    const std::uint32_t spent = platform::GetTickCount() - startedAt;
    return spent < allowed ? allowed - spent : 0;
}
