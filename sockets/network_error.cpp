/*
 * Recognises an address already in use by its stored error number.
 */
#include "sockets/network_error.h"

#include "platform/socket_api.h"

bool NetworkError::portInUse() const {
    return systemCode == WSAEADDRINUSE;
}
