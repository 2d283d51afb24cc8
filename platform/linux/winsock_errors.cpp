#include "winsock_errors.h"

#include "platform/socket_api.h"

#include <cerrno>
#include <cstring>
#include <netdb.h>

namespace platform::posix {
namespace {

// One table feeds both directions: errno to Winsock code (the first row for an errno wins), and
// Winsock code to message text (the first row for a code wins). A descriptor that is no longer
// open is a handle that is no socket to Winsock, hence EBADF reads as WSAENOTSOCK.
#define WINSOCK_ERRNO_MAP(X)                                                                       \
    X(WSAEINTR, EINTR)                                                                             \
    X(WSAEACCES, EACCES)                                                                           \
    X(WSAEFAULT, EFAULT)                                                                           \
    X(WSAEINVAL, EINVAL)                                                                           \
    X(WSAEMFILE, EMFILE)                                                                           \
    X(WSAEMFILE, ENFILE)                                                                           \
    X(WSAEWOULDBLOCK, EWOULDBLOCK)                                                                 \
    X(WSAEINPROGRESS, EINPROGRESS)                                                                 \
    X(WSAEALREADY, EALREADY)                                                                       \
    X(WSAENOTSOCK, ENOTSOCK)                                                                       \
    X(WSAENOTSOCK, EBADF)                                                                          \
    X(WSAEBADF, EBADF)                                                                             \
    X(WSAEDESTADDRREQ, EDESTADDRREQ)                                                               \
    X(WSAEMSGSIZE, EMSGSIZE)                                                                       \
    X(WSAEPROTOTYPE, EPROTOTYPE)                                                                   \
    X(WSAENOPROTOOPT, ENOPROTOOPT)                                                                 \
    X(WSAEPROTONOSUPPORT, EPROTONOSUPPORT)                                                         \
    X(WSAESOCKTNOSUPPORT, ESOCKTNOSUPPORT)                                                         \
    X(WSAEOPNOTSUPP, EOPNOTSUPP)                                                                   \
    X(WSAEPFNOSUPPORT, EPFNOSUPPORT)                                                               \
    X(WSAEAFNOSUPPORT, EAFNOSUPPORT)                                                               \
    X(WSAEADDRINUSE, EADDRINUSE)                                                                   \
    X(WSAEADDRNOTAVAIL, EADDRNOTAVAIL)                                                             \
    X(WSAENETDOWN, ENETDOWN)                                                                       \
    X(WSAENETUNREACH, ENETUNREACH)                                                                 \
    X(WSAENETRESET, ENETRESET)                                                                     \
    X(WSAECONNABORTED, ECONNABORTED)                                                               \
    X(WSAECONNRESET, ECONNRESET)                                                                   \
    X(WSAECONNRESET, EPIPE)                                                                        \
    X(WSAENOBUFS, ENOBUFS)                                                                         \
    X(WSAENOBUFS, ENOMEM)                                                                          \
    X(WSAEISCONN, EISCONN)                                                                         \
    X(WSAENOTCONN, ENOTCONN)                                                                       \
    X(WSAESHUTDOWN, ESHUTDOWN)                                                                     \
    X(WSAETIMEDOUT, ETIMEDOUT)                                                                     \
    X(WSAECONNREFUSED, ECONNREFUSED)                                                               \
    X(WSAELOOP, ELOOP)                                                                             \
    X(WSAENAMETOOLONG, ENAMETOOLONG)                                                               \
    X(WSAEHOSTDOWN, EHOSTDOWN)                                                                     \
    X(WSAEHOSTUNREACH, EHOSTUNREACH)

#define WINSOCK_LOOKUP_MAP(X)                                                                      \
    X(WSAHOST_NOT_FOUND, EAI_NONAME)                                                               \
    X(WSATRY_AGAIN, EAI_AGAIN)                                                                     \
    X(WSANO_RECOVERY, EAI_FAIL)                                                                    \
    X(WSANO_DATA, EAI_NODATA)

struct Mapping {
    int winsockCode;
    int systemCode;
};

constexpr Mapping errnoMap[] = {
#define MAPPING_ROW(winsock, system) {winsock, system},
    WINSOCK_ERRNO_MAP(MAPPING_ROW)};

constexpr Mapping lookupMap[] = {WINSOCK_LOOKUP_MAP(MAPPING_ROW)
#undef MAPPING_ROW
};

constexpr int applicationCodeBit = 1 << 29;

thread_local int threadLastError = 0;

std::string errnoMessage(int errnoValue) {
    char buffer[256] = {};
    // The GNU variant may return a static string instead of filling the buffer.
    const char* text = strerror_r(errnoValue, buffer, sizeof buffer);
    return text;
}

} // namespace

int winsockCodeOfErrno(int errnoValue) {
    if (errnoValue == 0) {
        return 0;
    }
    for (const Mapping& row : errnoMap) {
        if (row.systemCode == errnoValue) {
            return row.winsockCode;
        }
    }
    return applicationCodeBit | errnoValue;
}

int winsockCodeOfLookupError(int lookupError) {
    if (lookupError == EAI_SYSTEM) {
        return winsockCodeOfErrno(errno);
    }
    for (const Mapping& row : lookupMap) {
        if (row.systemCode == lookupError) {
            return row.winsockCode;
        }
    }
    return WSANO_RECOVERY;
}

std::string messageOf(int winsockCode) {
    if ((winsockCode & applicationCodeBit) != 0) {
        return errnoMessage(winsockCode & ~applicationCodeBit);
    }
    for (const Mapping& row : errnoMap) {
        if (row.winsockCode == winsockCode) {
            return errnoMessage(row.systemCode);
        }
    }
    for (const Mapping& row : lookupMap) {
        if (row.winsockCode == winsockCode) {
            return gai_strerror(row.systemCode);
        }
    }
    // Codes of the runtime itself, which have no errno.
    if (winsockCode == WSAVERNOTSUPPORTED) {
        return "Winsock version not supported";
    }
    if (winsockCode == WSANOTINITIALISED) {
        return "Socket runtime not started";
    }
    return {};
}

void setLastError(int winsockCode) {
    threadLastError = winsockCode;
}

int lastError() {
    return threadLastError;
}

int failWithErrno() {
    setLastError(winsockCodeOfErrno(errno));
    return SOCKET_ERROR;
}

} // namespace platform::posix
