#include "server/request_arrival.h"

#include "server/request_framing.h"
#include "sockets/tcp_socket.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace {

// Also for a connection handed over before its first byte: the listener holds connections back
// until they send, close, or have been silent for seconds, so such a one costs the requests
// behind it no more than this.
constexpr std::uint32_t quietLimitMs = 100;
constexpr std::uint32_t requestBudgetMs = 3000;
// With the discard, ten clients that trickle their requests in cost one behind them about 2 s.
constexpr std::uint32_t crowdedRequestBudgetMs = 150;
constexpr std::uint32_t discardBudgetMs = 1000;
constexpr std::uint32_t crowdedDiscardBudgetMs = 50;

} // namespace

TimeAllowance requestAllowance(const TcpListener* listener) {
    return TimeAllowance(requestBudgetMs, crowdedRequestBudgetMs, listener);
}

void awaitRequest(TcpSocket& socket, TimeAllowance& allowance) {
    std::vector<char> arrived;
    std::int32_t known = 0;
    for (;;) {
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
            known = waiting;
        }
        const std::uint32_t left = allowance.leftLookingAtBacklog();
        if (left == 0) {
            return;
        }
        const auto wait = static_cast<std::int32_t>(std::min(quietLimitMs, left));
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
    TimeAllowance allowance(discardBudgetMs, crowdedDiscardBudgetMs, listener);
    std::array<char, 16384> scrap{};
    for (;;) {
        const std::uint32_t left = allowance.leftLookingAtBacklog();
        if (left == 0) {
            return;
        }
        const auto wait = static_cast<std::int32_t>(std::min(quietLimitMs, left));
        if (socket.pendingBytes() <= 0 && !socket.waitForMoreBytes(0, wait)) {
            return;
        }
        if (socket.receiveOnce(scrap.data(), static_cast<std::int32_t>(scrap.size())) <= 0) {
            return;
        }
    }
}
