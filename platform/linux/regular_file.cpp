/*
 * Opens a path for reading only when it names a regular file, and otherwise keeps the reason. The
 * constructor sets the handle only after its checks pass; read and the destructor ask isOpen
 * before using it.
 */
#include "platform/regular_file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// One read call moves at most this much; Linux moves no more than about 2 GiB in one.
constexpr std::size_t largestRead = std::size_t{1} << 30;

OpenFailure failureOf(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return OpenFailure::noSuchFile;
    case EACCES:
    case EPERM:
        return OpenFailure::accessDenied;
    default:
        return OpenFailure::otherFailure;
    }
}

// Chosen by type once fstat has succeeded, when errno tells nothing.
OpenFailure failureOf(const struct stat& status) {
    return S_ISDIR(status.st_mode) ? OpenFailure::folder : OpenFailure::notRegularFile;
}

} // namespace

RegularFile::RegularFile(const char* path) {
    // Non-blocking, so that a FIFO without a writer opens at once, to be refused below.
    const int descriptor = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) {
        whyNotOpen = failureOf(errno);
        return;
    }
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        // Read before close, which may overwrite errno.
        whyNotOpen = failureOf(errno);
        ::close(descriptor);
        return;
    }
    if (!S_ISREG(status.st_mode) || status.st_size < 0) {
        whyNotOpen = failureOf(status);
        ::close(descriptor);
        return;
    }
    handle = descriptor;
    size = static_cast<std::uint64_t>(status.st_size);
}

RegularFile::~RegularFile() {
    if (isOpen()) {
        ::close(static_cast<int>(handle));
    }
}

// Returns the bytes gathered before the end or an error, so 0 may mean either, or that nothing is
// open.
std::size_t RegularFile::read(char* buffer, std::size_t count) {
    std::size_t done = 0;
    while (isOpen() && done < count) {
        // A 2.5 GiB request goes as 1, 1 and 0.5 GiB.
        const std::size_t asked = std::min(count - done, largestRead);
        const ssize_t got = ::read(static_cast<int>(handle), buffer + done, asked);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
        // A short count is taken as the end, sparing another call.
        if (static_cast<std::size_t>(got) < asked) {
            break;
        }
    }
    return done;
}

} // namespace platform
