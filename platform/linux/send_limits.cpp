#include "send_limits.h"

#include "platform/socket_table.h"

#include <atomic>

namespace platform::posix {
namespace {

struct SendLimit {
    std::atomic<std::uint32_t> sendLimitAsked{0};
    std::atomic<std::uint32_t> sendLimitOfKernel{0};
};

SocketTable<SendLimit> limits;

} // namespace

bool noteSendLimit(int descriptor, std::uint32_t milliseconds) {
    SendLimit* noted = limits.find(static_cast<SOCKET>(descriptor), true);
    if (noted == nullptr) {
        return false;
    }
    noted->sendLimitAsked.store(milliseconds, std::memory_order_relaxed);
    return true;
}

bool sendLimitToSet(int descriptor, std::uint32_t& milliseconds) {
    const SendLimit* noted = limits.find(static_cast<SOCKET>(descriptor), false);
    if (noted == nullptr) {
        return false;
    }
    milliseconds = noted->sendLimitAsked.load(std::memory_order_relaxed);
    return milliseconds != noted->sendLimitOfKernel.load(std::memory_order_relaxed);
}

void sendLimitSet(int descriptor, std::uint32_t milliseconds) {
    if (SendLimit* noted = limits.find(static_cast<SOCKET>(descriptor), false)) {
        noted->sendLimitOfKernel.store(milliseconds, std::memory_order_relaxed);
    }
}

void forgetSendLimit(int descriptor) {
    if (SendLimit* noted = limits.find(static_cast<SOCKET>(descriptor), false)) {
        noted->sendLimitAsked.store(0, std::memory_order_relaxed);
        noted->sendLimitOfKernel.store(0, std::memory_order_relaxed);
    }
}

} // namespace platform::posix
