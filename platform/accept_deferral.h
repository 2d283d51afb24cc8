// Holding back connections that have sent nothing yet, so that they cost the requests behind
// them nothing: the layer takes them from the system's backlog and holds them aside, on every
// system alike.
#pragma once

#include "platform/socket_api.h"

namespace platform {

// From now on the listening socket hands a connection to accept only once its first bytes have
// arrived, it has closed, or about `seconds` have passed; a bounded number of silent ones is
// held, the oldest closed beyond it. False where the listener cannot defer its accepts; it then
// works as before.
bool deferAcceptUntilData(SOCKET listening, int seconds);

} // namespace platform
