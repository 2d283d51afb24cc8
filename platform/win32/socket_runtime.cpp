// The socket runtime's start and clean-up: the system counts them itself.
#include "platform/socket_api.h"

namespace platform {

int WSAStartup(std::uint16_t version, WSADATA* data) {
    return ::WSAStartup(version, data);
}

int WSACleanup() {
    return ::WSACleanup();
}

} // namespace platform
