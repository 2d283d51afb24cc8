/*
 * Records per descriptor whether its socket listens, and which send limit was asked for and which
 * one the kernel has. A limit goes through noteSendLimit, then sendLimitToSet, then sendLimitSet
 * once the kernel has taken it. forgetSocket resets all of this before a number is reused.
 */
#include "socket_marks.h"

#include "platform/socket_table.h"

#include <atomic>

namespace platform::posix {
namespace {

struct Marks {
    std::atomic<bool> listening{false};
    std::atomic<std::uint32_t> sendLimitAsked{0};
    std::atomic<std::uint32_t> sendLimitOfKernel{0};
};

SocketTable<Marks> marks;

} // namespace

bool knowsListening(int descriptor, bool& listening) {
    const auto s = static_cast<SOCKET>(descriptor);
    // False means the table cannot answer and listening is left untouched; it does not mean "not
    // listening".
    if (descriptor < 0 || !SocketTable<Marks>::covers(s)) {
        return false;
    }
    // No record yet: no socket of its numbers has listened.
    const Marks* noted = marks.find(s, false);
    listening = noted != nullptr && noted->listening.load(std::memory_order_acquire);
    return true;
}

void markListening(int descriptor) {
    if (Marks* noted = marks.find(static_cast<SOCKET>(descriptor), true)) {
        noted->listening.store(true, std::memory_order_release);
    }
}

bool noteSendLimit(int descriptor, std::uint32_t milliseconds) {
    Marks* noted = marks.find(static_cast<SOCKET>(descriptor), true);
    if (noted == nullptr) {
        return false;
    }
    noted->sendLimitAsked.store(milliseconds, std::memory_order_relaxed);
    return true;
}

bool sendLimitToSet(int descriptor, std::uint32_t& milliseconds) {
    const Marks* noted = marks.find(static_cast<SOCKET>(descriptor), false);
    if (noted == nullptr) {
        return false;
    }
    milliseconds = noted->sendLimitAsked.load(std::memory_order_relaxed);
    // With 500 asked and 0 in the kernel this is true; after sendLimitSet records 500 it is false,
    // which spares a repeated system call.
    return milliseconds != noted->sendLimitOfKernel.load(std::memory_order_relaxed);
}

void sendLimitSet(int descriptor, std::uint32_t milliseconds) {
    if (Marks* noted = marks.find(static_cast<SOCKET>(descriptor), false)) {
        noted->sendLimitOfKernel.store(milliseconds, std::memory_order_relaxed);
    }
}

void forgetSocket(int descriptor) {
    if (Marks* noted = marks.find(static_cast<SOCKET>(descriptor), false)) {
        // The three stores are separate, so a concurrent reader may see some fields reset and
        // others not.
        noted->listening.store(false, std::memory_order_release);
        noted->sendLimitAsked.store(0, std::memory_order_relaxed);
        noted->sendLimitOfKernel.store(0, std::memory_order_relaxed);
    }
}

} // namespace platform::posix
