// A receive queue of the layer's own per socket, as Winsock keeps its own buffers: a one-byte
// recv, a peek or a pending-count query that finds the queue empty takes everything the system
// holds in one call, and the calls after it are answered from the queue. Byte-at-a-time line
// reading then costs no system call per byte. The same queue stands in front of Linux sockets
// and in front of Winsock itself.
//
// Precondition: only the socket's own thread may call queuedRecv, queuedPending, takeArrived and
// shutDownQueue for it, that is the thread that made or accepted it, or one it was handed to
// together with everything that thread did (as a new thread is handed what its maker did). Two
// calls may come from another thread:
// - resetAtCloseIfUnread, and the forgetting of the record at the close, for a socket whose own
//   thread is meanwhile in none of the calls above on it: a listener closed to release the
//   thread blocked in its accept or select;
// - hasQueuedBytes, which only reads how many bytes are queued (select on that listener).
// Those at the close, and the forgetting of the record when a number is handed out, take the
// socket's lock, so a number closed on one thread and handed out again on another (close, then
// socket or accept) brings the second thread what the first did to its queue. Nothing else
// locks: a line read byte by byte costs no atomic operation.
#pragma once

#include "platform/socket_api.h"

#include <cstddef>

namespace platform::queue {

// recv with flags 0 or MSG_PEEK, answered from the queue where it holds bytes; waits as the
// socket does when neither the queue nor the system holds any. -1 on failure, the code left
// as the system leaves it (system::lastError). Other flags are the system's own call.
int queuedRecv(SOCKET s, char* buffer, std::size_t length, int flags);

// FIONREAD: the bytes in the queue plus those the system holds. -1 on failure.
int queuedPending(SOCKET s, int& pending);

bool hasQueuedBytes(SOCKET s);

// For a connection just accepted: whether it has sent, closed or failed, asked without waiting.
// What it sent is taken into the queue, so that this look is also the request's first read; a
// failure is kept for the first recv. False also where the layer keeps no queue for the socket.
bool takeArrived(SOCKET s);

// Before the socket is shut down (`how` as shutdown takes it): the bytes queued are given up with
// the receiving side, noting whether any of them was unread; a shutdown of sending keeps them.
void shutDownQueue(SOCKET s, int how);

// Before the socket is closed: where bytes that no read took are queued, or were given up at a
// shutdown, the close is made a reset, as the system makes the close of a socket with unread
// bytes. The queue itself goes with the rest of the socket's record (receive_queue_record.h).
void resetAtCloseIfUnread(SOCKET s);

} // namespace platform::queue
