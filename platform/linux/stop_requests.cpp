// The signals are caught by a handler that only writes their number to a pipe, which the main
// thread watches beside standard input.
#include "platform/stop_requests.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr int caughtSignals[] = {SIGINT, SIGTERM, SIGHUP};

int wakeReader = -1;
int wakeWriter = -1;

void onStopSignal(int number) {
    const int savedError = errno;
    const auto byte = static_cast<unsigned char>(number);
    // Non-blocking: a pipe full of earlier signals loses this one, which asks nothing new.
    [[maybe_unused]] const ssize_t written = ::write(wakeWriter, &byte, 1);
    errno = savedError;
}

} // namespace

void catchStopRequests() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    wakeReader = ends[0];
    wakeWriter = ends[1];
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : caughtSignals) {
        ::sigaction(number, &action, nullptr);
    }
}

int awaitStopRequest() {
    for (;;) {
        pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {wakeReader, POLLIN, 0}};
        if (::poll(watched, wakeReader >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return 0;
        }
        unsigned char number = 0;
        if (watched[1].revents != 0 && ::read(wakeReader, &number, 1) == 1) {
            return number;
        }
        if (watched[0].revents != 0) {
            // The whole line typed, so that none of it is left for the shell after the end.
            char line[4096];
            while (::read(STDIN_FILENO, line, sizeof line) < 0 && errno == EINTR) {
            }
            return 0;
        }
    }
}

void endAsRequested(int request) {
    std::signal(request, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, request);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(request);
    // Not reached: the default action of every signal caught ends the process.
    std::_Exit(128 + request);
}

} // namespace platform
