/*
 * Stores send timeouts in a process-wide table indexed by descriptor, with 0 standing for none.
 * Since descriptor numbers are reused, an entry must be cleared before its number serves another
 * socket.
 */
#include "platform/linux/send_timeouts.h"

#include "platform/socket_table.h"

#include <atomic>

namespace platform::linux_layer {
namespace {

SocketTable<std::atomic<std::uint32_t>> sendTimeouts;

} // namespace

bool keepSendTimeout(int descriptor, std::uint32_t milliseconds) {
    std::atomic<std::uint32_t>* kept = sendTimeouts.find(static_cast<SOCKET>(descriptor), true);
    if (kept == nullptr) {
        return false;
    }
    // Relaxed order is enough: the number stands alone and no other data is published through it.
    kept->store(milliseconds, std::memory_order_relaxed);
    return true;
}

std::uint32_t sendTimeoutOf(int descriptor) {
    const std::atomic<std::uint32_t>* kept =
        sendTimeouts.find(static_cast<SOCKET>(descriptor), false);
    return kept == nullptr ? 0 : kept->load(std::memory_order_relaxed);
}

void clearSendTimeout(int descriptor) {
    if (std::atomic<std::uint32_t>* kept =
            sendTimeouts.find(static_cast<SOCKET>(descriptor), false)) {
        kept->store(0, std::memory_order_relaxed);
    }
}

} // namespace platform::linux_layer
