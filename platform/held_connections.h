// How a listening socket's accepts are deferred, the same on every system: the system hands
// over every connection once its handshake is done, so the layer takes them from the backlog
// itself and holds the silent ones aside, a bounded number of them. The backlog is kept empty
// whatever a crowd of silent connections does.
#pragma once

#include "platform/socket_api.h"

#include <cstddef>

namespace platform::held {

// Room for the spare connections browsers open and for a flood of silent ones; beyond it the
// oldest silent one is closed; one that has sent is never closed for room.
inline constexpr std::size_t heldLimit = 200;

// From now on accept on `listening` hands over a connection only once it has sent a byte, closed
// or failed, or stayed silent for `seconds`; one that has sent or closed goes before one that
// has only waited.
void deferAccepts(SOCKET listening, int seconds);

bool defersAccepts(SOCKET listening);

// accept on a deferring listener: blocks until a held connection is ready and hands it over
// with its peer's address; INVALID_SOCKET when the listener fails or is closed meanwhile.
SOCKET acceptReady(SOCKET listening, sockaddr* address, int* length);

// Whether acceptReady would hand over a connection at once, asked without waiting.
bool readyNow(SOCKET listening);

// For a listening socket being closed: the connections it holds are closed with it.
void forget(SOCKET listening);

// What each system's socket calls give the deferral: their own calls, without it.

// Winsock's set, with room for the listener and every held connection.
struct WatchSet {
    unsigned fd_count;
    SOCKET fd_array[heldLimit + 1];
};

// accept on a listener as if it did not defer.
SOCKET acceptFromBacklog(SOCKET listening, sockaddr* address, int* length);
// select for the readable ones of `set`, which keeps them; SOCKET_ERROR when it fails.
int selectReadable(WatchSet& set, const timeval* timeout);
// closesocket on a held connection, which no caller has seen.
void closeHeld(SOCKET connection);

} // namespace platform::held
