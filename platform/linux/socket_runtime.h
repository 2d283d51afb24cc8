// The socket runtime's start and clean-up, counted as Windows counts them.
#pragma once

namespace platform::linux_layer {

// Windows refuses every call outside the span between WSAStartup and the matching WSACleanup,
// and so do we, to catch a runtime released too early: true, with WSANOTINITIALISED as the last
// error, when the runtime is not started.
bool refusedBeforeStartup();

} // namespace platform::linux_layer
