// Holding back connections that have sent nothing yet: the Linux kernel does it for a listening
// socket asked to, and on Windows the layer holds them aside itself.
#pragma once

#include "platform/socket_api.h"

namespace platform {

// From now on the listening socket hands a connection to accept only once its first bytes have
// arrived, it has closed, or about `seconds` have passed. False where the system cannot defer
// an accept; the listener then works as before.
bool deferAcceptUntilData(SOCKET listening, int seconds);

} // namespace platform
