// The signals are caught by a handler that only writes their number to a pipe, which the main
// thread watches beside standard input. In the background of a shell that controls jobs, reading
// the terminal would stop the process (SIGTTIN): the terminal is read only while the process is
// in its foreground, and looked at again when more is typed or a SIGCONT comes.
#include "platform/stop_requests.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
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

// Reads the whole line typed, so that none of it is left for the shell after the end; whether
// the read succeeded, errno telling why not.
bool readTypedLine() {
    char line[4096];
    ssize_t got = 0;
    do {
        got = ::read(STDIN_FILENO, line, sizeof line);
    } while (got < 0 && errno == EINTR);
    return got >= 0;
}

// Standard input and the pipe of signals watched as they stay, until one is ready.
int awaitWithPoll() {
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
            readTypedLine();
            return 0;
        }
    }
}

bool inForeground() {
    const pid_t foreground = ::tcgetpgrp(STDIN_FILENO);
    // A terminal that has hung up has no foreground: its end of input is read as ever.
    return foreground == -1 || foreground == ::getpgrp();
}

bool inputWaiting() {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    return ::poll(&input, 1, 0) > 0;
}

// Reads the line typed where it is the process's: in the foreground. A Ctrl-Z and `bg` between
// the look and the read make the read fail (SIGTTIN blocked, the terminal refuses it) instead of
// stopping the process. Whether it was read.
bool readOwnLine() {
    if (!inForeground() || !inputWaiting()) {
        return false;
    }
    sigset_t terminalInput;
    sigset_t before;
    sigemptyset(&terminalInput);
    sigaddset(&terminalInput, SIGTTIN);
    ::pthread_sigmask(SIG_BLOCK, &terminalInput, &before);
    const bool read = readTypedLine();
    const int failure = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return read || failure != EIO;
}

// The terminal that controls the process, watched by its edges: what is typed while the process
// is in the background is the shell's, left where it is and not looked at again until more is
// typed, so that it costs no wake-up while it waits there. Brought to the foreground (`fg`), the
// process reads the next line typed; a SIGCONT (after a stop) has it look at once.
int awaitOnTerminal(int watcher) {
    for (;;) {
        epoll_event ready[2];
        const int count = ::epoll_wait(watcher, ready, 2, -1);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return 0;
        }
        for (int i = 0; i < count; ++i) {
            unsigned char number = 0;
            if (ready[i].data.fd == wakeReader && ::read(wakeReader, &number, 1) == 1 &&
                number != SIGCONT) {
                return number;
            }
        }
        if (readOwnLine()) {
            return 0;
        }
    }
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
    ::sigaction(SIGCONT, &action, nullptr);
}

int awaitStopRequest() {
    if (wakeReader < 0 || ::tcgetpgrp(STDIN_FILENO) == -1) {
        return awaitWithPoll();
    }
    const int watcher = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event input{};
    input.events = EPOLLIN | EPOLLET;
    input.data.fd = STDIN_FILENO;
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.fd = wakeReader;
    if (watcher < 0 || ::epoll_ctl(watcher, EPOLL_CTL_ADD, STDIN_FILENO, &input) != 0 ||
        ::epoll_ctl(watcher, EPOLL_CTL_ADD, wakeReader, &wake) != 0) {
        if (watcher >= 0) {
            ::close(watcher);
        }
        return awaitWithPoll();
    }
    // Started in the foreground with a line already typed, it is read as ever.
    const int request = readOwnLine() ? 0 : awaitOnTerminal(watcher);
    ::close(watcher);
    return request;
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
