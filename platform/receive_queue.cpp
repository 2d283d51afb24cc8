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
// A count made right after a read, or within this time of the last look at the system while the
// queue holds bytes, reuses that look: reading a line byte by byte counts before every byte, and
// once more after the last one. A caller waiting for more bytes, or making sure none are left
// before it closes, counts without reading, after a pause of a millisecond or more or after other
// calls, and so always gets a new look.
constexpr std::chrono::microseconds freshLook{500};
// What the system held is not known: never looked, or a fill may have left bytes behind.
constexpr int notLooked = -1;

// A queue is used by one thread at a time (its socket's), so its lock is almost never contended:
// a flag is cheaper than a mutex on a path taken once per byte read.
class QueueLock {
public:
    void lock() {
        if (held.exchange(true, std::memory_order_acquire)) {
            wait();
        }
    }
    void unlock() { held.store(false, std::memory_order_release); }

private:
    PLATFORM_OUT_OF_LINE void wait() {
        do {
            std::this_thread::yield();
        } while (held.exchange(true, std::memory_order_acquire));
    }

    std::atomic<bool> held{false};
};

struct Queue {
    QueueLock lock;
    // Under the lock.
    std::unique_ptr<char[]> storage;
    std::size_t capacity = 0;
    std::size_t head = 0;
    std::size_t tail = 0;
    // A connection error met while filling for a pending-count query, which has no way to
    // report it; the next recv does, as the system would have.
    int deferredError = 0;
    std::chrono::steady_clock::time_point systemSeenAt;
    // Bytes no read had taken were given up when the receiving side was shut down.
    bool unreadGivenUp = false;

    // Changed under the lock, read without it by a count that can reuse the last look, so that
    // reading a line costs one lock per byte and not two.
    std::atomic<std::size_t> queued{0};
    // What the system held at the last look. It only gains bytes while the queue holds some, so
    // this is a lower bound of what it holds now.
    std::atomic<int> systemSeen{notLooked};
    // A byte was taken since the last count: the caller reads through the queue, and whether
    // more has reached the system does not change what it does next.
    std::atomic<bool> readSinceCount{false};

