// Winsock's socket calls over Linux sockets, with Windows' behaviour at the edges: no SIGPIPE,
// EINTR retried here so callers see only real failures, errors reported as Winsock codes.
#include "platform/held_connections.h"
#include "platform/linux/socket_runtime.h"
#include "platform/linux/socket_state.h"
#include "platform/linux/winsock_errors.h"
#include "platform/receive_queue.h"
#include "platform/socket_api.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

int fail(int code) {
    linux_layer::setLastError(code);
    return SOCKET_ERROR;
}

// A handle that cannot be a descriptor fails as Windows fails an unknown handle.
std::optional<int> toDescriptor(SOCKET s) {
    if (s > static_cast<SOCKET>(INT_MAX)) {
        linux_layer::setLastError(WSAENOTSOCK);
        return std::nullopt;
    }
    return static_cast<int>(s);
}

// What every call on one socket asks first: a started runtime, and a handle that can be a
// descriptor. Without either, the call fails at once with the last error set; with both, `call`
// is run on the descriptor. Always taken into the call, so that its arguments reach its body in
// registers rather than through a closure on the stack: recv and the count run once per byte.
template <typename Call>
[[gnu::always_inline]] inline auto withDescriptor(SOCKET s, Call call) -> decltype(call(0)) {
    const std::optional<int> descriptor =
        linux_layer::refusedBeforeStartup() ? std::nullopt : toDescriptor(s);
    if (!descriptor) {
        if constexpr (std::is_same_v<decltype(call(0)), SOCKET>) {
            return INVALID_SOCKET;
        } else {
            return SOCKET_ERROR;
        }
    }
    return call(*descriptor);
}

// Whether the socket has a local address. Linux binds a socket on its own when it listens and
// names 0.0.0.0:0 for one that has none; Winsock refuses both with WSAEINVAL.
bool isBound(int descriptor) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return true;
    }
    if (address.ss_family != AF_INET) {
        return true;
    }
    sockaddr_in inet{};
    std::memcpy(&inet, &address, sizeof inet);
    return inet.sin_port != 0;
}

using linux_layer::Role;

// Known from the layer's own calls, or else asked of the kernel: a connection costs no question.
bool isListening(int descriptor) {
    const Role role = linux_layer::roleOf(descriptor);
    if (role != Role::unknown) {
        return role == Role::listening;
    }
    int listening = 0;
    socklen_t length = sizeof listening;
    return ::getsockopt(descriptor, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 &&
           listening != 0;
}

template <typename Call> auto retryInterrupted(Call call) {
    for (;;) {
        auto result = call();
        if (result >= 0 || errno != EINTR) {
            return result;
        }
    }
}

// After an interrupted connect the attempt goes on in the kernel: wait for its outcome.
int finishInterruptedConnect(int descriptor) {
    pollfd entry{descriptor, POLLOUT, 0};
    while (::poll(&entry, 1, -1) < 0) {
        if (errno != EINTR) {
            return linux_layer::failWithErrno();
        }
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        return linux_layer::failWithErrno();
    }
    if (error != 0) {
        return fail(linux_layer::winsockCodeOfErrno(error));
    }
    return 0;
}

// A blocking call that gives up with EAGAIN has run out of its SO_SNDTIMEO or SO_RCVTIMEO:
// Windows reports that as timed out, keeping "would block" for non-blocking sockets.
int failTransfer(int descriptor) {
    if (errno == EAGAIN) {
        const int flags = ::fcntl(descriptor, F_GETFL);
        if (flags >= 0 && (flags & O_NONBLOCK) == 0) {
            return fail(WSAETIMEDOUT);
        }
    }
    return linux_layer::failWithErrno();
}

// A peer that has gone away is an error code on Windows, never a signal that ends the process.
ssize_t sendWithoutSignal(int descriptor, const char* data, int length, int flags) {
    return retryInterrupted([&] {
        return ::send(descriptor, data, static_cast<std::size_t>(length), flags | MSG_NOSIGNAL);
    });
}

// Under a send timeout the layer waits for room itself and sends only what the kernel takes at
// once: a call that runs out has sent nothing, and one that sent some returns at once. Most
// sends are taken whole by the first try.
int sendWithin(int descriptor, const char* data, int length, int flags, DWORD timeout) {
    ssize_t sent = sendWithoutSignal(descriptor, data, length, flags | MSG_DONTWAIT);
    if (sent >= 0) {
        return static_cast<int>(sent);
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
        return linux_layer::failWithErrno();
    }
    // A non-blocking socket would block, as Windows says, whatever its timeout.
    const int fileFlags = ::fcntl(descriptor, F_GETFL);
    if (fileFlags >= 0 && (fileFlags & O_NONBLOCK) != 0) {
        return fail(WSAEWOULDBLOCK);
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout);
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd entry{descriptor, POLLOUT, 0};
        const int ready = left.count() > 0 ? ::poll(&entry, 1, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno != EINTR) {
            return linux_layer::failWithErrno();
        }
        if (ready == 0) {
            return fail(WSAETIMEDOUT);
        }
        sent = sendWithoutSignal(descriptor, data, length, flags | MSG_DONTWAIT);
        if (sent >= 0) {
            return static_cast<int>(sent);
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return linux_layer::failWithErrno();
        }
    }
}

