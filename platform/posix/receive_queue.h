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

// Forgets what the queue holds: the socket is shut down or closed, or its number is new.
void dropQueue(int descriptor);

} // namespace platform::posix