    std::size_t size() const { return tail - head; }
    void sizeChanged() { queued.store(tail - head, std::memory_order_release); }
    void clear() {
        storage.reset();
        capacity = 0;
        head = tail = 0;
        deferredError = 0;
        systemSeenAt = {};
        unreadGivenUp = false;
        sizeChanged();
        systemSeen.store(notLooked, std::memory_order_relaxed);
        readSinceCount.store(false, std::memory_order_relaxed);
    }
};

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
// (nothing waiting, or a failure).
int takeFromSystem(SOCKET s, Queue& queue) {
    const std::size_t room = queue.capacity - queue.tail;
    const int taken = system::receiveWaiting(s, queue.storage.get() + queue.tail, room);
    if (taken > 0) {
        queue.tail += static_cast<std::size_t>(taken);
        queue.sizeChanged();
    }
    // Less than there was room for means the system was left empty; otherwise the next count
    // asks it.
    const bool leftEmpty = static_cast<std::size_t>(std::max(taken, 0)) < room;
    queue.systemSeen.store(leftEmpty ? 0 : notLooked, std::memory_order_relaxed);
    queue.systemSeenAt =
        leftEmpty ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    return taken;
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

// The count when a byte was read since the last one and the system was looked at: no lock, no
// system call, also when that read took the last queued byte. False when the count needs either.
bool countFromLastLook(Queue& queue, int& pending) {
    if (!queue.readSinceCount.load(std::memory_order_relaxed)) {
        return false;
    }
    const int seen = queue.systemSeen.load(std::memory_order_relaxed);
    if (seen == notLooked) {
        return false;
    }
    queue.readSinceCount.store(false, std::memory_order_relaxed);
    pending = static_cast<int>(queue.queued.load(std::memory_order_acquire)) + seen;
    return true;
}

// A read of bytes the queue holds, as a line is read byte by byte: false, with nothing taken,
// when the queue holds none.
bool takeQueued(SOCKET s, char* buffer, std::size_t length, int& taken) {
    Queue* queue = queues.find(s, false);
    if (queue == nullptr) {
        return false;
    }
    const std::lock_guard<QueueLock> hold(queue->lock);
    const std::size_t held = queue->size();
    if (held == 0) {
        return false;
    }
    const std::size_t count = std::min(length, held);
    if (count == 1) {
        *buffer = queue->storage[queue->head];
    } else {
        std::memcpy(buffer, queue->storage.get() + queue->head, count);
    }
    queue->head += count;
    queue->sizeChanged();
    queue->readSinceCount.store(true, std::memory_order_relaxed);
    taken = static_cast<int>(count);
    return true;
}

// Every other recv: a peek, a read that finds the queue empty, a socket without a queue yet.
PLATFORM_OUT_OF_LINE int receiveThroughQueue(SOCKET s, char* buffer, std::size_t length,
                                             int flags) {
    const bool peek = flags == MSG_PEEK;
    Queue* queue = length > 0 ? queues.find(s, true) : nullptr;
    if (queue != nullptr) {
        const std::lock_guard<QueueLock> hold(queue->lock);
        if ((flags == 0 || peek) && queue->size() == 0 && queue->deferredError != 0) {
            system::setLastError(std::exchange(queue->deferredError, 0));
            return -1;
        }
        if ((flags == 0 || peek) && queue->size() == 0 && (length == 1 || peek)) {
            const int taken = fill(s, *queue);
            if (taken == 0 || (taken < 0 && !system::nothingWaiting(system::lastError()))) {
                return taken;
            }
        }
        if (peek && length > queue->size() && queue->size() > 0) {
            topUp(s, *queue, length);
        }
        if ((flags == 0 || peek) && queue->size() > 0) {
            const std::size_t count = std::min(length, queue->size());
            if (count == 1) {
                *buffer = queue->storage[queue->head];
            } else {
                std::memcpy(buffer, queue->storage.get() + queue->head, count);
            }
            if (!peek) {
                queue->head += count;
                queue->sizeChanged();
                queue->readSinceCount.store(true, std::memory_order_relaxed);
            }
            return static_cast<int>(count);
        }
        // The system's own call may take bytes that the last look counted.
        queue->systemSeen.store(notLooked, std::memory_order_relaxed);
    }
    // Nothing queued: the system's own call, waiting as the socket is set to wait.
    return system::receive(s, buffer, length, flags);
}

// A count that needs the system or the lock.
PLATFORM_OUT_OF_LINE int countThroughQueue(SOCKET s, Queue* queue, int& pending) {
    if (queue == nullptr) {
        return system::pending(s, pending);
    }
    const std::lock_guard<QueueLock> hold(queue->lock);
    if (queue->size() == 0 && queue->deferredError == 0) {
        const int taken = fill(s, *queue);
        if (taken > 0 && static_cast<std::size_t>(taken) < queue->capacity) {
            // The system gave less than asked: it holds nothing more.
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
    int seen = queue->systemSeen.load(std::memory_order_relaxed);
    if (!queue->readSinceCount.exchange(false, std::memory_order_relaxed)) {
        const auto now = std::chrono::steady_clock::now();
        if (seen == notLooked || now - queue->systemSeenAt >= freshLook) {
            if (system::pending(s, seen) != 0) {
                queue->systemSeen.store(notLooked, std::memory_order_relaxed);
                queue->systemSeenAt = {};
                return -1;
            }
            queue->systemSeen.store(seen, std::memory_order_relaxed);
            queue->systemSeenAt = now;
        }
    }
    pending = static_cast<int>(queue->size()) + std::max(seen, 0);
    return 0;
}

} // namespace

// The byte-by-byte reading of a line makes one recv and one count per byte: both are answered
// from the queue in a few steps, the rest is kept out of their way.
int queuedRecv(SOCKET s, char* buffer, std::size_t length, int flags) {
    int taken = 0;
    if (flags == 0 && length > 0 && takeQueued(s, buffer, length, taken)) {
        return taken;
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
    Queue* queue = queues.find(s, false);
    return queue != nullptr && queue->queued.load(std::memory_order_acquire) > 0;
}

void dropQueue(SOCKET s) {
    Queue* queue = queues.find(s, false);
    if (queue == nullptr) {
        return;
    }
    const std::lock_guard<QueueLock> hold(queue->lock);
    queue->clear();
}

void giveUpQueue(SOCKET s) {
    Queue* queue = queues.find(s, false);
    if (queue == nullptr) {
        return;
    }
    const std::lock_guard<QueueLock> hold(queue->lock);
    const bool unread = queue->size() > 0 || queue->unreadGivenUp;
    queue->clear();
    queue->unreadGivenUp = unread;
}

bool closeQueue(SOCKET s) {
    Queue* queue = queues.find(s, false);
    if (queue == nullptr) {
        return false;
    }
    const std::lock_guard<QueueLock> hold(queue->lock);
    const bool unread = queue->size() > 0 || queue->unreadGivenUp;
    queue->clear();
    return unread;
}

} // namespace platform::queue
