/*
 * Keeps one atomic millisecond value per descriptor in a table shared by all threads. Zero means
 * no limit, so a reset entry and a missing one read the same.
 */
#include "platform/linux/send_limits.h"

#include "platform/socket_table.h"

#include <atomic>

namespace platform::linux_layer {
namespace {

SocketTable<std::atomic<std::uint32_t>> limits;

} // namespace

bool noteSendLimit(int descriptor, std::uint32_t milliseconds) {
    std::atomic<std::uint32_t>* noted = limits.find(static_cast<SOCKET>(descriptor), true);
    if (noted == nullptr) {
        return false;
    }
    noted->store(milliseconds, std::memory_order_relaxed);
    return true;
}

std::uint32_t sendLimit(int descriptor) {
    const std::atomic<std::uint32_t>* noted = limits.find(static_cast<SOCKET>(descriptor), false);
    return noted == nullptr ? 0 : noted->load(std::memory_order_relaxed);
}

void forgetSendLimit(int descriptor) {
    if (std::atomic<std::uint32_t>* noted = limits.find(static_cast<SOCKET>(descriptor), false)) {
        // The entry stays in the table and only its value is reset, so a concurrent reader sees
        // either the old limit or 0.
        noted->store(0, std::memory_order_relaxed);
    }
}

} // namespace platform::linux_layer
