/*
 * Time is measured on the platform's tick clock and cut short once the listener reports a waiting
 * connection. Reading asks a TimeAllowance what is left, while sending gets a callback that keeps
 * its own state between looks. Both go over to the crowded limits once and never back.
 */
#include "server/time_allowance.h"

#include "platform/clock.h"
#include "server/timing.h"
#include "sockets/tcp_listener.h"
#include "sockets/tcp_socket.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

void limitResponseTime(TcpSocket& socket, const TcpListener* listener) {
    SendLimits limits;
    limits.stall.idleLimitMs = timing::idleReaderMs;
    if (listener != nullptr) {
        limits.stall.lookEveryMs = timing::readerLookMs;
        limits.stall.look = [listener, lastFoundAlone = platform::GetTickCount(),
                             crowded = false](std::optional<std::uint32_t>& deadline,
                                              std::uint32_t& idleLimitMs) mutable {
            const std::uint32_t now = platform::GetTickCount();
            // Asked before the crowded return below, so that a stop still ends a response whose
            // crowded deadline is set.
            if (listener->isReleased()) {
                deadline = now;
                return;
            }
            if (crowded) {
                return;
            }
            if (!listener->connectionWaiting()) {
                lastFoundAlone = now;
                return;
            }
            // Last found alone at tick 5000 and crowded at 5250, the deadline is 15000.
            crowded = true;
            // The first one waiting came after the last look that found nobody: from then on.
            deadline = lastFoundAlone + timing::crowdedResponseMs;
            idleLimitMs = timing::stalledReaderMs;
        };
    }
    socket.limitSends(std::move(limits));
}

TimeAllowance::TimeAllowance(std::uint32_t aloneMs, std::uint32_t crowdedMs,
                             const TcpListener* backlog)
    : startedAt(platform::GetTickCount()), allowed(aloneMs), crowded(crowdedMs), listener(backlog) {
}

std::uint32_t TimeAllowance::leftLookingAtBacklog() {
    if (!othersSeen && listener != nullptr && listener->connectionWaiting()) {
        othersSeen = true;
        // Still counted from the start: with 200 ms of 3000 spent, a crowded 150 leaves 0 at once.
        allowed = std::min(allowed, crowded);
    }
    return left();
}

std::uint32_t TimeAllowance::left() const {
    // Unsigned, so right across a wrap of the counter: from 0xFFFFFFF0 to 0x10 is 32.
    const std::uint32_t spent = platform::GetTickCount() - startedAt;
    return spent < allowed ? allowed - spent : 0;
}
