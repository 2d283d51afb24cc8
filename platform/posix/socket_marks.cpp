/*
 * Keeps one atomic flag per descriptor, set by markListening, cleared by forgetSocket and read by
 * knowsListening.
 */
#include "socket_marks.h"

#include "platform/socket_table.h"

#include <atomic>

namespace platform::posix {
namespace {

struct Marks {
    std::atomic<bool> listening{false};
};

SocketTable<Marks> marks;

} // namespace

bool knowsListening(int descriptor, bool& listening) {
    const auto s = static_cast<SOCKET>(descriptor);
    // Tested before the table is searched; when this returns false, listening is left unwritten
    // and must not be used.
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

void forgetSocket(int descriptor) {
    // Looks up without asking for a new record: where there is none, no flag needs clearing.
    if (Marks* noted = marks.find(static_cast<SOCKET>(descriptor), false)) {
        noted->listening.store(false, std::memory_order_release);
    }
}

} // namespace platform::posix
