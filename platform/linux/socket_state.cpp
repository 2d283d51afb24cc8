/*
 * Each descriptor has one record in a shared table, holding its receive queue, role and send
 * timeout. The Linux calls reach it through stateOf and the queue code through recordOf, so
 * renewing it resets both sides' data. Lookups that only read create nothing and fall back to
 * defaults.
 */
#include "platform/linux/socket_state.h"

#include "platform/receive_queue_record.h"
#include "platform/socket_table.h"

#include <atomic>

namespace platform::linux_layer {
namespace {

struct SocketState {
    // The fields after it may take the queue's padding, keeping the record to one cache line.
    [[no_unique_address]] queue::Record queue;
    std::atomic<Role> role{Role::unknown};
    std::atomic<std::uint32_t> sendTimeout{0};
};

// On a 64-bit build the queue's members end at byte 59 of 64, so role takes byte 59 and
// sendTimeout bytes 60 to 63: one more field would break the limit.
static_assert(sizeof(SocketState) <= 64);

SocketTable<SocketState> states;

SocketState* stateOf(int descriptor, bool make) {
    return states.find(static_cast<SOCKET>(descriptor), make);
}

} // namespace

void renewSocketState(int descriptor, Role role) {
    // With an unknown role no record is made, since a missing one already reads as unknown with no
    // timeout.
    if (SocketState* state = stateOf(descriptor, role != Role::unknown)) {
        state->queue.forget();
        state->sendTimeout.store(0, std::memory_order_relaxed);
        state->role.store(role, std::memory_order_relaxed);
    }
}

bool keepSendTimeout(int descriptor, std::uint32_t milliseconds) {
    SocketState* state = stateOf(descriptor, true);
    if (state == nullptr) {
        return false;
    }
    state->sendTimeout.store(milliseconds, std::memory_order_relaxed);
    return true;
}

std::uint32_t sendTimeoutOf(int descriptor) {
    const SocketState* state = stateOf(descriptor, false);
    return state == nullptr ? 0 : state->sendTimeout.load(std::memory_order_relaxed);
}

void noteRole(int descriptor, Role role) {
    if (SocketState* state = stateOf(descriptor, role != Role::unknown)) {
        state->role.store(role, std::memory_order_relaxed);
    }
}

Role roleOf(int descriptor) {
    const SocketState* state = stateOf(descriptor, false);
    return state == nullptr ? Role::unknown : state->role.load(std::memory_order_relaxed);
}

} // namespace platform::linux_layer

namespace platform::queue {

Record* recordOf(SOCKET s, bool make) {
    linux_layer::SocketState* state = linux_layer::states.find(s, make);
    return state == nullptr ? nullptr : &state->queue;
}

} // namespace platform::queue
