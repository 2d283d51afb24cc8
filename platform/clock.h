// The system's millisecond clock, apart from the socket seam, for code that only measures time.
#pragma once

#ifdef _WIN32
#include "platform/windows_headers.h"

namespace platform {
using ::DWORD;
} // namespace platform
#else
#include <cstdint>

namespace platform {
using DWORD = std::uint32_t;
} // namespace platform
#endif

namespace platform {
// Milliseconds since an arbitrary start; wraps as on Windows, so only differences count.
DWORD GetTickCount();
} // namespace platform
