// The accept deferral of every system, over the system's own calls that its layer gives.
#include "platform/held_connections.h"

#include "platform/accept_deferral.h"
#include "platform/receive_queue.h"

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
    // Has sent, closed or failed, as a select or the first read said: it stays so, since nothing
    // reads a held connection afterwards, and is not asked again.
    bool sent = false;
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

// 1 when readable now, 0 when not, SOCKET_ERROR when the system cannot say.
int readableNow(SOCKET s) {
    WatchSet one{};
    one.fd_array[one.fd_count++] = s;
    const timeval none{};
    return selectReadable(one, &none);
}

// The held connections not yet known to have sent, behind `first` where it is given.
WatchSet unsent(const Deferral& deferral, SOCKET first = INVALID_SOCKET) {
    WatchSet set{};
    if (first != INVALID_SOCKET) {
        set.fd_array[set.fd_count++] = first;
    }
    for (const Held& held : deferral.connections) {
        if (!held.sent) {
            set.fd_array[set.fd_count++] = held.connection;
        }
    }
    return set;
}

void noteSent(Deferral& deferral, const WatchSet& readable) {
    for (Held& held : deferral.connections) {
        held.sent = held.sent || inSet(readable, held.connection);
    }
}

// Closes the oldest held connection that is silent; false when every one has something to hand
// over, so that none is lost for room. Asked one at a time, oldest first: in a flood the oldest
// is silent, and a question about one costs less than one about them all.
bool makeRoom(Deferral& deferral) {
    for (auto held = deferral.connections.begin(); held != deferral.connections.end(); ++held) {
        if (held->sent) {
            continue;
        }
        const int readable = readableNow(held->connection);
        if (readable == 0) {
            closeHeld(held->connection);
            deferral.connections.erase(held);
            return true;
        }
        held->sent = readable > 0;
    }
    return false;
}

// Holds a connection just taken from the system, room made first. Only one accepted while another
// thread filled the deferral can find every held one with something to hand over: the oldest goes
// all the same, since the set a select is asked about has room for no more.
void hold(Deferral& deferral, SOCKET connection, const sockaddr_in& peer, bool sent = false) {
    if (deferral.connections.size() == heldLimit && !makeRoom(deferral)) {
        closeHeld(deferral.connections.front().connection);
        deferral.connections.pop_front();
    }
    deferral.connections.push_back(Held{connection, peer, Clock::now(), sent});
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
    hold(deferral, connection, peer);
    return Backlog::taken;
}

// Takes whatever the backlog holds into the deferral. False when the system's accept fails.
bool drainBacklog(SOCKET listening, Deferral& deferral) {
    for (;;) {
        if (readableNow(listening) <= 0) {
            return true;
        }
        const Backlog taken = takeFromBacklog(listening, deferral);
        if (taken != Backlog::taken) {
            return taken != Backlog::failed;
        }
    }
}

bool expired(const Deferral& deferral) {
    return !deferral.connections.empty() &&
           Clock::now() - deferral.connections.front().since >= deferral.patience;
}

// The oldest held connection that has sent something, closed or failed, or else, with
// `orExpired`, the oldest one if it has been silent for the whole deferral: a request never waits
// behind a crowd of silent connections that ran out of patience together.
std::optional<Held> handOver(Deferral& deferral, bool orExpired) {
    auto& held = deferral.connections;
    auto chosen = std::find_if(held.begin(), held.end(), [](const Held& one) { return one.sent; });
    if (chosen == held.end() && orExpired && expired(deferral)) {
        chosen = held.begin();
    }
    if (chosen == held.end()) {
        return std::nullopt;
    }
    const Held taken = *chosen;
    held.erase(chosen);
    return taken;
}

// While nothing is held, the system's own accept waits for the next connection: one question
// fewer for every connection that comes alone. A connection that comes alone has mostly sent by
// the time it is taken: its first read, on the thread that took it, tells so without a select.
// False when the accept fails or the listener is closed.
bool holdNext(SOCKET listening) {
    sockaddr_in peer{};
    int length = sizeof peer;
    const SOCKET connection =
        acceptFromBacklog(listening, reinterpret_cast<sockaddr*>(&peer), &length);
    if (connection == INVALID_SOCKET) {
        return false;
    }
    const bool sent = queue::takeArrived(connection);
    const std::lock_guard guard(lock);
    const auto found = deferrals.find(listening);
    if (found == deferrals.end()) {
        closeHeld(connection);
        WSASetLastError(WSAENOTSOCK);
        return false;
    }
    hold(found->second, connection, peer, sent);
    return true;
}

SOCKET handedOver(const Held& chosen, sockaddr* address, int* length) {
    if (address != nullptr && length != nullptr &&
        *length >= static_cast<int>(sizeof chosen.peer)) {
        std::memcpy(address, &chosen.peer, sizeof chosen.peer);
        *length = sizeof chosen.peer;
    }
    return chosen.connection;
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
        bool nothingHeld = false;
        {
            const std::lock_guard guard(lock);
            const auto found = deferrals.find(listening);
            if (found == deferrals.end()) {
                WSASetLastError(WSAENOTSOCK);
                return INVALID_SOCKET;
            }
            // One known to have sent goes at once, unasked: a crowd that sent or closed together
            // is handed over one connection per question about none.
            if (const std::optional<Held> chosen = handOver(found->second, false)) {
                return handedOver(*chosen, address, length);
            }
            nothingHeld = found->second.connections.empty();
            set = unsent(found->second, listening);
            if (!nothingHeld) {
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
        if (nothingHeld) {
            if (!holdNext(listening)) {
                return INVALID_SOCKET;
            }
            continue;
        }
        if (selectReadable(set, timeout ? &*timeout : nullptr) == SOCKET_ERROR) {
            return INVALID_SOCKET;
        }
        const std::lock_guard guard(lock);
        const auto found = deferrals.find(listening);
        if (found == deferrals.end()) {
            WSASetLastError(WSAENOTSOCK);
            return INVALID_SOCKET;
        }
        noteSent(found->second, set);
        bool backlogFailed = false;
        if (inSet(set, listening)) {
            backlogFailed = takeFromBacklog(listening, found->second) == Backlog::failed;
            // In a crowd the rest of the backlog joins at once, not one connection per question
            // about every held one; alone, the one connection costs no question more.
            if (!backlogFailed && found->second.connections.size() > 1) {
                backlogFailed = !drainBacklog(listening, found->second);
            }
        }
        if (const std::optional<Held> chosen = handOver(found->second, true)) {
            return handedOver(*chosen, address, length);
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
    Deferral& deferral = found->second;
    // Whatever the backlog holds joins the held connections first.
    drainBacklog(listening, deferral);
    const auto known = [&] {
        return expired(deferral) ||
               std::any_of(deferral.connections.begin(), deferral.connections.end(),
                           [](const Held& held) { return held.sent; });
    };
    if (deferral.connections.empty() || known()) {
        return !deferral.connections.empty();
    }
    WatchSet set = unsent(deferral);
    const timeval none{};
    if (selectReadable(set, &none) == SOCKET_ERROR) {
        return false;
    }
    noteSent(deferral, set);
    return known();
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
