// The one seam between the socket library and the operating system.
//
// The library speaks Winsock 1.1 and the few Windows services it needs, always through the
// namespace `platform`. On Windows each call goes to the real one (platform/win32), with our
// receive queue in front of receives and our accept deferral in front of accepts; on Linux it is
// our own layer over the kernel's sockets (platform/linux). Both are declared
// here, once, so the tests can link a scripted fake in their place (tests/support).
// Constants and records keep the spelling the platform gives them, and on Windows they are the
// platform's own.
#pragma once

#include "platform/clock.h"
#include "platform/winsock_error_list.h"

#include <cstdarg>
#include <cstdint>

#ifdef _WIN32

#include "platform/windows_headers.h"

// The library speaks Winsock 1.1 by design, including the lookups later versions deprecate.
#ifndef _WINSOCK_DEPRECATED_NO_WARNINGS
#define _WINSOCK_DEPRECATED_NO_WARNINGS
#endif
#include <winsock.h>

// Winsock 1.1 names the ways of shutdown only by number.
#ifndef SD_BOTH
#define SD_RECEIVE 0
#define SD_SEND 1
#define SD_BOTH 2
#endif

// Our numbers are the ones the Linux layer and the test fake report: they must be Winsock's.
#define PLATFORM_CHECK_WINSOCK_ERROR(name, number, ...) static_assert(name == number, #name);
PLATFORM_WINSOCK_ERRORS(PLATFORM_CHECK_WINSOCK_ERROR, PLATFORM_CHECK_WINSOCK_ERROR,
                        PLATFORM_CHECK_WINSOCK_ERROR)
#undef PLATFORM_CHECK_WINSOCK_ERROR

namespace platform {
using ::fd_set;
using ::SOCKET;
using ::u_long;
using ::WSADATA;
} // namespace platform

#else

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>

namespace platform {
using SOCKET = std::uintptr_t;
using u_long = std::uint32_t;

struct WSADATA {
    std::uint16_t wVersion;
    std::uint16_t wHighVersion;
    char szDescription[257];
    char szSystemStatus[129];
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
};

// Winsock's set: a count and the handles themselves, so any descriptor number fits.
inline constexpr unsigned winsockSetSize = 64;
struct fd_set {
    unsigned fd_count;
    SOCKET fd_array[winsockSetSize];
};
} // namespace platform

inline constexpr platform::SOCKET INVALID_SOCKET = ~platform::SOCKET{0};
inline constexpr int SOCKET_ERROR = -1;
inline constexpr int SD_RECEIVE = 0;
inline constexpr int SD_SEND = 1;
inline constexpr int SD_BOTH = 2;

#define PLATFORM_DECLARE_WINSOCK_ERROR(name, number, ...) inline constexpr int name = number;
PLATFORM_WINSOCK_ERRORS(PLATFORM_DECLARE_WINSOCK_ERROR, PLATFORM_DECLARE_WINSOCK_ERROR,
                        PLATFORM_DECLARE_WINSOCK_ERROR)
#undef PLATFORM_DECLARE_WINSOCK_ERROR

inline constexpr platform::DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x0100;
inline constexpr platform::DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x1000;

#endif

namespace platform {
int WSAStartup(std::uint16_t version, WSADATA* data);
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int code);

SOCKET socket(int family, int type, int protocol);
int bind(SOCKET s, const sockaddr* address, int length);
int listen(SOCKET s, int backlog);
SOCKET accept(SOCKET s, sockaddr* address, int* length);
int connect(SOCKET s, const sockaddr* address, int length);
int recv(SOCKET s, char* buffer, int length, int flags);
int send(SOCKET s, const char* data, int length, int flags);
int ioctlsocket(SOCKET s, long command, u_long* argument);
int shutdown(SOCKET s, int how);
int closesocket(SOCKET s);
int select(int ignored, fd_set* readable, fd_set* writable, fd_set* failed, const timeval* timeout);
int gethostname(char* name, int length);
hostent* gethostbyname(const char* name);
hostent* gethostbyaddr(const char* address, int length, int type);
int getsockname(SOCKET s, sockaddr* address, int* length);
int getpeername(SOCKET s, sockaddr* address, int* length);
// SO_SNDTIMEO and SO_RCVTIMEO take a DWORD of milliseconds (0: no limit), as on Windows; a
// blocking call that runs out of that time fails with WSAETIMEDOUT. A send that runs out has
// sent nothing (one that sent some returns the count), and the socket can go on sending.
int setsockopt(SOCKET s, int level, int name, const char* value, int length);

DWORD GetLastError();
DWORD FormatMessageW(DWORD flags, const void* source, DWORD messageId, DWORD languageId,
                     wchar_t* buffer, DWORD size, va_list* arguments);
void* LocalFree(void* memory);
void Sleep(DWORD milliseconds);

// Pure conversions, the system's own.
using ::inet_addr;
using ::inet_ntoa;
} // namespace platform
