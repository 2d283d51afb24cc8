// The accept deferral of every system, over the system's own calls that its layer gives.
#include "platform/held_connections.h"

#include "platform/accept_deferral.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

namespace platform {
namespace held {
namespace {

using Clock = std::chrono::steady_clock;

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

// Closes the oldest held connection that is silent; false when every one has something to hand
// over, so that none is lost for room.
bool makeRoom(Deferral& deferral) {
    WatchSet set{};
    for (const Held& held : deferral.connections) {
        set.fd_array[set.fd_count++] = held.connection;
    }
    const timeval none{};
    if (selectReadable(set, &none) == SOCKET_ERROR) {
        set.fd_count = 0;
    }
    const auto silent =
        std::find_if(deferral.connections.begin(), deferral.connections.end(),
                     [&](const Held& held) { return !inSet(set, held.connection); });
    if (silent == deferral.connections.end()) {
        return false;
    }
    closeHeld(silent->connection);
    deferral.connections.erase(silent);
    return true;
}

enum class Backlog { taken, full, failed };

// Takes the connection the system's backlog holds into the deferral, the oldest silent one closed
// when there is no room. While every held one has something to hand over, the system's backlog
// keeps it.
Backlog takeFromBacklog(SOCKET listening, Deferral& deferral) {
    if (deferral.connections.size() == heldLimit && !makeRoom(deferral)) {
        return Backlog::full;
    }
    sockaddr_in peer{};
    int length = sizeof peer;
    const SOCKET connection =
        acceptFromBacklog(listening, reinterpret_cast<sockaddr*>(&peer), &length);
    if (connection == INVALID_SOCKET) {
        return Backlog::failed;
    }
    deferral.connections.push_back(Held{connection, peer, Clock::now()});
    return Backlog::taken;
}

Held takeHeld(Deferral& deferral, std::deque<Held>::iterator chosen) {
    const Held taken = *chosen;
    deferral.connections.erase(chosen);
    return taken;
}

// Hands over the oldest held connection that has sent something, closed or failed (readable in
// `ready`), or else the oldest one if it has been silent for the whole deferral: a request never
// waits behind a crowd of silent connections that ran out of patience together.
std::optional<Held> handOver(Deferral& deferral, const WatchSet& ready) {
    auto& held = deferral.connections;
    const auto readable = std::find_if(
        held.begin(), held.end(), [&](const Held& one) { return inSet(ready, one.connection); });
    if (readable != held.end()) {
        return takeHeld(deferral, readable);
    }
    if (!held.empty() && Clock::now() - held.front().since >= deferral.patience) {
        return takeHeld(deferral, held.begin());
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

} // namespace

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
                WSASetLastError(WSAENOTSOCK);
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
            WSASetLastError(WSAENOTSOCK);
            return INVALID_SOCKET;
        }
        const bool backlogFailed =
            inSet(set, listening) && takeFromBacklog(listening, found->second) == Backlog::failed;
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
        if (selectReadable(backlog, &none) <= 0 ||
            takeFromBacklog(listening, found->second) != Backlog::taken) {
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
        closeHeld(held.connection);
    }
    deferrals.erase(found);
}

} // namespace held

bool deferAcceptUntilData(SOCKET listening, int seconds) {
    held::deferAccepts(listening, seconds);
    return true;
}

} // namespace platform
