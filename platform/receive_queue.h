// A receive queue of the layer's own per socket, as Winsock keeps its own buffers: a one-byte
// recv, a peek or a pending-count query that finds the queue empty takes everything the system
// holds in one call, and the calls after it are answered from the queue. Byte-at-a-time line
// reading then costs no system call per byte. The same queue stands in front of Linux sockets
// and in front of Winsock itself.
#pragma once

#include "platform/socket_api.h"

#include <cstddef>

namespace platform::queue {

// recv with flags 0 or MSG_PEEK, answered from the queue where it holds bytes; waits as the
// socket does when neither the queue nor the system holds any. -1 on failure, the code left
// as the system leaves it (system::lastError).
int queuedRecv(SOCKET s, char* buffer, std::size_t length, int flags);

// FIONREAD: the bytes in the queue plus those the system holds. -1 on failure.
int queuedPending(SOCKET s, int& pending);

bool hasQueuedBytes(SOCKET s);

// Forgets what the queue holds, for a handle that has just been given to a new socket.
void dropQueue(SOCKET s);

// Forgets what the queue holds as the receiving side is shut down, noting whether any of it
// was unread.
void giveUpQueue(SOCKET s);

// Forgets the queue as the socket is closed. True when bytes that no read took were given up,
// now or at a shutdown: the system would then have answered the close with a reset.
bool closeQueue(SOCKET s);

} // namespace platform::queue
