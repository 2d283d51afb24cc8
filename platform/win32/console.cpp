#include "platform/console.h"

#include "platform/win32/windows_headers.h"

#include <algorithm>

namespace platform {
namespace {

// Older consoles refuse a single write much above this size.
constexpr std::size_t largestWrite = 32 * 1024;

} // namespace

void prepareStandardStreams() {
    // Sockets are not C runtime descriptors here: none can take the place of a missing standard
    // handle, and a write to a missing one fails like any other failed write. Nothing signals
    // the process when its console reader goes away.
}

bool standardOutputIsFile() {
    return ::GetFileType(::GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_DISK;
}

std::size_t writeStandardOutput(const char* data, std::size_t size) {
    DWORD written = 0;
    const auto piece = static_cast<DWORD>(std::min(size, largestWrite));
    if (::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), data, piece, &written, nullptr) == 0) {
        return 0;
    }
    return written;
}

} // namespace platform
