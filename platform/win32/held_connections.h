// What the Windows layer does for a listening socket whose accepts are deferred: Winsock hands
// over every connection once its handshake is done, so the layer takes them from the backlog
// itself and holds the silent ones aside, as the Linux kernel does for a deferred accept.
#pragma once

#include "platform/socket_api.h"

namespace platform::held {

// From now on accept on `listening` hands over a connection only once it has sent a byte, closed
// or failed, or stayed silent for `seconds`.
void deferAccepts(SOCKET listening, int seconds);

bool defersAccepts(SOCKET listening);

// accept on a deferring listener: blocks until a held connection is ready and hands it over
// with its peer's address; INVALID_SOCKET when the listener fails or is closed meanwhile.
SOCKET acceptReady(SOCKET listening, sockaddr* address, int* length);

// Whether acceptReady would hand over a connection at once, asked without waiting.
bool readyNow(SOCKET listening);

// For a listening socket being closed: the connections it holds are closed with it.
void forget(SOCKET listening);

} // namespace platform::held
