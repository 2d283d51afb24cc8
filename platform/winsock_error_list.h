// Every Winsock error code that the library or our Linux layer names, once: its name, its number
// and what stands for it on Linux. A preprocessor list, because the one thing a constexpr table
// cannot do is declare the names; the Linux build declares them from it, the Windows build checks
// it against the system's own (platform/socket_api.h), and the Linux layer maps with it
// (platform/linux/winsock_errors.cpp).
//
// The three kinds of row:
// - ERRNO(name, number, errno...): the errno values the code stands for. Mapping an errno, the
//   first row naming it wins; the code's text is that of its first errno. A descriptor that is
//   no longer open is a handle that is no socket to Winsock: EBADF reads as WSAENOTSOCK, and the
//   WSAEBADF row after it only gives that code a text.
// - LOOKUP(name, number, eai): the getaddrinfo/getnameinfo result the code stands for.
// - OWN(name, number, text): a code of the socket runtime itself, which has no errno.
#pragma once

#define PLATFORM_WINSOCK_ERRORS(ERRNO, LOOKUP, OWN)                                                \
    ERRNO(WSAEINTR, 10004, EINTR)                                                                  \
    ERRNO(WSAEACCES, 10013, EACCES)                                                                \
    ERRNO(WSAEFAULT, 10014, EFAULT)                                                                \
    ERRNO(WSAEINVAL, 10022, EINVAL)                                                                \
    ERRNO(WSAEMFILE, 10024, EMFILE, ENFILE)                                                        \
    ERRNO(WSAEWOULDBLOCK, 10035, EWOULDBLOCK)                                                      \
    ERRNO(WSAEINPROGRESS, 10036, EINPROGRESS)                                                      \
    ERRNO(WSAEALREADY, 10037, EALREADY)                                                            \
    ERRNO(WSAENOTSOCK, 10038, ENOTSOCK, EBADF)                                                     \
    ERRNO(WSAEBADF, 10009, EBADF)                                                                  \
    ERRNO(WSAEDESTADDRREQ, 10039, EDESTADDRREQ)                                                    \
    ERRNO(WSAEMSGSIZE, 10040, EMSGSIZE)                                                            \
    ERRNO(WSAEPROTOTYPE, 10041, EPROTOTYPE)                                                        \
    ERRNO(WSAENOPROTOOPT, 10042, ENOPROTOOPT)                                                      \
    ERRNO(WSAEPROTONOSUPPORT, 10043, EPROTONOSUPPORT)                                              \
    ERRNO(WSAESOCKTNOSUPPORT, 10044, ESOCKTNOSUPPORT)                                              \
    ERRNO(WSAEOPNOTSUPP, 10045, EOPNOTSUPP)                                                        \
    ERRNO(WSAEPFNOSUPPORT, 10046, EPFNOSUPPORT)                                                    \
    ERRNO(WSAEAFNOSUPPORT, 10047, EAFNOSUPPORT)                                                    \
    ERRNO(WSAEADDRINUSE, 10048, EADDRINUSE)                                                        \
    ERRNO(WSAEADDRNOTAVAIL, 10049, EADDRNOTAVAIL)                                                  \
    ERRNO(WSAENETDOWN, 10050, ENETDOWN)                                                            \
    ERRNO(WSAENETUNREACH, 10051, ENETUNREACH)                                                      \
    ERRNO(WSAENETRESET, 10052, ENETRESET)                                                          \
    ERRNO(WSAECONNABORTED, 10053, ECONNABORTED)                                                    \
    ERRNO(WSAECONNRESET, 10054, ECONNRESET, EPIPE)                                                 \
    ERRNO(WSAENOBUFS, 10055, ENOBUFS, ENOMEM)                                                      \
    ERRNO(WSAEISCONN, 10056, EISCONN)                                                              \
    ERRNO(WSAENOTCONN, 10057, ENOTCONN)                                                            \
    ERRNO(WSAESHUTDOWN, 10058, ESHUTDOWN)                                                          \
    ERRNO(WSAETIMEDOUT, 10060, ETIMEDOUT)                                                          \
    ERRNO(WSAECONNREFUSED, 10061, ECONNREFUSED)                                                    \
    ERRNO(WSAELOOP, 10062, ELOOP)                                                                  \
    ERRNO(WSAENAMETOOLONG, 10063, ENAMETOOLONG)                                                    \
    ERRNO(WSAEHOSTDOWN, 10064, EHOSTDOWN)                                                          \
    ERRNO(WSAEHOSTUNREACH, 10065, EHOSTUNREACH)                                                    \
    LOOKUP(WSAHOST_NOT_FOUND, 11001, EAI_NONAME)                                                   \
    LOOKUP(WSATRY_AGAIN, 11002, EAI_AGAIN)                                                         \
    LOOKUP(WSANO_RECOVERY, 11003, EAI_FAIL)                                                        \
    LOOKUP(WSANO_DATA, 11004, EAI_NODATA)                                                          \
    OWN(WSAVERNOTSUPPORTED, 10092, "Winsock version not supported")                                \
    OWN(WSANOTINITIALISED, 10093, "Socket runtime not started")
