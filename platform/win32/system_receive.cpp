// The receive calls behind the queue on Windows: Winsock's own, which has no way to receive
// without waiting on a blocking socket but to ask first how much is waiting.
#include "platform/system_receive.h"

#include <algorithm>
#include <climits>

namespace platform::system {

int receive(SOCKET s, char* buffer, std::size_t length, int flags) {
    return ::recv(s, buffer, static_cast<int>(std::min<std::size_t>(length, INT_MAX)), flags);
}

int receiveWaiting(SOCKET s, char* buffer, std::size_t length) {
    int waiting = 0;
    if (pending(s, waiting) != 0) {
        return -1;
    }
    // Nothing waiting and a peer that has closed look alike here; a recv that waits tells them
    // apart.
    if (waiting <= 0) {
        ::WSASetLastError(WSAEWOULDBLOCK);
        return -1;
    }
    return ::recv(s, buffer, static_cast<int>(std::min(length, static_cast<std::size_t>(waiting))),
                  0);
}

int pending(SOCKET s, int& count) {
    u_long waiting = 0;
    if (::ioctlsocket(s, FIONREAD, &waiting) != 0) {
        return -1;
    }
    count = static_cast<int>(std::min<u_long>(waiting, INT_MAX));
    return 0;
}

void resetAtClose(SOCKET s) {
    const linger abortive{1, 0};
    ::setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abortive),
                 sizeof abortive);
}

int lastError() {
    return ::WSAGetLastError();
}

void setLastError(int code) {
    ::WSASetLastError(code);
}

bool nothingWaiting(int code) {
    return code == WSAEWOULDBLOCK;
}

} // namespace platform::system
