#include "server/request_arrival.h"

#include "sockets/tcp_socket.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <string>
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

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) {
            return false;
        }
    }
    return true;
}

// The Content-Length a head declares, 0 when it declares none that can be read.
std::size_t declaredLength(std::string_view head) {
    constexpr std::string_view name = "content-length";
    std::size_t lineStart = 0;
    while (lineStart < head.size()) {
        std::size_t lineEnd = head.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) {
            lineEnd = head.size();
        }
        std::string_view line = head.substr(lineStart, lineEnd - lineStart);
        if (startsWithIgnoringCase(line, name)) {
            line.remove_prefix(name.size());
            while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
                line.remove_prefix(1);
            }
            if (!line.empty() && line.front() == ':') {
                line.remove_prefix(1);
                while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
                    line.remove_prefix(1);
                }
                std::size_t value = 0;
                bool digits = false;
                for (char c : line) {
                    if (c < '0' || c > '9') {
                        break;
                    }
                    digits = true;
                    value =
                        std::min(value * 10 + static_cast<std::size_t>(c - '0'), maxRequestBytes);
                }
                if (digits) {
                    return value;
                }
            }
        }
        lineStart = lineEnd + 1;
    }
    return 0;
}

} // namespace

std::size_t bytesStillExpected(std::string_view arrived) {
    if (arrived.empty()) {
        return 1;
    }
    std::size_t headEnd = std::string_view::npos;
    const std::size_t crlf = arrived.find("\r\n\r\n");
    const std::size_t lf = arrived.find("\n\n");
    if (crlf != std::string_view::npos && (lf == std::string_view::npos || crlf + 2 < lf)) {
        headEnd = crlf + 4;
    } else if (lf != std::string_view::npos) {
        headEnd = lf + 2;
    }
    if (headEnd == std::string_view::npos) {
        return 1;
    }
    const std::size_t wanted = headEnd + declaredLength(arrived.substr(0, headEnd));
    return wanted > arrived.size() ? wanted - arrived.size() : 0;
}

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
