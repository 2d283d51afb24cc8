// What the Linux layer keeps of each socket, in one record per number: its receive queue
// (receive_queue_record.h), its send timeout and what the layer's own calls tell of it. A number
// may serve another socket as soon as it is closed, so the record is renewed, all of it at once,
// whenever the layer hands out or closes a number.
#pragma once

#include <cstdint>

namespace platform::linux_layer {

// One the layer accepted can never listen, and one it made listen listens until it is closed.
enum class Role : unsigned char { unknown, accepted, listening };

// Forgets what was kept for a number that has just been given to a new socket, or is about to be
// closed, and notes `role` for it.
void renewSocketState(int descriptor, Role role);

// Keeps the socket's send timeout (milliseconds, 0: none) for send to apply itself: a blocking
// send under it waits for room in the layer, so that one that runs out has sent nothing. False
// when the descriptor is beyond what the layer can keep: the caller gives the kernel the option.
bool keepSendTimeout(int descriptor, std::uint32_t milliseconds);
// The send timeout kept for the descriptor, 0 when none is.
std::uint32_t sendTimeoutOf(int descriptor);

void noteRole(int descriptor, Role role);
// The role noted for the descriptor, unknown when none is.
Role roleOf(int descriptor);

} // namespace platform::linux_layer
