/*
 * Binds and listens during construction, then hands accepted connections to the caller one at a
 * time. Another thread may end a blocked accept through release, which closes the system's socket
 * but leaves the handle's number in place; the released flag tells the other methods that this
 * number is no longer theirs. One address record holds the bound address first, then the latest
 * peer's.
 */
#include "sockets/tcp_listener.h"

#include "platform/socket_api.h"
#include "sockets/network_error.h"

#include <cstddef>
#include <cstring>
#include <stdexcept>

namespace {

// The conversions below copy raw bytes, so size and field offsets must agree.
static_assert(sizeof(sockaddr_in) == sizeof(Ipv4SocketAddress));
static_assert(offsetof(sockaddr_in, sin_port) == offsetof(Ipv4SocketAddress, port));
static_assert(offsetof(sockaddr_in, sin_addr) == offsetof(Ipv4SocketAddress, address));

sockaddr_in toPlatform(const Ipv4SocketAddress& address) {
    sockaddr_in record{};
    std::memcpy(&record, &address, sizeof record);
    return record;
}

Ipv4SocketAddress fromPlatform(const sockaddr_in& record) {
    Ipv4SocketAddress address{};
    std::memcpy(&address, &record, sizeof address);
    return address;
}

} // namespace

TcpListener::TcpListener(int port)
    : socketAddress{}, listenSocket(), runtime(), acceptAttempts(0), released(false) {
    sockaddr_in record{};
    record.sin_family = AF_INET;
    // Only the low 16 bits count: 65616 binds port 80.
    record.sin_port = htons(static_cast<std::uint16_t>(port & 0xffff));
    record.sin_addr.s_addr = INADDR_ANY;
    socketAddress = fromPlatform(record);

    const SocketHandle handle = listenSocket.getHandle();
    if (platform::bind(handle, reinterpret_cast<const sockaddr*>(&record), sizeof record) ==
        SOCKET_ERROR) {
        const int code = platform::WSAGetLastError();
        throw NetworkError("binding error type:", runtime.errorText(true), code);
    }
    if (platform::listen(handle, backlog) == SOCKET_ERROR) {
        // No code is passed, so portInUse is false for this failure.
        throw NetworkError("listen mode error", runtime.errorText(true));
    }
}

TcpListener::~TcpListener() {
    close();
}

SocketHandle TcpListener::accept() {
    acceptAttempts = 0;
    sockaddr_in peer = toPlatform(socketAddress);
    int length = sizeof peer;
    for (;;) {
        // A released handle is closed, and its number may already serve another socket.
        if (released.load()) {
            throw std::runtime_error("invalid socket connection");
        }
        const platform::SOCKET accepted =
            platform::accept(listenSocket.getHandle(), reinterpret_cast<sockaddr*>(&peer), &length);
        ++acceptAttempts;
        if (accepted != INVALID_SOCKET) {
            socketAddress = fromPlatform(peer);
            return accepted;
        }
        // Failures are retried without a pause; the 20th throws the same text as a release, so
        // isReleased tells the two apart.
        if (acceptAttempts >= acceptAttemptLimit) {
            throw std::runtime_error("invalid socket connection");
        }
    }
}

bool TcpListener::connectionWaiting() const {
    if (released.load()) {
        return false;
    }
    platform::fd_set readable{};
    readable.fd_count = 1;
    readable.fd_array[0] = listenSocket.getHandle();
    // A zero timeout makes select poll; its failure, -1, also reads as nothing waiting.
    const timeval now{};
    const int highest = static_cast<int>(listenSocket.getHandle()) + 1;
    return platform::select(highest, &readable, nullptr, nullptr, &now) > 0;
}

void TcpListener::close() noexcept {
    if (released.load()) {
        // Already closed by release: dropping the number keeps listenSocket's destructor from
        // closing a socket that has since reused it.
        listenSocket.setHandle(invalidSocketHandle);
    } else if (listenSocket.getHandle() != invalidSocketHandle) {
        listenSocket.close();
    }
}

void TcpListener::release() {
    // The handle is left as it is: the thread in accept reads it.
    if (!released.exchange(true)) {
        // The exchange lets one caller through, even when two threads release together.
        platform::closesocket(listenSocket.getHandle());
    }
}
