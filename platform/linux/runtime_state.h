// Whether WSAStartup has been called more often than WSACleanup: calls made outside that span
// fail with WSANOTINITIALISED, as they do on Windows.
#pragma once

namespace platform::posix {

bool runtimeStarted();

} // namespace platform::posix