timeval timevalOf(DWORD milliseconds) {
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(milliseconds / 1000);
    limit.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
    return limit;
}

enum class Side { local, peer };

// getsockname and getpeername, with the record's length passed in and out as Winsock passes it.
int addressOf(Side side, SOCKET s, sockaddr* address, int* length) {
    return withDescriptor(s, [&](int descriptor) {
        if (length == nullptr) {
            return fail(WSAEFAULT);
        }
        if (side == Side::local && !isBound(descriptor)) {
            return fail(WSAEINVAL);
        }
        socklen_t addressLength = static_cast<socklen_t>(*length);
        const int result = side == Side::local ? ::getsockname(descriptor, address, &addressLength)
                                               : ::getpeername(descriptor, address, &addressLength);
        if (result != 0) {
            return linux_layer::failWithErrno();
        }
        *length = static_cast<int>(addressLength);
        return 0;
    });
}

// The number of a new socket may have served one that was closed outside this layer: what was
// kept of that one goes.
SOCKET freshSocket(int descriptor, Role role) {
    linux_layer::renewSocketState(descriptor, role);
    return static_cast<SOCKET>(descriptor);
}

// What closesocket does once the socket's deferral, if any, is gone.
int closeDescriptor(int descriptor, bool listener) {
    queue::resetAtCloseIfUnread(static_cast<SOCKET>(descriptor));
    // Before the close: the number may serve a new socket as soon as it is released.
    linux_layer::renewSocketState(descriptor, Role::unknown);
    // Closing releases a thread blocked in accept on the socket, as on Windows; Linux would leave
    // it blocked on a descriptor that is gone, unless the socket is shut down first.
    if (listener) {
        ::shutdown(descriptor, SHUT_RDWR);
    }
    // Not retried on EINTR: Linux has released the descriptor whatever close reports.
    if (::close(descriptor) != 0 && errno != EINTR) {
        return linux_layer::failWithErrno();
    }
    return 0;
}

int pollMilliseconds(const timeval* timeout) {
    if (timeout == nullptr) {
        return -1;
    }
    const auto limit = std::chrono::ceil<std::chrono::milliseconds>(
        std::chrono::seconds(timeout->tv_sec) + std::chrono::microseconds(timeout->tv_usec));
    return static_cast<int>(std::clamp<long long>(limit.count(), 0, INT_MAX));
}

} // namespace

