#include "app/trace_sink.h"

#include "platform/console.h"
#include "server/request_framing.h"
#include "server/response_builder.h"

#include <algorithm>
#include <limits>

namespace {

// For every sink alike.
constexpr std::chrono::milliseconds traceTimeBound{50};
// What a sink holds at most, the text waiting and the text being written together, before the
// tracing threads wait for it. A console holds a whole response of the largest size served, with
// the trace of the largest request before it and room for what still waits, so that one answer of
// any size is sent at once however slowly the console takes it; a console that takes nothing
// costs this much memory at most. For a file, twice what is written at once keeps its writes
// large.
constexpr std::size_t consoleBound = largestFile + maxRequestBytes + std::size_t{1024 * 1024};
constexpr std::size_t fileBound = 1024 * 1024;
constexpr std::size_t consoleWriteAtOnce = 64 * 1024;
constexpr std::size_t fileWriteAtOnce = 256 * 1024;
// A console's largest write, so that its progress shows at least this often. A terminal takes
// small writes at less cost per byte: it redraws its screen once per write it is given.
constexpr std::size_t consolePiece = 64 * 1024;
constexpr std::size_t terminalPiece = 4 * 1024;
constexpr std::chrono::milliseconds consoleStallPatience{100};
// Long enough for a console that keeps up to show what the program wrote before it goes on.
constexpr std::chrono::milliseconds drainWait{200};
// A file is written out whole at the end unless its writes hang.
constexpr std::chrono::milliseconds fileEndPatience{10000};
// Room a size limit leaves for the notice of what is missing, whatever its count.
constexpr std::uint64_t noticeRoom = 128;

std::size_t pieceOf(platform::OutputSink kind) {
    return kind == platform::OutputSink::terminal ? terminalPiece : consolePiece;
}

// What the notice of a gap calls the sink: a file is dropped from only where a write fails.
const char* nameOf(platform::OutputSink kind) {
    switch (kind) {
    case platform::OutputSink::neverWaits:
        return "the file";
    case platform::OutputSink::pipe:
        return "the pipe";
    default:
        return "the console";
    }
}

} // namespace

TraceSink::TraceSink()
    : kind(platform::standardOutputSink()), isFile(kind == platform::OutputSink::neverWaits),
      room(platform::standardOutputRoom()),
      roomShared(room != std::numeric_limits<std::uint64_t>::max() &&
                 platform::standardStreamsMeet()) {}

std::chrono::milliseconds TraceSink::timeBound() const {
    return traceTimeBound;
}

std::size_t TraceSink::bound() const {
    return isFile ? fileBound : consoleBound;
}

std::size_t TraceSink::writeAtOnce() const {
    return isFile ? fileWriteAtOnce : consoleWriteAtOnce;
}

std::size_t TraceSink::writtenInPlaceAtLeast() const {
    return isFile ? fileWriteAtOnce : std::numeric_limits<std::size_t>::max();
}

std::chrono::milliseconds TraceSink::stallPatience() const {
    return consoleStallPatience;
}

std::chrono::milliseconds TraceSink::drainPatience() const {
    return drainWait;
}

std::chrono::milliseconds TraceSink::endPatience() const {
    return isFile ? fileEndPatience : drainWait;
}

std::string TraceSink::leftOutNotice(std::uint64_t bytes) const {
    return "\n  Trace dropped: " + std::to_string(bytes) + " bytes could not be written to " +
           nameOf(kind) + "\n";
}

std::size_t TraceSink::allowedOf(std::size_t size, bool isLastNotice) const {
    const std::uint64_t kept = isLastNotice ? 0 : noticeRoom;
    const std::uint64_t allowed = room > kept ? room - kept : 0;
    return static_cast<std::size_t>(
        std::min<std::uint64_t>({size, allowed, isFile ? size : pieceOf(kind)}));
}

std::size_t TraceSink::writeSome(const char* data, std::size_t size, bool isLastNotice) {
    if (roomShared) {
        room = platform::standardOutputRoom();
    }
    const std::size_t wanted = allowedOf(size, isLastNotice);
    if (wanted == 0) {
        return 0;
    }
    const std::size_t written = platform::writeStandardOutput(data, wanted);
    room -= std::min<std::uint64_t>(room, written);
    return written;
}
