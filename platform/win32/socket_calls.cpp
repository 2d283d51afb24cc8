// Winsock 1.1 itself: each call of the seam passes to the system's own, through our receive
// queue where bytes are read, counted, waited for or given up.
#include "platform/socket_api.h"

#include "platform/held_connections.h"
#include "platform/receive_queue.h"
#include "platform/win32/socket_state.h"

#include <algorithm>

namespace platform {
namespace {

// The handle of a new socket may have served one that was closed outside this layer: what was
// kept of that one goes.
SOCKET freshSocket(SOCKET made) {
    if (made != INVALID_SOCKET) {
        win32_layer::renewSocketState(made);
    }
    return made;
}

// Closes the handle as the system would close a socket with unread bytes, and forgets what was
// kept of it: for every close, the deferral's own included.
int closeHandle(SOCKET s) {
    queue::resetAtCloseIfUnread(s);
    win32_layer::renewSocketState(s);
    return ::closesocket(s);
}

// Winsock leaves a socket whose blocking send ran out of its time in an undefined state, part of
// the data perhaps taken. So a send under a time limit waits for room itself and then gives the
// system only what it takes at once: a call that runs out has moved nothing, and the caller may
// go on sending.
int sendWithin(SOCKET s, const char* data, int length, int flags, DWORD limit) {
    const DWORD start = ::GetTickCount();
    u_long nonBlocking = 1;
    if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
        return SOCKET_ERROR;
    }
    int sent = SOCKET_ERROR;
    int error = 0;
    for (;;) {
        sent = ::send(s, data, length, flags);
        error = ::WSAGetLastError();
        if (sent != SOCKET_ERROR || error != WSAEWOULDBLOCK) {
            break;
        }
        const DWORD spent = ::GetTickCount() - start;
        if (spent >= limit) {
            error = WSAETIMEDOUT;
            break;
        }
        const DWORD left = limit - spent;
        fd_set writable{};
        writable.fd_count = 1;
        writable.fd_array[0] = s;
        timeval wait{static_cast<long>(left / 1000), static_cast<long>(left % 1000 * 1000)};
        const int ready = ::select(0, nullptr, &writable, nullptr, &wait);
        if (ready == SOCKET_ERROR) {
            error = ::WSAGetLastError();
            break;
        }
        if (ready == 0) {
            error = WSAETIMEDOUT;
            break;
        }
    }
    u_long blocking = 0;
    ::ioctlsocket(s, FIONBIO, &blocking);
    if (sent == SOCKET_ERROR) {
        ::WSASetLastError(error);
    }
    return sent;
}

} // namespace

namespace held {

SOCKET acceptFromBacklog(SOCKET listening, sockaddr* address, int* length) {
    return freshSocket(::accept(listening, address, length));
}

int selectReadable(WatchSet& set, const timeval* timeout) {
    // Winsock's select takes a set of any size. It declares the timeout without const but only
    // reads it.
    return ::select(0, reinterpret_cast<fd_set*>(&set), nullptr, nullptr,
                    const_cast<timeval*>(timeout));
}

void closeHeld(SOCKET connection) {
    // What its first read took may be queued. Not closesocket: that asks the deferral, whose lock
    // the caller holds.
    closeHandle(connection);
}

} // namespace held

int WSAGetLastError() {
    return ::WSAGetLastError();
}

void WSASetLastError(int code) {
    ::WSASetLastError(code);
}

SOCKET socket(int family, int type, int protocol) {
    return freshSocket(::socket(family, type, protocol));
}

int bind(SOCKET s, const sockaddr* address, int length) {
    return ::bind(s, address, length);
}

int listen(SOCKET s, int backlog) {
    return ::listen(s, backlog);
}

SOCKET accept(SOCKET s, sockaddr* address, int* length) {
    if (held::defersAccepts(s)) {
        return held::acceptReady(s, address, length);
    }
    return held::acceptFromBacklog(s, address, length);
}

int connect(SOCKET s, const sockaddr* address, int length) {
    return ::connect(s, address, length);
}

