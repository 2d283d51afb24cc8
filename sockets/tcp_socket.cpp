#include "sockets/tcp_socket.h"

#include "platform/inlining.h"
#include "platform/socket_api.h"

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <utility>

static_assert(invalidSocketHandle == static_cast<SocketHandle>(INVALID_SOCKET));
static_assert(sizeof(SocketHandle) == sizeof(platform::SOCKET));

namespace {

constexpr platform::DWORD growthPollMs = 1;

bool isLineBreak(char byte) {
    return byte == '\n' || byte == '\r';
}

// Errors after which no retry can succeed: the connection is gone.
bool connectionGone(int code) {
    switch (code) {
    case WSAECONNABORTED:
    case WSAECONNRESET:
    case WSAENOTCONN:
    case WSAESHUTDOWN:
    case WSAETIMEDOUT:
        return true;
    default:
        return false;
    }
}

// One platform call moves at most INT_MAX bytes; a larger transfer takes several.
int callLength(std::size_t remaining) {
    return static_cast<int>(std::min<std::size_t>(remaining, INT_MAX));
}

bool fail(const char* message, bool throwOnError) {
    if (throwOnError) {
        throw std::runtime_error(message);
    }
    return false;
}

enum class Transfer { receive, send };

// The loop both transfers share. Failures count over the whole transfer and progress does not
// reset them; a connection that is gone ends it at once, and the 100th failure ends it without a
// pause. Only a receive reads a 0 result as the peer's close; a send of nothing is repeated.
template <typename Call>
bool transferExactly(Call call, std::size_t count, bool throwOnError, Transfer transfer) {
    std::size_t remaining = count;
    std::size_t offset = 0;
    int failures = 0;
    while (remaining != 0) {
        int r = call(offset, remaining);
        if (r == 0 && transfer == Transfer::receive) {
            return fail("remote connection closed", throwOnError);
        }
        if (r == SOCKET_ERROR) {
            ++failures;
            if (connectionGone(platform::WSAGetLastError())) {
                return fail("connection closed", throwOnError);
            }
            if (failures >= TcpSocket::transferFailureLimit) {
                return fail(transfer == Transfer::receive ? "recv failed after 100 retries"
                                                          : "send failed after 100 retries",
                            throwOnError);
            }
            platform::Sleep(TcpSocket::transferRetryPauseMs);
            r = 0;
        }
        remaining -= static_cast<std::size_t>(r);
        offset += static_cast<std::size_t>(r);
    }
    return true;
}

} // namespace

TcpSocket::TcpSocket() : socketHandle(invalidSocketHandle) {
    socketHandle = platform::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socketHandle == INVALID_SOCKET) {
        throw std::runtime_error("invalid socket in constructor");
    }
}

TcpSocket::TcpSocket(SocketHandle handle) : socketHandle(handle) {}

TcpSocket::~TcpSocket() {
    close();
}

void TcpSocket::close() noexcept {
    platform::shutdown(socketHandle, SD_BOTH);
    platform::closesocket(socketHandle);
    socketHandle = invalidSocketHandle;
}

TcpSocket& TcpSocket::setHandle(SocketHandle handle) {
    socketHandle = handle;
    return *this;
}

std::int32_t TcpSocket::pendingBytes() {
    platform::u_long count = 0;
    // A failed query reports nothing waiting rather than whatever the count held.
    if (platform::ioctlsocket(socketHandle, FIONREAD, &count) != 0) {
        return 0;
    }
    return static_cast<std::int32_t>(count);
}

bool TcpSocket::waitForMoreBytes(std::int32_t known, std::int32_t milliseconds) {
    const platform::DWORD start = platform::GetTickCount();
    const auto budget = static_cast<platform::DWORD>(std::max<std::int32_t>(0, milliseconds));
    for (;;) {
        if (pendingBytes() > known) {
            return true;
        }
        const platform::DWORD spent = platform::GetTickCount() - start;
        if (spent >= budget) {
            return false;
        }
        if (known > 0) {
            // Waiting bytes keep the socket readable, so growth is watched for in short steps.
            platform::Sleep(growthPollMs);
            continue;
        }
        platform::fd_set readable{};
        readable.fd_count = 1;
        readable.fd_array[0] = socketHandle;
        const platform::DWORD left = budget - spent;
        timeval timeout{};
        timeout.tv_sec = static_cast<long>(left / 1000);
        timeout.tv_usec = static_cast<long>((left % 1000) * 1000);
        const int highest = static_cast<int>(socketHandle) + 1;
        const int ready = platform::select(highest, &readable, nullptr, nullptr, &timeout);
        if (ready == 0) {
            return false;
        }
        // Readable with nothing waiting: the peer has closed its side, or the socket failed.
        return ready > 0 && pendingBytes() > known;
    }
}

void TcpSocket::limitSends(SendLimits limits) {
    sendLimits = std::move(limits);
}

bool TcpSocket::sendCallsLimited() const {
    return sendLimits.deadline || sendLimits.stall.idleLimitMs != 0 ||
           sendLimits.stall.lookEveryMs != 0;
}

