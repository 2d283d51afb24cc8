#include "platform/receive_queue.h"

#include "platform/inlining.h"
#include "platform/receive_queue_record.h"
#include "platform/system_receive.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

namespace platform::queue {
namespace {

// Enough for a browser's request in one call; what does not fit stays in the system, counted.
constexpr std::size_t fillCapacity = 64 * 1024;
// Whether a count of what waits reuses the last look at the system or asks the system (a FIONREAD):
//
//   reuses the look   right after a read: reading a line byte by byte counts before every byte
//                     and once more after the last one, and the count before a request's next
//                     line follows that line's last read; or within `freshLook` of the look while
//                     the queue holds bytes, as a caller that asks whether a line is left and
//                     then reads it counts twice with no read in between
//   asks the system   every other count: a caller waiting for more bytes, or making sure none
//                     are left before it closes, counts without reading, after a pause of a
//                     millisecond or more or after other calls
constexpr std::chrono::microseconds freshLook{500};

// Room for `more` bytes after those queued.
void makeRoom(Record& queue, std::size_t more) {
    const std::size_t held = queue.size();
    if (queue.head > 0) {
        std::memmove(queue.storage.get(), queue.storage.get() + queue.head, held);
        queue.head = 0;
        queue.tail = held;
    }
    if (queue.capacity - queue.tail >= more) {
        return;
    }
    const std::size_t grown = std::max({held + more, 2 * queue.capacity, fillCapacity});
    auto storage = std::make_unique_for_overwrite<char[]>(grown);
    if (held > 0) {
        std::memcpy(storage.get(), queue.storage.get(), held);
    }
    queue.storage = std::move(storage);
    queue.capacity = grown;
}

// Appends what the system holds without waiting: bytes taken, 0 at the peer's close, or -1
// (nothing waiting, or a failure). Less than there was room for means the system was left
// empty, a look that later counts may reuse; otherwise the next count asks it.
int takeFromSystem(SOCKET s, Record& queue) {
    const std::size_t room = queue.capacity - queue.tail;
    const int taken = system::receiveWaiting(s, queue.storage.get() + queue.tail, room);
    if (taken > 0) {
        queue.tail += static_cast<std::size_t>(taken);
        queue.sizeChanged();
    }
    const bool leftEmpty = static_cast<std::size_t>(std::max(taken, 0)) < room;
    queue.systemSeen = leftEmpty ? 0 : notLooked;
    queue.systemSeenAt =
        leftEmpty ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    return taken;
}

bool systemLeftEmpty(const Record& queue) {
    return queue.systemSeen == 0;
}

// Takes what the system holds into the empty queue.
int fill(SOCKET s, Record& queue) {
    queue.head = queue.tail = 0;
    makeRoom(queue, fillCapacity);
    return takeFromSystem(s, queue);
}

// A peek asks for every byte it counts on, also those that reached the system after the queue
// was filled: they join the queue. An error met here waits for the recv that finds the queue
// empty.
void topUp(SOCKET s, Record& queue, std::size_t wanted) {
    makeRoom(queue, wanted - queue.size());
    if (takeFromSystem(s, queue) < 0 && !system::nothingWaiting(system::lastError())) {
        queue.deferredError = system::lastError();
    }
}

// A single byte, as a line is read, is copied without a call: measured at 1 to 10 KB, the call
// costs a request about 2% more CPU.
inline void copyBytes(char* to, const char* from, std::size_t count) {
    if (count == 1) {
        *to = *from;
    } else {
        std::memcpy(to, from, count);
    }
}

int peekFront(const Record& queue, char* buffer, std::size_t length) {
    const std::size_t count = std::min(length, queue.size());
    copyBytes(buffer, queue.storage.get() + queue.head, count);
    return static_cast<int>(count);
}

inline int takeFront(Record& queue, char* buffer, std::size_t length) {
    const std::size_t head = queue.head;
    const std::size_t count = std::min(length, queue.size());
    queue.head = head + count;
    queue.sizeChanged();
    queue.readSinceCount = true;
    // Last, so that nothing needs keeping across a call.
    copyBytes(buffer, queue.storage.get() + head, count);
    return static_cast<int>(count);
}

// The count when a byte was read since the last one and the system was looked at: no system
// call, also when that read took the last queued byte.
bool countFromLastLook(Record& queue, int& pending) {
    if (!queue.readSinceCount || queue.systemSeen == notLooked) {
        return false;
    }
    queue.readSinceCount = false;
    pending = static_cast<int>(queue.size()) + queue.systemSeen;
    return true;
}

// Every recv but one of queued bytes with flags 0: a peek, a read that finds the queue empty, a
// socket without a queue yet, other flags.
PLATFORM_OUT_OF_LINE int receiveThroughQueue(SOCKET s, char* buffer, std::size_t length,
                                             int flags) {
    Record* queue = length > 0 ? recordOf(s, true) : nullptr;
    if (queue == nullptr) {
        return system::receive(s, buffer, length, flags);
    }
    const bool peek = flags == MSG_PEEK;
    if (flags != 0 && !peek) {
        // The system's own call may take bytes that the last look counted.
        queue->systemSeen = notLooked;
        return system::receive(s, buffer, length, flags);
    }
    if (queue->size() == 0 && queue->deferredError != 0) {
        system::setLastError(std::exchange(queue->deferredError, 0));
        return -1;
    }
    if (queue->size() == 0 && (length == 1 || peek)) {
        const int taken = fill(s, *queue);
        if (taken == 0 || (taken < 0 && !system::nothingWaiting(system::lastError()))) {
            return taken;
        }
    }
    if (peek && length > queue->size() && queue->size() > 0) {
        topUp(s, *queue, length);
    }
    if (queue->size() > 0) {
        return peek ? peekFront(*queue, buffer, length) : takeFront(*queue, buffer, length);
    }
    queue->systemSeen = notLooked;
    // Nothing queued: the system's own call, waiting as the socket is set to wait.
    return system::receive(s, buffer, length, flags);
}

// A count that needs the system.
PLATFORM_OUT_OF_LINE int countThroughQueue(SOCKET s, Record* queue, int& pending) {
    if (queue == nullptr) {
        return system::pending(s, pending);
    }
    if (queue->size() == 0 && queue->deferredError == 0) {
        const int taken = fill(s, *queue);
        if (taken > 0 && systemLeftEmpty(*queue)) {
            pending = taken;
            return 0;
        }
        if (taken < 0 && system::nothingWaiting(system::lastError())) {
            pending = 0;
            return 0;
        }
        if (taken < 0) {
            // Kept for recv only when the query itself works: a listening socket or a bad
            // handle fails the query as before and keeps nothing.
            const int error = system::lastError();
            if (system::pending(s, pending) != 0) {
                return -1;
            }
            queue->deferredError = error;
            return 0;
        }
    }
    // An earlier look stands for the system's share: bytes that came after it count as
    // arriving just after this count.
    if (!std::exchange(queue->readSinceCount, false)) {
        const auto now = std::chrono::steady_clock::now();
        if (queue->systemSeen == notLooked || now - queue->systemSeenAt >= freshLook) {
            int seen = 0;
            if (system::pending(s, seen) != 0) {
                queue->systemSeen = notLooked;
                queue->systemSeenAt = {};
                return -1;
            }
            queue->systemSeen = seen;
            queue->systemSeenAt = now;
        }
    }
    pending = static_cast<int>(queue->size()) + std::max(queue->systemSeen, 0);
    return 0;
}

} // namespace

// The byte-by-byte reading of a line makes one recv and one count per byte: both are answered
// from the queue in a few steps, the finding of its record among them, and the rest is kept out
// of their way.
PLATFORM_CALLS_INLINED int queuedRecv(SOCKET s, char* buffer, std::size_t length, int flags) {
    Record* queue = flags == 0 && length > 0 ? recordOf(s, false) : nullptr;
    if (queue != nullptr && queue->size() > 0) {
        return takeFront(*queue, buffer, length);
    }
    return receiveThroughQueue(s, buffer, length, flags);
}

PLATFORM_CALLS_INLINED int queuedPending(SOCKET s, int& pending) {
    Record* queue = recordOf(s, true);
    if (queue != nullptr && countFromLastLook(*queue, pending)) {
        return 0;
    }
    return countThroughQueue(s, queue, pending);
}

bool hasQueuedBytes(SOCKET s) {
    const Record* queue = recordOf(s, false);
    return queue != nullptr && queue->queued.load(std::memory_order_relaxed) > 0;
}

bool takeArrived(SOCKET s) {
    Record* queue = recordOf(s, true);
    if (queue == nullptr) {
        return false;
    }
    if (queue->size() > 0 || queue->deferredError != 0) {
        return true;
    }
    if (fill(s, *queue) >= 0) {
        return true;
    }
    if (system::nothingWaiting(system::lastError())) {
        return false;
    }
    queue->deferredError = system::lastError();
    return true;
}

void shutDownQueue(SOCKET s, int how) {
    Record* queue = how != SD_SEND ? recordOf(s, false) : nullptr;
    if (queue == nullptr) {
        return;
    }
    const bool unread = queue->size() > 0 || queue->unreadGivenUp;
    queue->clear();
    queue->unreadGivenUp = unread;
}

void resetAtCloseIfUnread(SOCKET s) {
    Record* queue = recordOf(s, false);
    if (queue == nullptr) {
        return;
    }
    const std::lock_guard hold(queue->handover);
    if (queue->size() > 0 || queue->unreadGivenUp) {
        system::resetAtClose(s);
    }
}

} // namespace platform::queue