int recv(SOCKET s, char* buffer, int length, int flags) {
    if (length < 0) {
        return ::recv(s, buffer, length, flags);
    }
    return queue::queuedRecv(s, buffer, static_cast<std::size_t>(length), flags);
}

int send(SOCKET s, const char* data, int length, int flags) {
    // A blocking send returns only once the system has taken all it was given, and Wine may
    // notice a peer's reset meanwhile only when the send's time limit runs out. In pieces the
    // reset shows at the next one; the caller sends the rest, as after any partial send.
    constexpr int sendPiece = 64 * 1024;
    const int piece = std::min(length, sendPiece);
    DWORD limit = 0;
    int size = static_cast<int>(sizeof limit);
    if (length < 0 ||
        ::getsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<char*>(&limit), &size) != 0 ||
        limit == 0) {
        return ::send(s, data, piece, flags);
    }
    return sendWithin(s, data, piece, flags, limit);
}

int ioctlsocket(SOCKET s, long command, u_long* argument) {
    if (command != static_cast<long>(FIONREAD) || argument == nullptr) {
        return ::ioctlsocket(s, command, argument);
    }
    int pending = 0;
    if (queue::queuedPending(s, pending) != 0) {
        return SOCKET_ERROR;
    }
    *argument = static_cast<u_long>(pending);
    return 0;
}

int shutdown(SOCKET s, int how) {
    queue::shutDownQueue(s, how);
    return ::shutdown(s, how);
}

int closesocket(SOCKET s) {
    held::forget(s);
    return closeHandle(s);
}

int select(int ignored, fd_set* readable, fd_set* writable, fd_set* failed,
           const timeval* timeout) {
    // Bytes in our own queue make a socket readable whatever the system holds, and so does a
    // held connection that is ready make its deferring listener readable: the system is then
    // only asked what is ready now, and these sockets are added. A deferring listener itself is
    // answered for at once, never waited for.
    fd_set known{};
    fd_set asked{};
    for (unsigned i = 0; readable != nullptr && i < readable->fd_count; ++i) {
        const SOCKET s = readable->fd_array[i];
        if (held::defersAccepts(s)) {
            if (held::readyNow(s)) {
                known.fd_array[known.fd_count++] = s;
            }
            continue;
        }
        if (queue::hasQueuedBytes(s)) {
            known.fd_array[known.fd_count++] = s;
        }
        asked.fd_array[asked.fd_count++] = s;
    }
    const bool askSystem = asked.fd_count > 0 || (writable != nullptr && writable->fd_count > 0) ||
                           (failed != nullptr && failed->fd_count > 0);
    int ready = 0;
    if (readable != nullptr) {
        *readable = asked;
    }
    if (askSystem) {
        // Winsock declares the timeout without const but only reads it.
        timeval none{};
        timeval* limit = known.fd_count > 0 ? &none : const_cast<timeval*>(timeout);
        ready = ::select(ignored, asked.fd_count > 0 ? readable : nullptr, writable, failed, limit);
        if (ready == SOCKET_ERROR) {
            return ready;
        }
    }
    if (readable == nullptr) {
        return ready;
    }
    for (unsigned i = 0; i < known.fd_count; ++i) {
        if (!FD_ISSET(known.fd_array[i], readable)) {
            readable->fd_array[readable->fd_count++] = known.fd_array[i];
            ++ready;
        }
    }
    return ready;
}

int gethostname(char* name, int length) {
    return ::gethostname(name, length);
}

hostent* gethostbyname(const char* name) {
    return ::gethostbyname(name);
}

hostent* gethostbyaddr(const char* address, int length, int type) {
    return ::gethostbyaddr(address, length, type);
}

int getsockname(SOCKET s, sockaddr* address, int* length) {
    return ::getsockname(s, address, length);
}

int getpeername(SOCKET s, sockaddr* address, int* length) {
    return ::getpeername(s, address, length);
}

int setsockopt(SOCKET s, int level, int name, const char* value, int length) {
    return ::setsockopt(s, level, name, value, length);
}

} // namespace platform
