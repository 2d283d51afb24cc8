#include "platform/console.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <initializer_list>
#include <limits>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform {

void prepareStandardStreams() {
    for (const int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(descriptor, F_GETFD) == -1 && errno == EBADF) {
            // The lowest free descriptor is taken, which is this one: those below are open.
            ::open("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    // A write past the file size limit then fails with EFBIG, counted like a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
}

OutputSink standardOutputSink() {
    struct stat status {};
    if (::fstat(STDOUT_FILENO, &status) != 0) {
        return OutputSink::mayWait;
    }
    // The null device is character device 1, 3 on Linux.
    if (S_ISREG(status.st_mode) || (S_ISCHR(status.st_mode) && status.st_rdev == makedev(1, 3))) {
        return OutputSink::neverWaits;
    }
    if (S_ISFIFO(status.st_mode)) {
        return OutputSink::pipe;
    }
    return ::isatty(STDOUT_FILENO) != 0 ? OutputSink::terminal : OutputSink::mayWait;
}

std::uint64_t standardOutputRoom() {
    constexpr std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();
    struct rlimit limit {};
    struct stat status {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        ::fstat(STDOUT_FILENO, &status) != 0 || !S_ISREG(status.st_mode)) {
        return unlimited;
    }
    // Appending writes at the end, others at the offset: the larger is where writing goes on.
    const off_t offset = ::lseek(STDOUT_FILENO, 0, SEEK_CUR);
    const auto at = static_cast<std::uint64_t>(std::max<off_t>({offset, status.st_size, 0}));
    const auto allowed = static_cast<std::uint64_t>(limit.rlim_cur);
    return allowed > at ? allowed - at : 0;
}

bool standardStreamsMeet() {
    struct stat output {};
    struct stat error {};
    return ::fstat(STDOUT_FILENO, &output) == 0 && ::fstat(STDERR_FILENO, &error) == 0 &&
           output.st_dev == error.st_dev && output.st_ino == error.st_ino;
}

std::size_t writeStandardOutput(const char* data, std::size_t size) {
    for (;;) {
        const ssize_t written = ::write(STDOUT_FILENO, data, size);
        if (written > 0) {
            return static_cast<std::size_t>(written);
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        return 0;
    }
}

void writeStandardError(std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

// A terminal's window belongs to its shell, which outlives the program.
bool consoleWindowIsOwn() {
    return false;
}

std::chrono::steady_clock::time_point consoleClock() {
    return std::chrono::steady_clock::now();
}

void endProcessNow(int status) {
    std::_Exit(status);
}

} // namespace platform
