#include "app/trace_sink.h"

#include "platform/console.h"

#include <algorithm>
#include <limits>

namespace {

// A console that takes nothing can cost this much memory at most; a file this much before the
// tracing threads wait for it. The writer's two buffers each grow to the bound under load and keep
// that memory: for a file, twice what is written at once is enough to keep its writes large.
constexpr std::size_t consoleBound = 256 * 1024;
constexpr std::size_t fileBound = 512 * 1024;
constexpr std::size_t consoleWriteAtOnce = 64 * 1024;
constexpr std::size_t fileWriteAtOnce = 256 * 1024;
// A console's largest write, so that its progress shows at least this often.
constexpr std::size_t consolePiece = 64 * 1024;
constexpr std::chrono::milliseconds consoleStallPatience{100};
constexpr std::chrono::milliseconds consoleEndPatience{200};
// A file is written out whole at the end unless its writes hang.
constexpr std::chrono::milliseconds fileEndPatience{10000};
// Room a size limit leaves for the notice of what is missing, whatever its count.
constexpr std::uint64_t noticeRoom = 128;

} // namespace

TraceSink::TraceSink()
    : isFile(platform::standardOutputIsFile()), room(platform::standardOutputRoom()) {}

std::size_t TraceSink::bound() const {
    return isFile ? fileBound : consoleBound;
}

std::size_t TraceSink::writeAtOnce() const {
    return isFile ? fileWriteAtOnce : consoleWriteAtOnce;
}

std::size_t TraceSink::lendAtLeast() const {
    return isFile ? fileWriteAtOnce : std::numeric_limits<std::size_t>::max();
}

std::chrono::milliseconds TraceSink::stallPatience() const {
    return consoleStallPatience;
}

std::chrono::milliseconds TraceSink::endPatience() const {
    return isFile ? fileEndPatience : consoleEndPatience;
}

std::size_t TraceSink::allowedOf(std::size_t size, bool isLastNotice) const {
    const std::uint64_t kept = isLastNotice ? 0 : noticeRoom;
    const std::uint64_t allowed = room > kept ? room - kept : 0;
    return static_cast<std::size_t>(
        std::min<std::uint64_t>({size, allowed, isFile ? size : consolePiece}));
}

std::size_t TraceSink::writeSome(const char* data, std::size_t size, bool isLastNotice) {
    const std::size_t wanted = allowedOf(size, isLastNotice);
    if (wanted == 0) {
        return 0;
    }
    const std::size_t written = platform::writeStandardOutput(data, wanted);
    room -= std::min<std::uint64_t>(room, written);
    return written;
}
