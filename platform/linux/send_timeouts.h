// Each socket's send timeout (SO_SNDTIMEO), kept by the layer instead of the kernel.
#pragma once

#include <cstdint>

namespace platform::linux_layer {

// Keeps the socket's send timeout (milliseconds, 0: none) for send to apply itself: a blocking
// send under it waits for room in the layer, so that one that runs out has sent nothing. False
// when the descriptor is beyond what the layer can keep: the caller gives the kernel the option.
bool keepSendTimeout(int descriptor, std::uint32_t milliseconds);
// The send timeout kept for the descriptor, 0 when none is.
std::uint32_t sendTimeoutOf(int descriptor);
// Clears what was kept for a number that has just been given to a new socket or closed.
void clearSendTimeout(int descriptor);

} // namespace platform::linux_layer
