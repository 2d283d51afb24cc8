// The send time limit asked for on each socket, kept by the layer, which applies it itself.
#pragma once

#include <cstdint>

namespace platform::linux_layer {

// A send time limit (SO_SNDTIMEO, milliseconds, 0: none) is kept here, not given to the kernel:
// a blocking send under it waits for room itself, so that one that runs out has sent nothing.
// False when the descriptor is beyond what is noted: the caller gives the limit to the kernel.
bool noteSendLimit(int descriptor, std::uint32_t milliseconds);
// The limit noted for the descriptor, 0 when none is.
std::uint32_t sendLimit(int descriptor);

// Forgets what was noted of a number that has just been given to a new socket or closed.
void forgetSendLimit(int descriptor);

} // namespace platform::linux_layer
