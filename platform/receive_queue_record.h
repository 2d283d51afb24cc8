// One socket's receive queue, as the layer keeps it in the record it has for each socket: beside
// the rest of what it keeps of the socket on Linux, alone on Windows, where Winsock keeps the
// rest. The queue's calls (receive_queue.h) find it through recordOf; the record's owner forgets
// it, with the rest of the record, whenever a number is handed out or closed.
#pragma once

#include "platform/socket_api.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

namespace platform::queue {

// What the system held is not known: never looked, or a fill may have left bytes behind.
inline constexpr int notLooked = -1;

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

struct Record {
    std::unique_ptr<char[]> storage;
    std::size_t capacity = 0;
    std::size_t head = 0;
    std::size_t tail = 0;
    // The size again, for select on another thread (see receive_queue.h).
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
    // For a number just handed out or about to be closed: under the lock, so that the thread the
    // number goes to next finds what this one did.
    void forget() {
        const std::lock_guard hold(handover);
        clear();
    }
};

static_assert(sizeof(Record) <= 64);

// The socket's record, made first when `make`; nullptr when the layer keeps none for the socket,
// whose calls then go straight to the system. Each system's layer defines it where it keeps its
// records.
Record* recordOf(SOCKET s, bool make);

} // namespace platform::queue