namespace held {

SOCKET acceptFromBacklog(SOCKET s, sockaddr* address, int* length) {
    return withDescriptor(s, [&](int descriptor) {
        const bool wasListening = isListening(descriptor);
        socklen_t addressLength = length != nullptr ? static_cast<socklen_t>(*length) : 0;
        const int accepted = retryInterrupted([&] {
            return ::accept4(descriptor, address, length != nullptr ? &addressLength : nullptr,
                             SOCK_CLOEXEC);
        });
        if (accepted < 0) {
            // Released by closesocket on another thread: to Winsock, a cancelled blocking call.
            if (errno == EINVAL && wasListening) {
                fail(WSAEINTR);
            } else {
                linux_layer::failWithErrno();
            }
            return INVALID_SOCKET;
        }
        if (length != nullptr) {
            *length = static_cast<int>(addressLength);
        }
        return freshSocket(accepted, Role::accepted);
    });
}

int selectReadable(WatchSet& set, const timeval* timeout) {
    std::array<pollfd, heldLimit + 1> entries{};
    const unsigned count = std::min<unsigned>(set.fd_count, entries.size());
    for (unsigned i = 0; i < count; ++i) {
        const std::optional<int> descriptor = toDescriptor(set.fd_array[i]);
        if (!descriptor) {
            return SOCKET_ERROR;
        }
        entries[i] = {*descriptor, POLLIN, 0};
    }
    // Interrupted, it is asked again for the whole time: the deferral counts its own time.
    const int waitMs = pollMilliseconds(timeout);
    while (::poll(entries.data(), count, waitMs) < 0) {
        if (errno != EINTR) {
            return linux_layer::failWithErrno();
        }
    }
    set.fd_count = 0;
    for (unsigned i = 0; i < count; ++i) {
        if ((entries[i].revents & POLLNVAL) != 0) {
            return fail(WSAENOTSOCK);
        }
        if ((entries[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            set.fd_array[set.fd_count++] = static_cast<SOCKET>(entries[i].fd);
        }
    }
    return static_cast<int>(set.fd_count);
}

void closeHeld(SOCKET connection) {
    closeDescriptor(static_cast<int>(connection), false);
}

} // namespace held

SOCKET socket(int family, int type, int protocol) {
    if (linux_layer::refusedBeforeStartup()) {
        return INVALID_SOCKET;
    }
    const int descriptor = ::socket(family, type | SOCK_CLOEXEC, protocol);
    if (descriptor < 0) {
        linux_layer::failWithErrno();
        return INVALID_SOCKET;
    }
    return freshSocket(descriptor, Role::unknown);
}

int bind(SOCKET s, const sockaddr* address, int length) {
    return withDescriptor(s, [&](int descriptor) {
        // Windows lets a port whose old connections sit in TIME_WAIT be bound again at once, while
        // a port that is being listened on stays taken. On Linux SO_REUSEADDR gives exactly that.
        const int on = 1;
        ::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(descriptor, address, static_cast<socklen_t>(length)) != 0) {
            return linux_layer::failWithErrno();
        }
        return 0;
    });
}

int listen(SOCKET s, int backlog) {
    return withDescriptor(s, [&](int descriptor) {
        if (!isBound(descriptor)) {
            return fail(WSAEINVAL);
        }
        if (::listen(descriptor, backlog) != 0) {
            return linux_layer::failWithErrno();
        }
        linux_layer::noteRole(descriptor, Role::listening);
        return 0;
    });
}

SOCKET accept(SOCKET s, sockaddr* address, int* length) {
    if (held::defersAccepts(s)) {
        return held::acceptReady(s, address, length);
    }
    return held::acceptFromBacklog(s, address, length);
}

int connect(SOCKET s, const sockaddr* address, int length) {
    return withDescriptor(s, [&](int descriptor) {
        if (::connect(descriptor, address, static_cast<socklen_t>(length)) == 0) {
            return 0;
        }
        if (errno == EINTR) {
            return finishInterruptedConnect(descriptor);
        }
        return linux_layer::failWithErrno();
    });
}

int recv(SOCKET s, char* buffer, int length, int flags) {
    return withDescriptor(s, [&](int descriptor) {
        if (length < 0) {
            return fail(WSAEINVAL);
        }
        const int received = queue::queuedRecv(s, buffer, static_cast<std::size_t>(length), flags);
        if (received < 0) {
            return failTransfer(descriptor);
        }
        return received;
    });
}

int send(SOCKET s, const char* data, int length, int flags) {
    return withDescriptor(s, [&](int descriptor) {
        if (length < 0) {
            return fail(WSAEINVAL);
        }
        const DWORD timeout = linux_layer::sendTimeoutOf(descriptor);
        if (timeout != 0) {
            return sendWithin(descriptor, data, length, flags, timeout);
        }
        const ssize_t sent = sendWithoutSignal(descriptor, data, length, flags);
        return sent < 0 ? failTransfer(descriptor) : static_cast<int>(sent);
    });
}

int ioctlsocket(SOCKET s, long command, u_long* argument) {
    return withDescriptor(s, [&](int descriptor) {
        if (argument == nullptr) {
            return fail(WSAEFAULT);
        }
        if (command == static_cast<long>(FIONREAD)) {
            int pending = 0;
            // A socket that is not connected has nothing to read; Linux refuses to say so.
            if (queue::queuedPending(s, pending) != 0 && errno != EINVAL) {
                return linux_layer::failWithErrno();
            }
            *argument = static_cast<u_long>(pending);
            return 0;
        }
        if (command == static_cast<long>(FIONBIO)) {
            int nonBlocking = *argument != 0 ? 1 : 0;
            if (::ioctl(descriptor, FIONBIO, &nonBlocking) != 0) {
                return linux_layer::failWithErrno();
            }
            return 0;
        }
        return fail(WSAEINVAL);
    });
}

int shutdown(SOCKET s, int how) {
    return withDescriptor(s, [&](int descriptor) {
        // A listening socket has no connection to shut down on Windows.
        if (isListening(descriptor)) {
            return fail(WSAENOTCONN);
        }
        queue::shutDownQueue(s, how);
        if (::shutdown(descriptor, how) != 0) {
            return linux_layer::failWithErrno();
        }
        return 0;
    });
}

int closesocket(SOCKET s) {
    return withDescriptor(s, [&](int descriptor) {
        const bool listener = isListening(descriptor);
        if (listener) {
            held::forget(s);
        }
        return closeDescriptor(descriptor, listener);
    });
}

int select(int, fd_set* readable, fd_set* writable, fd_set* failed, const timeval* timeout) {
    if (linux_layer::refusedBeforeStartup()) {
        return SOCKET_ERROR;
    }
    // What poll is asked for each set, and what it reports that puts a socket in the set.
    struct SetWatch {
        fd_set* set;
        short events;
        short hits;
    };
    const SetWatch setWatches[] = {{readable, POLLIN, POLLIN | POLLHUP | POLLERR},
                                   {writable, POLLOUT, POLLOUT | POLLHUP | POLLERR},
                                   {failed, POLLPRI, POLLPRI | POLLERR}};
    // One record per watched socket, beside the entry poll is given for it.
    struct Watched {
        const SetWatch* watch;
        SOCKET socket;
        // Bytes in our own queue make a socket readable whatever the kernel holds, and so does a
        // held connection that is ready make its deferring listener readable.
        bool queued;
    };
    std::vector<pollfd> entries;
    std::vector<Watched> watched;
    bool anyQueued = false;
    bool anyPolled = false;
    for (const SetWatch& watch : setWatches) {
        if (watch.set == nullptr) {
            continue;
        }
        for (unsigned i = 0; i < watch.set->fd_count && i < winsockSetSize; ++i) {
            const SOCKET s = watch.set->fd_array[i];
            const std::optional<int> descriptor = toDescriptor(s);
            if (!descriptor) {
                return SOCKET_ERROR;
            }
            // A deferring listener is answered for at once and never waited for: poll skips an
            // entry without a descriptor.
            const bool deferring = watch.set == readable && held::defersAccepts(s);
            const bool queued =
                watch.set == readable && (deferring ? held::readyNow(s) : queue::hasQueuedBytes(s));
            entries.push_back({deferring ? -1 : *descriptor, watch.events, 0});
            watched.push_back({&watch, s, queued});
            anyQueued = anyQueued || queued;
            anyPolled = anyPolled || !deferring;
        }
    }
    if (entries.empty()) {
        return fail(WSAEINVAL);
    }

    using Clock = std::chrono::steady_clock;
    const bool forever = timeout == nullptr;
    const auto deadline = forever ? Clock::time_point::max()
                                  : Clock::now() + std::chrono::seconds(timeout->tv_sec) +
                                        std::chrono::microseconds(timeout->tv_usec);
    int ready = 0;
    for (;;) {
        int waitMs = -1;
        if (anyQueued || !anyPolled) {
            waitMs = 0;
        } else if (!forever) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            waitMs = static_cast<int>(
                std::max<long long>(0, std::min<long long>(left.count(), INT_MAX)));
        }
        ready = ::poll(entries.data(), entries.size(), waitMs);
        if (ready >= 0) {
            break;
        }
        if (errno != EINTR) {
            return linux_layer::failWithErrno();
        }
    }

