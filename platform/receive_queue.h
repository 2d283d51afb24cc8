// A receive queue of the layer's own per socket, as Winsock keeps its own buffers: a one-byte
// recv, a peek or a pending-count query that finds the queue empty takes everything the kernel
// holds in one call, and the calls after it are answered from the queue. Byte-at-a-time line
// reading then costs no system call per byte.
#pragma once

#include <cstddef>
#include <sys/types.h>

namespace platform::posix {

// recv with flags 0 or MSG_PEEK, answered from the queue where it holds bytes; blocks as the
// socket does when neither the queue nor the kernel holds any. -1 with errno on failure.
ssize_t queuedRecv(int descriptor, char* buffer, std::size_t length, int flags);

// FIONREAD: the bytes in the queue plus those the kernel holds. -1 with errno on failure.
int queuedPending(int descriptor, int& pending);

bool hasQueuedBytes(int descriptor);

// Whether listen has succeeded on the socket, kept here so that the calls made on every
// connection need not ask the kernel. False when the descriptor is beyond the table: the
// caller asks the kernel then.
bool knowsListening(int descriptor, bool& listening);
void markListening(int descriptor);

// Forgets what the queue holds and that the socket listened, for a number that has just been
// given to a new socket.
void dropQueue(int descriptor);

// Forgets what the queue holds as the receiving side is shut down, noting whether any of it
// was unread.
void giveUpQueue(int descriptor);

// Forgets the queue, and that the socket listened, as the socket is closed. True when bytes that no
// read took were given up, now or at a shutdown: the kernel would then have answered the close with
// a reset.
bool closeQueue(int descriptor);

} // namespace platform::posix
