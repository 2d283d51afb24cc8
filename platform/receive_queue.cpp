#include "receive_queue.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <utility>

namespace platform::posix {
namespace {

// Enough for a browser's request in one call; what does not fit stays in the kernel, counted.
constexpr std::size_t fillCapacity = 64 * 1024;
// While the queue holds bytes, a count made right after a read, or within this time of the last
// look at the kernel, reuses that look: reading a line byte by byte counts before every byte.
// A caller waiting for more bytes counts without reading, after a pause of a millisecond or
// more, and so always gets a new look.
constexpr std::chrono::microseconds freshLook{500};

// A queue is used by one thread at a time (its socket's), so its lock is almost never contended:
// a flag is cheaper than a mutex on a path taken once per byte read.
class QueueLock {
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
    QueueLock lock;
    std::unique_ptr<char[]> storage;
    std::size_t capacity = 0;
    std::size_t head = 0;
    std::size_t tail = 0;
    // A connection error met while filling for a pending-count query, which has no way to
    // report it; the next recv does, as the kernel would have.
    int deferredError = 0;
    // What the kernel held at the last look, and when. The kernel only gains bytes while the
    // queue holds some, so this is a lower bound of what it holds now.
    int kernelSeen = 0;
    std::chrono::steady_clock::time_point kernelSeenAt;
    // A byte was taken since the last count: the caller reads through the queue, and whether
    // more has reached the kernel does not change what it does next.
    bool readSinceCount = false;
    // Bytes no read had taken were given up when the receiving side was shut down.
    bool unreadGivenUp = false;
    bool listening = false;

