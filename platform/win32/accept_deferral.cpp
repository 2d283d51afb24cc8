#include "platform/accept_deferral.h"

#include "platform/receive_queue.h"
#include "platform/win32/held_connections.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Room for the spare connections browsers open and for a flood of silent ones; beyond it the
// oldest silent one is closed, as a full queue of the kernel's drops the oldest handshakes.
constexpr std::size_t heldLimit = 200;

// Winsock's select takes a set of any size; the listener and every held connection in one.
struct WatchSet {
    u_int fd_count;
    SOCKET fd_array[heldLimit + 1];
};

struct Held {
    SOCKET connection;
    sockaddr_in peer;
    Clock::time_point since;
};

struct Deferral {
    Clock::duration patience;
    // Oldest first.
    std::deque<Held> connections;
};

std::mutex lock;
std::map<SOCKET, Deferral> deferrals;

bool inSet(const WatchSet& set, SOCKET s) {
    return std::find(set.fd_array, set.fd_array + set.fd_count, s) != set.fd_array + set.fd_count;
}

// Takes the connection the system's backlog holds into the deferral, the oldest held one closed
// when there is no room. False when the system's accept fails.
bool takeFromBacklog(SOCKET listening, Deferral& deferral) {
    sockaddr_in peer{};
    int length = sizeof peer;
    const SOCKET connection = ::accept(listening, reinterpret_cast<sockaddr*>(&peer), &length);
    if (connection == INVALID_SOCKET) {
        return false;
    }
    queue::dropQueue(connection);
    if (deferral.connections.size() == heldLimit) {
        ::closesocket(deferral.connections.front().connection);
        deferral.connections.pop_front();
    }
    deferral.connections.push_back(Held{connection, peer, Clock::now()});
    return true;
}

// Hands over the oldest held connection that has sent something, closed or failed (readable in
// `ready`), or has been silent for the whole deferral.
std::optional<Held> handOver(Deferral& deferral, const WatchSet& ready) {
    const Clock::time_point now = Clock::now();
    for (auto held = deferral.connections.begin(); held != deferral.connections.end(); ++held) {
        if (inSet(ready, held->connection) || now - held->since >= deferral.patience) {
            const Held chosen = *held;
            deferral.connections.erase(held);
            return chosen;
        }
    }
    return std::nullopt;
}

WatchSet watched(SOCKET listening, const Deferral& deferral) {
    WatchSet set{};
    set.fd_array[set.fd_count++] = listening;
    for (const Held& held : deferral.connections) {
        set.fd_array[set.fd_count++] = held.connection;
    }
    return set;
}

int selectReadable(WatchSet& set, const timeval* timeout) {
    // Winsock declares the timeout without const but only reads it.
    return ::select(0, reinterpret_cast<fd_set*>(&set), nullptr, nullptr,
                    const_cast<timeval*>(timeout));
}

} // namespace

bool deferAcceptUntilData(SOCKET listening, int seconds) {
    held::deferAccepts(listening, seconds);
    return true;
}

namespace held {

void deferAccepts(SOCKET listening, int seconds) {
    const std::lock_guard guard(lock);
    deferrals[listening].patience = std::chrono::seconds(std::max(seconds, 0));
}

bool defersAccepts(SOCKET listening) {
    const std::lock_guard guard(lock);
    return deferrals.count(listening) != 0;
}

SOCKET acceptReady(SOCKET listening, sockaddr* address, int* length) {
    for (;;) {
        WatchSet set{};
        std::optional<timeval> timeout;
        {
            const std::lock_guard guard(lock);
            const auto found = deferrals.find(listening);
            if (found == deferrals.end()) {
                ::WSASetLastError(WSAENOTSOCK);
                return INVALID_SOCKET;
            }
            set = watched(listening, found->second);
            if (!found->second.connections.empty()) {
                // Until the oldest has been silent for the whole deferral.
                const auto left =
                    std::max(Clock::duration::zero(), found->second.connections.front().since +
                                                          found->second.patience - Clock::now());
                const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
                timeout =
                    timeval{static_cast<long>(ms / 1000), static_cast<long>(ms % 1000) * 1000};
            }
        }
        // Blocks outside the lock: a close of the listener from another thread ends the wait.
        if (selectReadable(set, timeout ? &*timeout : nullptr) == SOCKET_ERROR) {
            return INVALID_SOCKET;
        }
        const std::lock_guard guard(lock);
        const auto found = deferrals.find(listening);
        if (found == deferrals.end()) {
            ::WSASetLastError(WSAENOTSOCK);
            return INVALID_SOCKET;
        }
        const bool backlogFailed =
            inSet(set, listening) && !takeFromBacklog(listening, found->second);
        if (const std::optional<Held> chosen = handOver(found->second, set)) {
            if (address != nullptr && length != nullptr &&
                *length >= static_cast<int>(sizeof chosen->peer)) {
                std::memcpy(address, &chosen->peer, sizeof chosen->peer);
                *length = sizeof chosen->peer;
            }
            return chosen->connection;
        }
        // A failing system accept is the caller's to count and retry, not ours to spin on.
        if (backlogFailed) {
            return INVALID_SOCKET;
        }
    }
}

bool readyNow(SOCKET listening) {
    const std::lock_guard guard(lock);
    const auto found = deferrals.find(listening);
    if (found == deferrals.end()) {
        return false;
    }
    const timeval none{};
    // Whatever the backlog holds joins the held connections first.
    for (;;) {
        WatchSet backlog{};
        backlog.fd_array[backlog.fd_count++] = listening;
        if (selectReadable(backlog, &none) <= 0 || !takeFromBacklog(listening, found->second)) {
            break;
        }
    }
    if (found->second.connections.empty()) {
        return false;
    }
    WatchSet set = watched(listening, found->second);
    if (selectReadable(set, &none) == SOCKET_ERROR) {
        return false;
    }
    const Clock::time_point now = Clock::now();
    return std::any_of(
        found->second.connections.begin(), found->second.connections.end(), [&](const Held& held) {
            return inSet(set, held.connection) || now - held.since >= found->second.patience;
        });
}

void forget(SOCKET listening) {
    const std::lock_guard guard(lock);
    const auto found = deferrals.find(listening);
    if (found == deferrals.end()) {
        return;
    }
    for (const Held& held : found->second.connections) {
        ::closesocket(held.connection);
    }
    deferrals.erase(found);
}

} // namespace held
} // namespace platform
