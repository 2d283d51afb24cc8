// Winsock 1.1 itself: each call of the seam passes straight to the system's own.
#include "platform/socket_api.h"

namespace platform {

int WSAStartup(std::uint16_t version, WSADATA* data) {
    return ::WSAStartup(version, data);
}

int WSACleanup() {
    return ::WSACleanup();
}

int WSAGetLastError() {
    return ::WSAGetLastError();
}

void WSASetLastError(int code) {
    ::WSASetLastError(code);
}

SOCKET socket(int family, int type, int protocol) {
    return ::socket(family, type, protocol);
}

int bind(SOCKET s, const sockaddr* address, int length) {
    return ::bind(s, address, length);
}

int listen(SOCKET s, int backlog) {
    return ::listen(s, backlog);
}

SOCKET accept(SOCKET s, sockaddr* address, int* length) {
    return ::accept(s, address, length);
}

int connect(SOCKET s, const sockaddr* address, int length) {
    return ::connect(s, address, length);
}

int recv(SOCKET s, char* buffer, int length, int flags) {
    return ::recv(s, buffer, length, flags);
}

int send(SOCKET s, const char* data, int length, int flags) {
    return ::send(s, data, length, flags);
}

int ioctlsocket(SOCKET s, long command, u_long* argument) {
    return ::ioctlsocket(s, command, argument);
}

int shutdown(SOCKET s, int how) {
    return ::shutdown(s, how);
}

int closesocket(SOCKET s) {
    return ::closesocket(s);
}

int select(int ignored, fd_set* readable, fd_set* writable, fd_set* failed,
           const timeval* timeout) {
    // Winsock declares the timeout without const but only reads it.
    return ::select(ignored, readable, writable, failed, const_cast<timeval*>(timeout));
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
