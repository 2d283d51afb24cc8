// The system's own calls that the receive queue makes: POSIX sockets on Linux, Winsock itself on
// Windows. Failures leave the system's code in lastError().
#pragma once

#include "platform/socket_api.h"

#include <cstddef>

namespace platform::system {

// recv with flags 0 or MSG_PEEK, waiting as the socket is set to wait: bytes received, 0 at the
// peer's close, -1 on failure.
int receive(SOCKET s, char* buffer, std::size_t length, int flags);

// Up to `length` of the bytes waiting, without waiting for more: bytes taken, 0 at the peer's
// close, -1 on failure; nothingWaiting(lastError()) when no byte waits.
int receiveWaiting(SOCKET s, char* buffer, std::size_t length);

// The number of bytes waiting; 0, or -1 on failure.
int pending(SOCKET s, int& count);

// Makes the coming close a reset (SO_LINGER with a time of 0).
void resetAtClose(SOCKET s);

int lastError();
void setLastError(int code);
bool nothingWaiting(int code);

} // namespace platform::system
