#include "platform/accept_deferral.h"

namespace platform {

// Winsock hands over every connection once its handshake is done; nothing can hold it back.
bool deferAcceptUntilData(SOCKET, int) {
    return false;
}

} // namespace platform
