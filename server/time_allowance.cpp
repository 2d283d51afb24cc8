#include "server/time_allowance.h"

#include "platform/clock.h"
#include "server/timing.h"
#include "sockets/tcp_listener.h"
#include "sockets/tcp_socket.h"

#include <algorithm>

void limitResponseTime(TcpSocket& socket, const TcpListener* listener) {
    socket.setSendIdleLimit(timing::idleReaderMs);
    if (listener == nullptr) {
        return;
    }
    socket.lookWhileSending(timing::readerLookMs, [&socket, listener,
                                                   lastFoundAlone = platform::GetTickCount(),
                                                   crowded = false]() mutable {
        if (listener->isReleased()) {
            socket.setSendDeadline(0);
            return;
        }
        if (crowded) {
            return;
        }
        const std::uint32_t now = platform::GetTickCount();
        if (!listener->connectionWaiting()) {
            lastFoundAlone = now;
            return;
        }
        crowded = true;
        // The first one waiting came after the last look that found nobody.
        const std::uint32_t waited = now - lastFoundAlone;
        const auto allowed = static_cast<std::uint32_t>(timing::crowdedResponseMs);
        socket.setSendDeadline(static_cast<std::int32_t>(waited < allowed ? allowed - waited : 0));
        socket.setSendIdleLimit(timing::stalledReaderMs);
    });
}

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
    const std::uint32_t spent = platform::GetTickCount() - startedAt;
    return spent < allowed ? allowed - spent : 0;
}
