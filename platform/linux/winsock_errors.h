// The Winsock error codes that the Linux layer reports, and the per-thread last error.
#pragma once

#include <string>

namespace platform::linux_layer {

// The Winsock code for an errno value. An errno without a Winsock twin keeps its own number in
// the range Windows leaves to applications (bit 29 set), so no failure reads as success.
int winsockCodeOfErrno(int errnoValue);

// The Winsock code for a getaddrinfo/getnameinfo result (EAI_*).
int winsockCodeOfLookupError(int lookupError);

// The system's own message for a Winsock code, or empty text when it has none.
std::string messageOf(int winsockCode);

void setLastError(int winsockCode);
int lastError();

// Records the current errno as the thread's last error and returns SOCKET_ERROR (-1).
int failWithErrno();

} // namespace platform::linux_layer