bool TcpSocket::limitNextSend() {
    if (!sendCallsLimited()) {
        return true;
    }
    std::uint32_t limit = sendLimits.stall.lookEveryMs;
    const auto narrow = [&limit](std::uint32_t left) {
        limit = limit == 0 ? left : std::min(limit, left);
    };
    const platform::DWORD now = platform::GetTickCount();
    // A time limit on each call alone would let a peer that takes a byte now and then hold the
    // transfer for ever: every call gets at most what is left of the whole.
    if (sendLimits.deadline) {
        const auto left = static_cast<std::int32_t>(*sendLimits.deadline - now);
        if (left <= 0) {
            platform::WSASetLastError(WSAETIMEDOUT);
            return false;
        }
        narrow(static_cast<std::uint32_t>(left));
    }
    const std::uint32_t idleLimit = sendLimits.stall.idleLimitMs;
    if (idleLimit != 0) {
        const platform::DWORD idle = now - sendProgressAt;
        if (idle >= idleLimit) {
            platform::WSASetLastError(WSAETIMEDOUT);
            return false;
        }
        narrow(idleLimit - idle);
    }
    // Given before every call, as what is left shrinks while the clock moves; keeping the
    // option is the platform layer's part.
    platform::setsockopt(socketHandle, SOL_SOCKET, SO_SNDTIMEO,
                         reinterpret_cast<const char*>(&limit), static_cast<int>(sizeof limit));
    return true;
}

std::int32_t TcpSocket::receiveOnce(char* buffer, std::int32_t count) {
    return platform::recv(socketHandle, buffer, count, 0);
}

std::int32_t TcpSocket::peekOnce(char* buffer, std::int32_t count) {
    return platform::recv(socketHandle, buffer, count, MSG_PEEK);
}

void TcpSocket::endSending() {
    platform::shutdown(socketHandle, SD_SEND);
}

void TcpSocket::resetAtClose() {
    const linger abortive{1, 0};
    platform::setsockopt(socketHandle, SOL_SOCKET, SO_LINGER,
                         reinterpret_cast<const char*>(&abortive),
                         static_cast<int>(sizeof abortive));
}

std::int32_t TcpSocket::sendOnce(const char* data, std::int32_t count) {
    sendProgressAt = platform::GetTickCount();
    if (!limitNextSend()) {
        return SOCKET_ERROR;
    }
    return platform::send(socketHandle, data, count, 0);
}

bool TcpSocket::receiveExactly(char* buffer, std::size_t count, bool throwOnError) {
    const auto receive = [&](std::size_t offset, std::size_t remaining) {
        return platform::recv(socketHandle, buffer + offset, callLength(remaining), 0);
    };
    return transferExactly(receive, count, throwOnError, Transfer::receive);
}

bool TcpSocket::sendExactly(const char* data, std::size_t count, bool throwOnError) {
    sendProgressAt = platform::GetTickCount();
    lastTransferSent = 0;
    const auto sendSome = [&](std::size_t offset, std::size_t remaining) {
        if (!limitNextSend()) {
            return SOCKET_ERROR;
        }
        int sent = platform::send(socketHandle, data + offset, callLength(remaining), 0);
        if (sent > 0) {
            sendProgressAt = platform::GetTickCount();
            lastTransferSent = offset + static_cast<std::size_t>(sent);
        } else if (sent == SOCKET_ERROR && sendCallsLimited() &&
                   platform::WSAGetLastError() == WSAETIMEDOUT) {
            // A call that ran out of the time it was given has moved nothing (the platform layer
            // sees to that): the limits decide at the next call whether the transfer goes on.
            sent = 0;
        }
        if (sent != SOCKET_ERROR && static_cast<std::size_t>(sent) < remaining &&
            sendLimits.stall.look) {
            sendLimits.stall.look(sendLimits.deadline, sendLimits.stall.idleLimitMs);
        }
        return sent;
    };
    return transferExactly(sendSome, count, throwOnError, Transfer::send);
}

std::string TcpSocket::receiveLine(std::size_t maxLength) {
    std::string line;
    appendLine(line, maxLength);
    return line;
}

// A count and a receive for every byte: the platform's quick answers to both are taken into the
// loop, so that a request's hundreds of bytes cost no call each.
PLATFORM_CALLS_INLINED bool TcpSocket::appendLine(std::string& line, std::size_t maxLength) {
    const std::size_t start = line.size();
    bool waiting = false;
    char byte = 0;
    while (line.size() - start < maxLength && pendingBytes() > 0) {
        waiting = true;
        // A receive that yields no byte although one was reported ends the line: nothing of
        // the buffer's old content may enter it.
        if (receiveOnce(&byte, 1) != 1) {
            break;
        }
        if (isLineBreak(byte)) {
            char next = 0;
            if (pendingBytes() > 0 && peekOnce(&next, 1) == 1 && isLineBreak(next)) {
                receiveOnce(&next, 1);
            }
            break;
        }
        line.push_back(byte);
    }
    return waiting;
}

void TcpSocket::sendLine(const std::string& text) {
    if (!text.empty() && isLineBreak(text.back())) {
        sendExactly(text.data(), text.size(), true);
        return;
    }
    const std::string line = text + "\n";
    sendExactly(line.data(), line.size(), true);
}
