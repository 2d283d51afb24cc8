#include "platform/receive_queue.h"

#include "platform/out_of_line.h"
#include "platform/socket_table.h"
#include "platform/system_receive.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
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
// What the system held is not known: never looked, or a fill may have left bytes behind.
constexpr int notLooked = -1;

// Taken where a socket's use begins and ends, the only calls that may meet another thread's, so
// it is next to never contended: a flag keeps a record to one cache line, where a mutex would
// make it larger by half.
class HandoverLock {
public:
    void lock() {
        while (held.exchange(true, std::memory_order_acquire)) {
            std::this_thread::yield();
        }
    }
    void unlock() { held.store(false, std::memory_order_release); }

private:
    std::atomic<bool> held{false};
};

struct Queue {
    std::unique_ptr<char[]> storage;
    std::size_t capacity = 0;
    std::size_t head = 0;
    std::size_t tail = 0;
    // The size again, for select on another thread (see the header).
    std::atomic<std::size_t> queued{0};
    // A connection error met while filling for a pending-count query, which has no way to
    // report it; the next recv does, as the system would have.
    int deferredError = 0;
    // What the system held at the last look. It only gains bytes while the queue holds some, so
    // this is a lower bound of what it holds now.
    int systemSeen = notLooked;
    std::chrono::steady_clock::time_point systemSeenAt;
    // A byte was taken since the last count: the caller reads through the queue, and whether
    // more has reached the system does not change what it does next.
    bool readSinceCount = false;
    // Bytes no read had taken were given up when the receiving side was shut down.
    bool unreadGivenUp = false;
    HandoverLock handover;

    std::size_t size() const { return tail - head; }
    void sizeChanged() { queued.store(tail - head, std::memory_order_relaxed); }
    void clear() {
        storage.reset();
        capacity = 0;
        head = tail = 0;
        deferredError = 0;
        systemSeen = notLooked;
        systemSeenAt = {};
        readSinceCount = false;
        unreadGivenUp = false;
        sizeChanged();
    }
};

static_assert(sizeof(Queue) <= 64);

SocketTable<Queue> queues;

// Room for `more` bytes after those queued.
void makeRoom(Queue& queue, std::size_t more) {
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
int takeFromSystem(SOCKET s, Queue& queue) {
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

bool systemLeftEmpty(const Queue& queue) {
    return queue.systemSeen == 0;
}

// Takes what the system holds into the empty queue.
int fill(SOCKET s, Queue& queue) {
    queue.head = queue.tail = 0;
    makeRoom(queue, fillCapacity);
    return takeFromSystem(s, queue);
}

// A peek asks for every byte it counts on, also those that reached the system after the queue
// was filled: they join the queue. An error met here waits for the recv that finds the queue
// empty.
void topUp(SOCKET s, Queue& queue, std::size_t wanted) {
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

int peekFront(const Queue& queue, char* buffer, std::size_t length) {
    const std::size_t count = std::min(length, queue.size());
    copyBytes(buffer, queue.storage.get() + queue.head, count);
    return static_cast<int>(count);
}

inline int takeFront(Queue& queue, char* buffer, std::size_t length) {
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
bool countFromLastLook(Queue& queue, int& pending) {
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
    Queue* queue = length > 0 ? queues.find(s, true) : nullptr;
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
PLATFORM_OUT_OF_LINE int countThroughQueue(SOCKET s, Queue* queue, int& pending) {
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
// from the queue in a few steps, the rest is kept out of their way.
int queuedRecv(SOCKET s, char* buffer, std::size_t length, int flags) {
    Queue* queue = flags == 0 && length > 0 ? queues.find(s, false) : nullptr;
    if (queue != nullptr && queue->size() > 0) {
        return takeFront(*queue, buffer, length);
    }
    return receiveThroughQueue(s, buffer, length, flags);
}

int queuedPending(SOCKET s, int& pending) {
    Queue* queue = queues.find(s, true);
    if (queue != nullptr && countFromLastLook(*queue, pending)) {
        return 0;
    }
    return countThroughQueue(s, queue, pending);
}

bool hasQueuedBytes(SOCKET s) {
    const Queue* queue = queues.find(s, false);
    return queue != nullptr && queue->queued.load(std::memory_order_relaxed) > 0;
}

void dropQueue(SOCKET s) {
    Queue* queue = queues.find(s, false);
    if (queue == nullptr) {
        return;
    }
    const std::lock_guard hold(queue->handover);
    queue->clear();
}

void shutDownQueue(SOCKET s, int how) {
    Queue* queue = how != SD_SEND ? queues.find(s, false) : nullptr;
    if (queue == nullptr) {
        return;
    }
    const bool unread = queue->size() > 0 || queue->unreadGivenUp;
    queue->clear();
    queue->unreadGivenUp = unread;
}

void closeQueue(SOCKET s) {
    Queue* queue = queues.find(s, false);
    if (queue == nullptr) {
        return;
    }
    const std::lock_guard hold(queue->handover);
    if (queue->size() > 0 || queue->unreadGivenUp) {
        system::resetAtClose(s);
    }
    queue->clear();
}

} // namespace platform::queue
