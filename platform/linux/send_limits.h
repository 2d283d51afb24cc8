// The send time limit asked for on each socket, kept by the layer until a send has to wait.
#pragma once

#include <cstdint>

namespace platform::posix {

// A send time limit (SO_SNDTIMEO, milliseconds, 0: none) is kept here until a send has to wait:
// most sends are taken at once and need no limit, and so no system call to set it. False when
// the descriptor is beyond what is noted: the caller sets the limit at once then.
bool noteSendLimit(int descriptor, std::uint32_t milliseconds);
// The limit asked for, when the kernel has not been given it yet.
bool sendLimitToSet(int descriptor, std::uint32_t& milliseconds);
void sendLimitSet(int descriptor, std::uint32_t milliseconds);

// Forgets what was noted of a number that has just been given to a new socket or closed.
void forgetSendLimit(int descriptor);

} // namespace platform::posix
