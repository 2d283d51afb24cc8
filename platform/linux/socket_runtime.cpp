/*
 * Counts startups against cleanups for the whole process in one atomic counter, which
 * refusedBeforeStartup consults. Each successful WSAStartup needs its own WSACleanup.
 */
#include "platform/linux/socket_runtime.h"

#include "platform/linux/winsock_errors.h"
#include "platform/socket_api.h"

#include <atomic>
#include <cstring>

namespace platform {
namespace {

std::atomic<int> startupCount{0};

constexpr std::uint16_t winsockVersion11 = 0x0101;

} // namespace

namespace linux_layer {
bool refusedBeforeStartup() {
    if (startupCount.load() > 0) {
        return false;
    }
    setLastError(WSANOTINITIALISED);
    return true;
}
} // namespace linux_layer

int WSAStartup(std::uint16_t version, WSADATA* data) {
    const int major = version & 0xff;
    const int minor = (version >> 8) & 0xff;
    // The low byte is the major version: 0x0202 gives 2 and 2 and passes, 0x0001 gives 1 and 0 and
    // is refused.
    if (major < 1 || (major == 1 && minor < 1)) {
        return WSAVERNOTSUPPORTED;
    }
    if (data == nullptr) {
        return WSAEFAULT;
    }
    std::memset(data, 0, sizeof *data);
    data->wVersion = winsockVersion11;
    data->wHighVersion = winsockVersion11;
    std::strcpy(data->szDescription, "POSIX sockets");
    std::strcpy(data->szSystemStatus, "Running");
    ++startupCount;
    return 0;
}

int WSACleanup() {
    int count = startupCount.load();
    // A failed exchange reloads count, so two cleanups racing over a count of 1 cannot take it
    // below zero.
    while (count > 0 && !startupCount.compare_exchange_weak(count, count - 1)) {
    }
    if (count <= 0) {
        linux_layer::setLastError(WSANOTINITIALISED);
        return SOCKET_ERROR;
    }
    return 0;
}

} // namespace platform