    for (const SetWatch& watch : setWatches) {
        if (watch.set != nullptr) {
            watch.set->fd_count = 0;
        }
    }
    int count = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const short seen = entries[i].revents;
        if ((seen & POLLNVAL) != 0) {
            return fail(WSAENOTSOCK);
        }
        if (watched[i].queued || (seen & watched[i].watch->hits) != 0) {
            fd_set* set = watched[i].watch->set;
            set->fd_array[set->fd_count++] = watched[i].socket;
            ++count;
        }
    }
    return count;
}

int getsockname(SOCKET s, sockaddr* address, int* length) {
    return addressOf(Side::local, s, address, length);
}

int getpeername(SOCKET s, sockaddr* address, int* length) {
    return addressOf(Side::peer, s, address, length);
}

int setsockopt(SOCKET s, int level, int name, const char* value, int length) {
    return withDescriptor(s, [&](int descriptor) {
        if (value == nullptr || length < 0) {
            return fail(WSAEFAULT);
        }
        if (level == SOL_SOCKET && (name == SO_SNDTIMEO || name == SO_RCVTIMEO)) {
            DWORD milliseconds = 0;
            if (length < static_cast<int>(sizeof milliseconds)) {
                return fail(WSAEFAULT);
            }
            std::memcpy(&milliseconds, value, sizeof milliseconds);
            if (name == SO_SNDTIMEO && linux_layer::keepSendTimeout(descriptor, milliseconds)) {
                return 0;
            }
            const timeval limit = timevalOf(milliseconds);
            if (::setsockopt(descriptor, level, name, &limit, sizeof limit) != 0) {
                return linux_layer::failWithErrno();
            }
            return 0;
        }
        if (::setsockopt(descriptor, level, name, value, static_cast<socklen_t>(length)) != 0) {
            return linux_layer::failWithErrno();
        }
        return 0;
    });
}

} // namespace platform
