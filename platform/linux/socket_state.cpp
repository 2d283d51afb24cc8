#include "platform/linux/socket_state.h"

#include "platform/socket_table.h"

#include <atomic>

namespace platform::linux_layer {
namespace {

struct SocketState {
    std::atomic<std::uint32_t> sendTimeout{0};
    std::atomic<Role> role{Role::unknown};
};

SocketTable<SocketState> states;

SocketState* stateOf(int descriptor, bool make) {
    return states.find(static_cast<SOCKET>(descriptor), make);
}

} // namespace

void renewSocketState(int descriptor, Role role) {
    if (SocketState* state = stateOf(descriptor, role != Role::unknown)) {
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
