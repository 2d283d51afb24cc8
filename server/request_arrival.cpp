/*
 * Bounds two waits on a connection, each by a time allowance for the whole and a quiet limit for a
 * single wait. Before the answer, the request is only peeked at, and its framing decides whether
 * it is complete; after the answer, leftover bytes are really read and thrown away. Both loops ask
 * the allowance anew on each round, so a backlog that forms meanwhile can shorten them.
 */
#include "server/request_arrival.h"

#include "server/request_framing.h"
#include "server/timing.h"
#include "sockets/tcp_socket.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

TimeAllowance requestAllowance(const TcpListener* listener) {
    return TimeAllowance(timing::requestBudgetMs, timing::crowdedRequestBudgetMs, listener);
}

void awaitRequest(TcpSocket& socket, TimeAllowance& allowance) {
    std::vector<char> arrived;
    std::int32_t known = 0;
    for (;;) {
        // A negative count is taken as nothing waiting; cast to an unsigned size, it would pass
        // for a huge one.
        const std::int32_t waiting = std::max<std::int32_t>(0, socket.pendingBytes());
        if (static_cast<std::size_t>(waiting) >= maxRequestBytes) {
            return;
        }
        if (waiting > known) {
            arrived.resize(static_cast<std::size_t>(waiting));
            const std::int32_t copied = socket.peekOnce(arrived.data(), waiting);
            arrived.resize(static_cast<std::size_t>(std::max<std::int32_t>(0, copied)));
            if (bytesStillExpected(std::string_view(arrived.data(), arrived.size())) == 0) {
                return;
            }
            // Peeked bytes stay on the socket, so the wait is told how many were already judged
            // and looks for more than those.
            known = waiting;
        }
        const std::uint32_t left = allowance.leftLookingAtBacklog();
        if (left == 0) {
            return;
        }
        const auto wait = static_cast<std::int32_t>(std::min(timing::quietLimitMs, left));
        if (!socket.waitForMoreBytes(known, wait)) {
            return;
        }
    }
}

void discardUnreadRequest(TcpSocket& socket, const TcpListener* listener) {
    if (socket.pendingBytes() <= 0) {
        return;
    }
    socket.endSending();
    TimeAllowance allowance(timing::discardBudgetMs, timing::crowdedDiscardBudgetMs, listener);
    std::array<char, 16384> scrap{};
    for (;;) {
        const std::uint32_t left = allowance.leftLookingAtBacklog();
        if (left == 0) {
            return;
        }
        const auto wait = static_cast<std::int32_t>(std::min(timing::quietLimitMs, left));
        // Waits only when nothing is pending; bytes already there are read at once.
        if (socket.pendingBytes() <= 0 && !socket.waitForMoreBytes(0, wait)) {
            return;
        }
        if (socket.receiveOnce(scrap.data(), static_cast<std::int32_t>(scrap.size())) <= 0) {
            return;
        }
    }
}
