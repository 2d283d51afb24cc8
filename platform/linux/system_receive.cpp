// The receive calls behind the queue on Linux; errno carries their failures, EINTR retried.
#include "platform/system_receive.h"

#include <cerrno>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace platform::system {
namespace {

int receiveRetried(SOCKET s, char* buffer, std::size_t length, int flags) {
    ssize_t received = 0;
    do {
        received = ::recv(static_cast<int>(s), buffer, length, flags);
    } while (received < 0 && errno == EINTR);
    // The narrowing keeps the count intact only while length is at most INT_MAX.
    return static_cast<int>(received);
}

} // namespace

int receive(SOCKET s, char* buffer, std::size_t length, int flags) {
    return receiveRetried(s, buffer, length, flags);
}

int receiveWaiting(SOCKET s, char* buffer, std::size_t length) {
    // MSG_DONTWAIT affects this call alone: even a blocking socket with nothing to read gives -1
    // and EAGAIN at once, which nothingWaiting tells from a real failure.
    return receiveRetried(s, buffer, length, MSG_DONTWAIT);
}

int pending(SOCKET s, int& count) {
    return ::ioctl(static_cast<int>(s), FIONREAD, &count);
}

void resetAtClose(SOCKET s) {
    // Linger switched on with zero seconds makes close drop unsent data and reset a TCP
    // connection.
    const linger abortive{1, 0};
    ::setsockopt(static_cast<int>(s), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
}

int lastError() {
    return errno;
}

void setLastError(int code) {
    errno = code;
}

bool nothingWaiting(int code) {
    return code == EAGAIN || code == EWOULDBLOCK;
}

} // namespace platform::system