    std::size_t size() const { return tail - head; }
    void clear() {
        storage.reset();
        capacity = 0;
        head = tail = 0;
        deferredError = 0;
        kernelSeen = 0;
        kernelSeenAt = {};
        readSinceCount = false;
        unreadGivenUp = false;
        listening = false;
    }
};

// One queue per descriptor number, in blocks made on first use and kept for the process's
// life, so a queue never moves or vanishes under a caller. Descriptors beyond the table go
// straight to the kernel.
constexpr std::size_t queuesPerBlock = 1024;
constexpr std::size_t blockCount = 1024;
struct Block {
    std::array<Queue, queuesPerBlock> queues;
};
std::array<std::atomic<Block*>, blockCount> blocks{};

[[gnu::noinline]] Block* makeBlock(std::atomic<Block*>& slot) {
    auto made = std::make_unique<Block>();
    Block* block = nullptr;
    if (slot.compare_exchange_strong(block, made.get(), std::memory_order_acq_rel)) {
        block = made.release();
    }
    return block;
}

inline Queue* queueOf(int descriptor, bool create) {
    const auto index = static_cast<std::size_t>(descriptor);
    if (descriptor < 0 || index / queuesPerBlock >= blockCount) {
        return nullptr;
    }
    std::atomic<Block*>& slot = blocks[index / queuesPerBlock];
    Block* block = slot.load(std::memory_order_acquire);
    if (block == nullptr) {
        if (!create) {
            return nullptr;
        }
        block = makeBlock(slot);
    }
    return &block->queues[index % queuesPerBlock];
}

ssize_t kernelRecv(int descriptor, char* buffer, std::size_t length, int flags) {
    ssize_t received = 0;
    do {
        received = ::recv(descriptor, buffer, length, flags);
    } while (received < 0 && errno == EINTR);
    return received;
}

bool nothingWaiting(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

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

// Appends what the kernel holds without waiting: bytes taken, 0 at the peer's close, or -1 with
// errno (EAGAIN when nothing waits).
ssize_t takeFromKernel(int descriptor, Queue& queue) {
    const std::size_t room = queue.capacity - queue.tail;
    const ssize_t taken =
        kernelRecv(descriptor, queue.storage.get() + queue.tail, room, MSG_DONTWAIT);
    if (taken > 0) {
        queue.tail += static_cast<std::size_t>(taken);
    }
    // Less than there was room for means the kernel was left empty; otherwise the next count
    // asks it.
    queue.kernelSeen = 0;
    queue.kernelSeenAt = static_cast<std::size_t>(std::max<ssize_t>(taken, 0)) < room
                             ? std::chrono::steady_clock::now()
                             : std::chrono::steady_clock::time_point{};
    return taken;
}

// Takes what the kernel holds into the empty queue.
ssize_t fill(int descriptor, Queue& queue) {
    queue.head = queue.tail = 0;
    makeRoom(queue, fillCapacity);
    return takeFromKernel(descriptor, queue);
}

// A peek asks for every byte it counts on, also those that reached the kernel after the queue
// was filled: they join the queue. An error met here waits for the recv that finds the queue
// empty.
void topUp(int descriptor, Queue& queue, std::size_t wanted) {
    makeRoom(queue, wanted - queue.size());
    if (takeFromKernel(descriptor, queue) < 0 && !nothingWaiting(errno)) {
        queue.deferredError = errno;
    }
}

int kernelPending(int descriptor, int& pending) {
    return ::ioctl(descriptor, FIONREAD, &pending);
}

} // namespace

ssize_t queuedRecv(int descriptor, char* buffer, std::size_t length, int flags) {
    const bool peek = flags == MSG_PEEK;
    Queue* queue = (flags == 0 || peek) && length > 0 ? queueOf(descriptor, true) : nullptr;
    if (queue != nullptr) {
        const std::lock_guard<QueueLock> hold(queue->lock);
        if (queue->size() == 0 && queue->deferredError != 0) {
            errno = std::exchange(queue->deferredError, 0);
            return -1;
        }
        if (queue->size() == 0 && (length == 1 || peek)) {
            const ssize_t taken = fill(descriptor, *queue);
            if (taken == 0 || (taken < 0 && !nothingWaiting(errno))) {
                return taken;
            }
        }
        if (peek && length > queue->size() && queue->size() > 0) {
            topUp(descriptor, *queue, length);
        }
        if (queue->size() > 0) {
            const std::size_t count = std::min(length, queue->size());
            if (count == 1) {
                *buffer = queue->storage[queue->head];
            } else {
                std::memcpy(buffer, queue->storage.get() + queue->head, count);
            }
            if (!peek) {
                queue->head += count;
                queue->readSinceCount = true;
            }
            return static_cast<ssize_t>(count);
        }
    }
    // Nothing queued: the kernel's own call, waiting as the socket is set to wait.
    return kernelRecv(descriptor, buffer, length, flags);
}

int queuedPending(int descriptor, int& pending) {
    Queue* queue = queueOf(descriptor, true);
    if (queue == nullptr) {
        return kernelPending(descriptor, pending);
    }
    const std::lock_guard<QueueLock> hold(queue->lock);
    if (queue->size() == 0 && queue->deferredError == 0) {
        const ssize_t taken = fill(descriptor, *queue);
        if (taken > 0 && static_cast<std::size_t>(taken) < queue->capacity) {
            // The kernel gave less than asked: it holds nothing more.
            pending = static_cast<int>(taken);
            return 0;
        }
        if (taken < 0 && nothingWaiting(errno)) {
            pending = 0;
            return 0;
        }
        if (taken < 0) {
            // Kept for recv only when the query itself works: a listening socket or a bad
            // descriptor fails the query as before and keeps nothing.
            const int error = errno;
            if (kernelPending(descriptor, pending) != 0) {
                return -1;
            }
            queue->deferredError = error;
            return 0;
        }
    }
    // An earlier look stands for the kernel's share: bytes that came after it count as arriving
    // just after this count.
    if (!std::exchange(queue->readSinceCount, false)) {
        const auto now = std::chrono::steady_clock::now();
        if (now - queue->kernelSeenAt >= freshLook) {
            if (kernelPending(descriptor, queue->kernelSeen) != 0) {
                queue->kernelSeen = 0;
                queue->kernelSeenAt = {};
                return -1;
            }
            queue->kernelSeenAt = now;
        }
    }
    pending = static_cast<int>(queue->size()) + queue->kernelSeen;
    return 0;
}

bool hasQueuedBytes(int descriptor) {
    Queue* queue = queueOf(descriptor, false);
    if (queue == nullptr) {
        return false;
    }
    const std::lock_guard<QueueLock> hold(queue->lock);
    return queue->size() > 0;
}

bool knowsListening(int descriptor, bool& listening) {
    const auto index = static_cast<std::size_t>(descriptor);
    if (descriptor < 0 || index / queuesPerBlock >= blockCount) {
        return false;
    }
    // No block yet: no socket of its numbers has listened.
    Queue* queue = queueOf(descriptor, false);
    listening = false;
    if (queue != nullptr) {
        const std::lock_guard<QueueLock> hold(queue->lock);
        listening = queue->listening;
    }
    return true;
}

void markListening(int descriptor) {
    Queue* queue = queueOf(descriptor, true);
    if (queue == nullptr) {
        return;
    }
    const std::lock_guard<QueueLock> hold(queue->lock);
    queue->listening = true;
}

void dropQueue(int descriptor) {
    Queue* queue = queueOf(descriptor, false);
    if (queue == nullptr) {
        return;
    }
    const std::lock_guard<QueueLock> hold(queue->lock);
    queue->clear();
}

void giveUpQueue(int descriptor) {
    Queue* queue = queueOf(descriptor, false);
    if (queue == nullptr) {
        return;
    }
    const std::lock_guard<QueueLock> hold(queue->lock);
    const bool unread = queue->size() > 0 || queue->unreadGivenUp;
    const bool listening = queue->listening;
    queue->clear();
    queue->unreadGivenUp = unread;
    queue->listening = listening;
}

bool closeQueue(int descriptor) {
    Queue* queue = queueOf(descriptor, false);
    if (queue == nullptr) {
        return false;
    }
    const std::lock_guard<QueueLock> hold(queue->lock);
    const bool unread = queue->size() > 0 || queue->unreadGivenUp;
    queue->clear();
    return unread;
}

} // namespace platform::posix
