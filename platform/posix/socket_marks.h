// What the layer notes of each socket so that the calls made on every connection need not ask
// the kernel: whether it listens.
#pragma once

namespace platform::posix {

// Whether listen has succeeded on the socket. False when the descriptor is beyond what is noted:
// the caller asks the kernel then.
bool knowsListening(int descriptor, bool& listening);
void markListening(int descriptor);

// Forgets what was noted of a number that has just been given to a new socket or closed.
void forgetSocket(int descriptor);

} // namespace platform::posix
